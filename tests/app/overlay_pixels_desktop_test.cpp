// The pill and the mascot as a user sees them: after every change of the pill's state, place and
// size, the whole screen is read back (the root window, as a screenshot is), on a desktop without
// a compositor and on one with xcompmgr, and it must show the current pill and mascot over the
// backdrop and nothing else: no pixel of an earlier pill, card or bubble, neither where it was nor
// beneath the new one. What each window should show comes from its own page: WebKit draws the
// page afresh (a snapshot), which is laid over the backdrop as the desktop lays the window (over
// it with a compositor; without one, the window's own pixels inside the outline the page reports,
// which is what the window is cut to). The parts that move by themselves (spinner, level bars,
// countdown, Torvy's frames) and a pixel's width along each outline (anti-aliasing) are left out.
// The whole round of changes runs 20 times on each desktop. Runs on the shared private display
// with openbox, switching xcompmgr on and off itself. A failing comparison leaves the screen and
// the expected picture as PNG files in TORVEL_SCREENSHOT_DIR (or the test's data folder).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_config.h"
#include "app/apply_settings.h"
#include "app/desktop_runtime.h"
#include "app/overlay_payloads.h"
#include "core/log.h"
#include "fixtures/private_display.h"
#include "fixtures/temp_data_folder.h"
#include "gtk_main_thread.h"
#include "gtk_test_display.h"
#include "insertion/overlay_notices.h"
#include "program_pages.h"
#include "shell/builder.h"
#include "shell/gtk/gtk_shell.h"

// Xlib's macros clash with names above: kept last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace torvel::app {
namespace {

using namespace std::chrono_literals;
using settings::AppSettings;
using settings::OverlayPosition;
using testing::on_main;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
// The backdrop: one plain colour over the whole screen, so any pixel that differs is drawn by the
// pill or the mascot.
constexpr std::uint32_t kBackdrop = 0x3c7cb0;
// A pixel differs when its channels differ by more than this in sum (blending and rounding stay
// far below it; an earlier pill's text or edge is far above).
constexpr int kPixelTolerance = 40;
// Pixels that may differ all the same (a glyph or an edge anti-aliased one step apart).
constexpr int kStrayPixels = 24;

int channel(std::uint32_t pixel, int shift) {
  return static_cast<int>((pixel >> shift) & 0xff);
}

int difference(std::uint32_t a, std::uint32_t b) {
  return std::abs(channel(a, 16) - channel(b, 16)) + std::abs(channel(a, 8) - channel(b, 8)) +
         std::abs(channel(a, 0) - channel(b, 0));
}

// A premultiplied ARGB pixel laid over the backdrop.
std::uint32_t over_backdrop(std::uint32_t argb) {
  const int alpha = channel(argb, 24);
  std::uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const int value =
        channel(argb, shift) + (channel(kBackdrop, shift) * (255 - alpha) + 127) / 255;
    out |= static_cast<std::uint32_t>(std::min(value, 255)) << shift;
  }
  return out;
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

void save_png(const Picture& picture, const std::filesystem::path& file) {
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
  std::vector<Rect> shape;  // in the window's own pixels

  bool in_shape(int x, int y) const {
    for (const Rect& r : shape) {
      if (r.contains(x, y)) return true;
    }
    return false;
  }
};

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

  Picture screen() const {
    Picture picture{kScreenWidth, kScreenHeight, {}};
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), 0, 0, kScreenWidth,
                              kScreenHeight, AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    picture.pixels.resize(static_cast<std::size_t>(kScreenWidth) * kScreenHeight);
    const bool plain = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int y = 0; y < kScreenHeight; ++y) {
      std::uint32_t* row = picture.pixels.data() + static_cast<std::size_t>(y) * kScreenWidth;
      if (plain) {
        // Read a row at a time: XGetPixel for each of two million pixels is slow.
        std::memcpy(row, image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line,
                    static_cast<std::size_t>(kScreenWidth) * 4);
        for (int x = 0; x < kScreenWidth; ++x)
          row[x] &= 0xffffff;
      } else {
        for (int x = 0; x < kScreenWidth; ++x)
          row[x] = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff;
      }
    }
    XDestroyImage(image);
    return picture;
  }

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
  Rect pill;
  int radius = 0;
  std::vector<Rect> moving;
};

// Runs in the page; answers a PageLook as JSON. Parts that move for good or for long (the spinner,
// the bars, the notice's countdown, Torvy's frames) do not count against settling.
constexpr const char* kLookScript = R"js(
(() => {
  const movingParts = '.overlay-spin, .overlay-bars, .overlay-spokes, .notice-countdown, .mascot-sprite';
  const settled = document.getAnimations().every((animation) => {
    if (animation.playState !== 'running') return true;
    const target = animation.effect && animation.effect.target;
    return target instanceof Element && target.closest(movingParts) !== null;
  });
  const root = document.querySelector('.overlay-root, .mascot-root');
  const pill = document.querySelector('.overlay-pill');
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
    pill: box,
    radius,
    moving,
  });
})()
)js";

Rect rect_of(const nlohmann::json& array) {
  return {array[0].get<int>(), array[1].get<int>(), array[2].get<int>(), array[3].get<int>()};
}

shell::gtk::GtkWebWindow* web_window(shell::App& app, std::string_view label) {
  return dynamic_cast<shell::gtk::GtkWebWindow*>(app.window(label));
}

std::optional<PageLook> page_look(shell::App& app, std::string_view label) {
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
  look.pill = rect_of(json["pill"]);
  look.radius = static_cast<int>(json["radius"].get<double>());
  for (const auto& part : json["moving"])
    look.moving.push_back(rect_of(part));
  return look;
}

// The page drawn afresh by WebKit on a clear background.
std::optional<Picture> snapshot(shell::App& app, std::string_view label) {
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

Side side_of_outline(const Rect& box, int radius, int x, int y) {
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
bool on_shape_edge(const ShownWindow& window, int x, int y) {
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

// What differs between the screen and the backdrop with the windows laid over it.
struct Comparison {
  int differing = 0;
  Rect where{kScreenWidth, kScreenHeight, 0, 0};  // the differing pixels' bounds (x1, y1 as w, h)
  Picture expected;
  std::string samples;  // the first few: place, shown, expected

  std::string describe() const {
    std::ostringstream out;
    out << differing << " pixels differ";
    if (differing > 0) {
      out << " between (" << where.x << "," << where.y << ") and (" << where.width << ","
          << where.height << "): " << samples;
    }
    return out.str();
  }
};

Comparison compare(const Picture& screen, const std::vector<Expected>& windows, bool composited) {
  Comparison result;
  result.expected = Picture{screen.width, screen.height,
                            std::vector<std::uint32_t>(screen.pixels.size(), kBackdrop)};
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      std::uint32_t want = kBackdrop;
      bool skip = false;
      for (const Expected& e : windows) {
        if (!e.window.shown || !e.window.rect.contains(x, y)) continue;
        const int wx = x - e.window.rect.x;
        const int wy = y - e.window.rect.y;
        if (wx >= e.page.width || wy >= e.page.height) continue;
        for (const Rect& part : e.look.moving) {
          if (part.grown(2).contains(wx, wy)) skip = true;
        }
        const std::uint32_t drawn = e.page.at(wx, wy);
        if (composited) {
          want = over_backdrop(drawn);
        } else if (e.pill) {
          const Side side = side_of_outline(e.look.pill, e.look.radius, wx, wy);
          if (side == Side::Edge) skip = true;
          want = side == Side::Inside ? drawn & 0xffffff : kBackdrop;
        } else {
          if (on_shape_edge(e.window, wx, wy)) skip = true;
          want = e.window.in_shape(wx, wy) ? drawn & 0xffffff : kBackdrop;
        }
      }
      result.expected.pixels[static_cast<std::size_t>(y) * screen.width + x] = want;
      if (skip || difference(screen.at(x, y), want) <= kPixelTolerance) continue;
      if (++result.differing <= 6) {
        char sample[64];
        std::snprintf(sample, sizeof sample, "(%d,%d) %06x not %06x; ", x, y,
                      screen.at(x, y) & 0xffffff, want & 0xffffff);
        result.samples += sample;
      }
      result.where.x = std::min(result.where.x, x);
      result.where.y = std::min(result.where.y, y);
      result.where.width = std::max(result.where.width, x);
      result.where.height = std::max(result.where.height, y);
    }
  }
  return result;
}

OverlayDictationState in_state(std::string state) {
  OverlayDictationState dictation;
  dictation.state = std::move(state);
  return dictation;
}

std::string now_ms() {
  return "unix-ms:" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
}

// One step of the round: what the pill shows, where, and a word of its text that says the page
// has drawn it (none: the pill is hidden).
struct Step {
  const char* name;
  OverlayPosition position;
  const char* text;
  std::function<OverlayDictationState()> dictation;  // none: the dictionary notice
};

// Every state of the pill, each following one of another size or at another place (the
// resizes and moves), with hidden pills between some of them.
std::vector<Step> round_of_steps() {
  const auto pending = [] {
    OverlayDictationState state = in_state("FocusLost");
    state.pending_final_text = "Meet me at the station at five.";
    state.pending_text_available = true;
    return state;
  };
  const auto inserted = [] {
    OverlayDictationState state = in_state("Idle");
    state.last_transcript = OverlayTranscript{now_ms(), "Meet me at the station at five."};
    return state;
  };
  const auto failed = [] {
    OverlayDictationState state = in_state("Error");
    state.pending_final_text = "Meet me at the station at five.";
    return state;
  };
  return {
      {"listening", OverlayPosition::BottomCenter, "Listening",
       [] { return in_state("Listening"); }},
      {"pending", OverlayPosition::BottomCenter, "station", pending},
      {"processing", OverlayPosition::BottomCenter, "", [] { return in_state("Processing"); }},
      {"hidden", OverlayPosition::BottomCenter, nullptr, [] { return in_state("Idle"); }},
      {"inserted", OverlayPosition::BottomCenter, "station", inserted},
      {"listening at the top", OverlayPosition::TopCenter, "Listening",
       [] { return in_state("Listening"); }},
      {"error at the top", OverlayPosition::TopCenter, "station", failed},
      {"notice at the top", OverlayPosition::TopCenter, "Torvel", nullptr},
      {"listening at the bottom left", OverlayPosition::BottomLeft, "Listening",
       [] { return in_state("Listening"); }},
      {"pending at the bottom left", OverlayPosition::BottomLeft, "station", pending},
      {"hidden again", OverlayPosition::BottomLeft, nullptr, [] { return in_state("Idle"); }},
  };
}

class OverlayPixelsDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/xcompmgr")) GTEST_SKIP() << "xcompmgr is missing";
    auto display = testing::gtk_test_display();
    if (!display) GTEST_SKIP() << display.error().message;
    display_ = *display;
    had_compositor_ = display_->has_compositor();
    ASSERT_TRUE(install_log_file(folder_.file("torvel.log")).has_value());
  }

  void TearDown() override {
    uninstall_log_sink();
    if (display_ == nullptr) return;
    if (had_compositor_) {
      (void)display_->start_compositor();
    } else {
      display_->stop_compositor();
    }
  }

  std::filesystem::path failures_folder() {
    const char* dir = std::getenv("TORVEL_SCREENSHOT_DIR");
    return dir != nullptr && *dir != '\0' ? std::filesystem::path(dir) : folder_.path();
  }

  testing::PrivateDisplay* display_ = nullptr;
  bool had_compositor_ = false;
  testing::TempDataFolder folder_;
};

bool composited(shell::App& app) {
  return on_main(
      app, [] { return static_cast<bool>(gdk_screen_is_composited(gdk_screen_get_default())); });
}

::Window x_window_of(shell::App& app, std::string_view label) {
  return on_main(app, [&]() -> ::Window {
    auto* window = web_window(app, label);
    if (window == nullptr || window->widget() == nullptr) return 0;
    GdkWindow* gdk_window = gtk_widget_get_window(window->widget());
    return gdk_window != nullptr ? GDK_WINDOW_XID(gdk_window) : 0;
  });
}

TEST_F(OverlayPixelsDesktop, OnlyTheCurrentPillAndMascotShowThroughEveryChange) {
  AppContext context = build_app_context();
  shell::ShellContext shell_context = program_pages_context(context, "torvel.pixels.test");

  std::thread script;
  shell::ShellHandlers handlers;
  PagesLoaded pages;
  handlers.invoke = pages.watcher();
  handlers.setup = [&](shell::App& app) -> Result<void> {
    script = std::thread([&, &app = app] {
      ExitAtEnd exit_at_end{app};
      XConnection x(display_->name());
      ASSERT_TRUE(x.ok());
      // The backdrop: the desktop itself, one colour from edge to edge, below every window.
      on_main(app, [&] {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "Torvel Pixels Backdrop");
        gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DESKTOP);
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
        gtk_window_set_default_size(GTK_WINDOW(window), kScreenWidth, kScreenHeight);
        gtk_window_move(GTK_WINDOW(window), 0, 0);
        gtk_widget_set_app_paintable(window, TRUE);
        g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) {
                           cairo_set_source_rgb(cr, channel(kBackdrop, 16) / 255.0,
                                                channel(kBackdrop, 8) / 255.0,
                                                channel(kBackdrop, 0) / 255.0);
                           cairo_paint(cr);
                           return TRUE;
                         }),
                         nullptr);
        gtk_widget_show_all(window);
      });
      display_->stop_compositor();
      ASSERT_TRUE(eventually([&] { return !composited(app); }));

      std::shared_ptr<DesktopRuntime> runtime = testing::start_runtime_on_main(app);
      ASSERT_TRUE(runtime);
      ASSERT_TRUE(eventually([&] { return pages.both(); }));
      ASSERT_TRUE(eventually([&] {
        const Picture screen = x.screen();
        return !screen.pixels.empty() &&
               difference(screen.at(kScreenWidth / 2, kScreenHeight / 2), kBackdrop) == 0;
      })) << "the backdrop never covered the screen";

      AppSettings settings;
      settings.mascot_enabled = true;
      const auto steps = round_of_steps();

      for (const bool with_compositor : {false, true}) {
        SCOPED_TRACE(with_compositor ? "with a compositor" : "without a compositor");
        if (with_compositor) {
          ASSERT_TRUE(display_->start_compositor());
          ASSERT_TRUE(eventually([&] { return composited(app); }));
        }
        for (int run = 1; run <= 20; ++run) {
          SCOPED_TRACE("run " + std::to_string(run));
          for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            settings.overlay_position = step.position;
            if (step.dictation) {
              ASSERT_TRUE(apply_settings_to_runtime(*runtime, settings, step.dictation(), false, {})
                              .has_value());
            } else {
              ipc::OverlayPayload notice = build_overlay_payload();
              notice.visible = true;
              notice.accent_tone = "success";
              notice.status_text = "Dictionary updated";
              notice.headline_text = "Learned “Torvel”";
              notice.badge_text = "Learned";
              notice.position = step.position;
              insertion::update_overlay(overlay_notifier(runtime->overlay), notice, false);
            }
            refresh_overlay_geometry(runtime->overlay);  // the controller thread's refresh

            const bool pill_shown = step.text != nullptr;
            Comparison last;
            Picture last_screen;
            std::string waiting_for;
            const bool clean = eventually(
                [&] {
                  std::vector<Expected> windows;
                  for (const auto* label :
                       {kOverlayWindowLabel.data(), kMascotWindowLabel.data()}) {
                    const bool pill = label == kOverlayWindowLabel.data();
                    Expected e;
                    e.pill = pill;
                    e.window = x.window(x_window_of(app, label));
                    auto look = page_look(app, label);
                    if (!look) {
                      waiting_for = std::string(label) + " page answer";
                      return false;
                    }
                    e.look = std::move(*look);
                    const bool want_shown = pill ? pill_shown : true;
                    if (e.window.shown != want_shown || e.look.visible != want_shown ||
                        !e.look.settled) {
                      waiting_for = std::string(label) + " shown/visible/settled " +
                                    std::to_string(e.window.shown) +
                                    std::to_string(e.look.visible) + std::to_string(e.look.settled);
                      return false;
                    }
                    if (pill && pill_shown && e.look.text.find(step.text) == std::string::npos) {
                      waiting_for = "the pill's text: " + e.look.text;
                      return false;
                    }
                    if (e.window.shown && (e.look.width != e.window.rect.width ||
                                           e.look.height != e.window.rect.height)) {
                      waiting_for = std::string(label) + " page size";
                      return false;
                    }
                    if (e.window.shown) {
                      auto page = snapshot(app, label);
                      if (!page) {
                        waiting_for = std::string(label) + " snapshot";
                        return false;
                      }
                      e.page = std::move(*page);
                    }
                    windows.push_back(std::move(e));
                  }
                  const Picture screen = x.screen();
                  if (screen.pixels.empty()) return false;
                  last = compare(screen, windows, with_compositor);
                  waiting_for = last.describe();
                  last_screen = screen;
                  return last.differing <= kStrayPixels;
                },
                30s);
            if (!clean && !last_screen.pixels.empty()) {
              // Kept for whoever reads the failure.
              const auto stem = failures_folder() /
                                ("pixels-" + std::string(with_compositor ? "compositor-" : "") +
                                 std::to_string(run) + "-" + std::string(step.name));
              save_png(last_screen, stem.string() + "-screen.png");
              save_png(last.expected, stem.string() + "-expected.png");
            }
            ASSERT_TRUE(clean) << waiting_for;
          }
        }
      }
      app.state().manage(runtime);
      runtime.reset();
    });
    return {};
  };
  auto outcome = shell::run_gtk_app(std::move(shell_context), {}, handlers);
  if (script.joinable()) script.join();
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_FALSE(outcome->fatal.has_value());
}

}  // namespace
}  // namespace torvel::app
