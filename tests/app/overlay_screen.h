#pragma once

// What the desktop tests of the pill and the mascot read back from the screen and from the pages:
// the screen's pixels, the windows as the X server has them, what a page says of itself, the page
// drawn afresh by WebKit, and the outline that decides which of a cut window's pixels show.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_config.h"
#include "gtk_main_thread.h"
#include "shell/gtk/gtk_shell.h"

// Xlib's macros clash with names above: kept last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace torvel::app::screen_test {

using namespace std::chrono_literals;
using testing::on_main;

inline constexpr int kScreenWidth = 1920;
inline constexpr int kScreenHeight = 1080;

inline int channel(std::uint32_t pixel, int shift) {
  return static_cast<int>((pixel >> shift) & 0xff);
}

inline int difference(std::uint32_t a, std::uint32_t b) {
  return std::abs(channel(a, 16) - channel(b, 16)) + std::abs(channel(a, 8) - channel(b, 8)) +
         std::abs(channel(a, 0) - channel(b, 0));
}

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool contains(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
  Rect grown(int by) const { return {x - by, y - by, width + 2 * by, height + 2 * by}; }
};

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, row by row
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

inline void save_png(const Picture& picture, const std::filesystem::path& file) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height);
  auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < picture.height; ++y) {
    std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride,
                picture.pixels.data() + static_cast<std::size_t>(y) * picture.width,
                static_cast<std::size_t>(picture.width) * 4);
  }
  cairo_surface_mark_dirty(surface);
  cairo_surface_write_to_png(surface, file.c_str());
  cairo_surface_destroy(surface);
}

// A window as the X server has it: where it lies on the screen, and the region it is cut to
// (its whole rectangle when it is not cut).
struct ShownWindow {
  bool shown = false;  // mapped, on the screen and not cut to nothing
  Rect rect;
  int depth = 0;            // 32: the window has see-through pixels
  std::vector<Rect> shape;  // in the window's own pixels

  bool in_shape(int x, int y) const {
    for (const Rect& r : shape) {
      if (r.contains(x, y)) return true;
    }
    return false;
  }
};

// An image's pixels as 0xRRGGBB, row by row.
inline std::vector<std::uint32_t> image_pixels(XImage* image, int width, int height) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  const bool plain = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
  for (int y = 0; y < height; ++y) {
    std::uint32_t* row = pixels.data() + static_cast<std::size_t>(y) * width;
    if (plain) {
      // Read a row at a time: XGetPixel for each of two million pixels is slow.
      std::memcpy(row, image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line,
                  static_cast<std::size_t>(width) * 4);
      for (int x = 0; x < width; ++x)
        row[x] &= 0xffffff;
    } else {
      for (int x = 0; x < width; ++x)
        row[x] = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff;
    }
  }
  return pixels;
}

class XConnection {
 public:
  explicit XConnection(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~XConnection() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  bool ok() const { return display_ != nullptr; }

  ShownWindow window(::Window window) const {
    ShownWindow shown;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return shown;
    ::Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &shown.rect.x,
                          &shown.rect.y, &child);
    shown.rect.width = attributes.width;
    shown.rect.height = attributes.height;
    shown.depth = attributes.depth;
    int count = 0;
    int ordering = 0;
    XRectangle* rectangles =
        XShapeGetRectangles(display_, window, ShapeBounding, &count, &ordering);
    for (int i = 0; i < count; ++i) {
      shown.shape.push_back(
          {rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height});
    }
    if (rectangles != nullptr) XFree(rectangles);
    const Rect& r = shown.rect;
    shown.shown = attributes.map_state == IsViewable && count > 0 && r.x < kScreenWidth &&
                  r.y < kScreenHeight && r.x + r.width > 0 && r.y + r.height > 0;
    return shown;
  }

  // The screen's pixels in `region` (the whole screen by default), as 0xRRGGBB.
  Picture screen(Rect region = {0, 0, kScreenWidth, kScreenHeight}) const {
    Picture picture{region.width, region.height, {}};
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), region.x, region.y,
                              static_cast<unsigned>(region.width),
                              static_cast<unsigned>(region.height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    picture.pixels = image_pixels(image, region.width, region.height);
    XDestroyImage(image);
    return picture;
  }

  Display* display() const { return display_; }

 private:
  Display* display_;
};

// What a page says of itself: whether it has settled (no transition or pop-in still running),
// its size, its text, where its pill is (the overlay) and which of its parts move by themselves.
struct PageLook {
  bool settled = false;
  bool visible = false;
  int width = 0;
  int height = 0;
  std::string text;
  std::string bubble;  // the text of Torvy's bubble while it shows
  Rect pill;
  int radius = 0;
  std::vector<Rect> moving;
};

// Runs in the page; answers a PageLook as JSON. Parts that move for good or for long (the spinner,
// the bars, the notice's countdown, Torvy's frames) do not count against settling.
inline constexpr const char* kLookScript = R"js(
(() => {
  const movingParts = '.overlay-spin, .overlay-bars, .overlay-spokes, .notice-countdown, .mascot-sprite';
  const settled = document.getAnimations().every((animation) => {
    if (animation.playState !== 'running') return true;
    const target = animation.effect && animation.effect.target;
    return target instanceof Element && target.closest(movingParts) !== null;
  });
  const root = document.querySelector('.overlay-root, .mascot-root');
  const pill = document.querySelector('.overlay-pill');
  const bubble = document.querySelector('.mascot-bubble.visible');
  let box = [0, 0, 0, 0];
  let radius = 0;
  if (pill) {
    let x = 0, y = 0;
    for (let node = pill; node; node = node.offsetParent) { x += node.offsetLeft; y += node.offsetTop; }
    box = [x, y, pill.offsetWidth, pill.offsetHeight];
    radius = parseFloat(getComputedStyle(pill).borderTopLeftRadius) || 0;
  }
  const moving = [...document.querySelectorAll(movingParts)].map((element) => {
    const r = element.getBoundingClientRect();
    return [Math.floor(r.x), Math.floor(r.y), Math.ceil(r.width) + 1, Math.ceil(r.height) + 1];
  });
  return JSON.stringify({
    settled,
    visible: root !== null && root.classList.contains('visible'),
    width: window.innerWidth,
    height: window.innerHeight,
    text: document.body.innerText,
    bubble: bubble ? bubble.textContent : '',
    pill: box,
    radius,
    moving,
  });
})()
)js";

inline Rect rect_of(const nlohmann::json& array) {
  return {array[0].get<int>(), array[1].get<int>(), array[2].get<int>(), array[3].get<int>()};
}

inline shell::gtk::GtkWebWindow* web_window(shell::App& app, std::string_view label) {
  return dynamic_cast<shell::gtk::GtkWebWindow*>(app.window(label));
}

inline std::optional<PageLook> page_look(shell::App& app, std::string_view label) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  on_main(app, [&] {
    auto* window = web_window(app, label);
    if (window == nullptr || window->view() == nullptr) {
      answer->set_value("");
      return;
    }
    auto* held = new std::shared_ptr<std::promise<std::string>>(answer);
    webkit_web_view_evaluate_javascript(
        window->view(), kLookScript, -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<std::string>>> promise(
              static_cast<std::shared_ptr<std::promise<std::string>>*>(data));
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          std::string text;
          if (value != nullptr && jsc_value_is_string(value)) {
            char* chars = jsc_value_to_string(value);
            text = chars;
            g_free(chars);
          }
          if (value != nullptr) g_object_unref(value);
          (*promise)->set_value(text);
        },
        held);
  });
  if (future.wait_for(20s) != std::future_status::ready) return std::nullopt;
  const auto json = nlohmann::json::parse(future.get(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  PageLook look;
  look.settled = json["settled"].get<bool>();
  look.visible = json["visible"].get<bool>();
  look.width = json["width"].get<int>();
  look.height = json["height"].get<int>();
  look.text = json["text"].get<std::string>();
  look.bubble = json["bubble"].get<std::string>();
  look.pill = rect_of(json["pill"]);
  look.radius = static_cast<int>(json["radius"].get<double>());
  for (const auto& part : json["moving"])
    look.moving.push_back(rect_of(part));
  return look;
}

// The page drawn afresh by WebKit on a clear background.
inline std::optional<Picture> snapshot(shell::App& app, std::string_view label) {
  auto answer = std::make_shared<std::promise<std::optional<Picture>>>();
  auto future = answer->get_future();
  on_main(app, [&] {
    auto* window = web_window(app, label);
    if (window == nullptr || window->view() == nullptr) {
      answer->set_value(std::nullopt);
      return;
    }
    webkit_web_view_get_snapshot(
        window->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
        WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<std::optional<Picture>>>> promise(
              static_cast<std::shared_ptr<std::promise<std::optional<Picture>>>*>(data));
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          if (surface == nullptr) {
            (*promise)->set_value(std::nullopt);
            return;
          }
          cairo_surface_flush(surface);
          Picture picture;
          picture.width = cairo_image_surface_get_width(surface);
          picture.height = cairo_image_surface_get_height(surface);
          const int stride = cairo_image_surface_get_stride(surface);
          const auto* data_bytes = cairo_image_surface_get_data(surface);
          picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
          for (int y = 0; y < picture.height; ++y) {
            std::memcpy(picture.pixels.data() + static_cast<std::size_t>(y) * picture.width,
                        data_bytes + static_cast<std::ptrdiff_t>(y) * stride,
                        static_cast<std::size_t>(picture.width) * 4);
          }
          cairo_surface_destroy(surface);
          (*promise)->set_value(std::move(picture));
        },
        new std::shared_ptr<std::promise<std::optional<Picture>>>(answer));
  });
  if (future.wait_for(20s) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Whether a point of the window lies inside the rounded outline, outside it, or within a pixel
// of its edge (where anti-aliasing decides).
enum class Side { Inside, Outside, Edge };

inline Side side_of_outline(const Rect& box, int radius, int x, int y) {
  const double px = x + 0.5;
  const double py = y + 0.5;
  // Distance outside the rounded rectangle (negative inside).
  const double cx = std::clamp(px, double(box.x + radius), double(box.x + box.width - radius));
  const double cy = std::clamp(py, double(box.y + radius), double(box.y + box.height - radius));
  double distance = std::hypot(px - cx, py - cy) - radius;
  if (distance <= 0) {
    distance = -std::min({px - box.x, box.x + box.width - px, py - box.y, box.y + box.height - py});
    if (radius > 0 && (std::abs(px - cx) > 0 || std::abs(py - cy) > 0)) {
      distance = std::hypot(px - cx, py - cy) - radius;
    }
  }
  if (distance < -1.5) return Side::Inside;
  if (distance > 1.5) return Side::Outside;
  return Side::Edge;
}

// Whether a pixel of a cut window lies along the edge of its shape.
inline bool on_shape_edge(const ShownWindow& window, int x, int y) {
  const bool in = window.in_shape(x, y);
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (window.in_shape(x + dx, y + dy) != in) return true;
    }
  }
  return false;
}

// One window as the page drew it, where the screen shows it.
struct Expected {
  ShownWindow window;
  PageLook look;
  Picture page;
  bool pill = false;  // the overlay: compared against its rounded outline
};

inline bool composited(shell::App& app) {
  return on_main(
      app, [] { return static_cast<bool>(gdk_screen_is_composited(gdk_screen_get_default())); });
}

inline ::Window x_window_of(shell::App& app, std::string_view label) {
  return on_main(app, [&]() -> ::Window {
    auto* window = web_window(app, label);
    if (window == nullptr || window->widget() == nullptr) return 0;
    GdkWindow* gdk_window = gtk_widget_get_window(window->widget());
    return gdk_window != nullptr ? GDK_WINDOW_XID(gdk_window) : 0;
  });
}

}  // namespace torvel::app::screen_test
