// The overlay pill and the mascot on a desktop without a compositor, where a see-through
// window's clear parts would show black: each window is cut (X shape extension) to what its page
// draws. With a
// compositor the window stays whole and its clear parts show what lies below. Runs on the shared
// private display with openbox, switching xcompmgr on and off itself. When TORVEL_SCREENSHOT_DIR
// is set, the screen around the pill is captured in each state on both desktops.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "app/app_config.h"
#include "app/apply_settings.h"
#include "app/desktop_runtime.h"
#include "core/log.h"
#include "fixtures/private_display.h"
#include "fixtures/temp_data_folder.h"
#include "gtk_main_thread.h"
#include "gtk_test_display.h"
#include "program_pages.h"
#include "shell/builder.h"

// Xlib's macros clash with names above: kept last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace torvel::app {
namespace {

using namespace std::chrono_literals;
using settings::AppSettings;
using testing::on_main;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  if (text.find('\n') != std::string::npos) text = text.substr(0, text.find('\n'));
  return text;
}

// A window's size and its bounding shape, read on the test's own X connection.
struct ShapeFacts {
  int width = 0;
  int height = 0;
  bool viewable = false;
  bool shaped = false;
  XRectangle extents{};                // of the bounding shape, in the window's own pixels
  std::vector<XRectangle> rectangles;  // the bounding shape itself

  bool contains(int x, int y) const {
    for (const XRectangle& r : rectangles) {
      if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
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

  ShapeFacts facts(::Window window) const {
    ShapeFacts facts;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return facts;
    facts.width = attributes.width;
    facts.height = attributes.height;
    facts.viewable = attributes.map_state == IsViewable;
    Bool bounding = False;
    Bool clip = False;
    int bx = 0, by = 0, cx = 0, cy = 0;
    unsigned bw = 0, bh = 0, cw = 0, ch = 0;
    XShapeQueryExtents(display_, window, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
    facts.shaped = bounding == True;
    facts.extents = XRectangle{static_cast<short>(bx), static_cast<short>(by),
                               static_cast<unsigned short>(bw), static_cast<unsigned short>(bh)};
    int count = 0;
    int ordering = 0;
    XRectangle* rectangles =
        XShapeGetRectangles(display_, window, ShapeBounding, &count, &ordering);
    if (rectangles != nullptr) {
      facts.rectangles.assign(rectangles, rectangles + count);
      XFree(rectangles);
    }
    return facts;
  }

  // How many pixels of the window, as the compositor keeps them, are not see-through; none when
  // the compositor keeps no pixels of it.
  long kept_opaque_pixels(::Window window) const {
    const Pixmap kept = XCompositeNameWindowPixmap(display_, window);
    XWindowAttributes attributes{};
    XImage* image = nullptr;
    if (XGetWindowAttributes(display_, window, &attributes) && attributes.depth == 32) {
      image = XGetImage(display_, kept, 0, 0, static_cast<unsigned>(attributes.width),
                        static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    }
    long opaque = 0;
    for (int y = 0; image != nullptr && y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        if ((XGetPixel(image, x, y) >> 24) != 0) ++opaque;
      }
    }
    if (image != nullptr) XDestroyImage(image);
    XFreePixmap(display_, kept);
    return opaque;
  }

 private:
  Display* display_;
};

// The pill's place in its window: the page anchors it at the bottom centre, 12 px from the
// sides, 8 px from the top and 14 px from the bottom, with rounded corners. True when the
// window is cut to roughly that outline; `why` says what differs.
bool cut_to_the_pill(const ShapeFacts& f, std::string& why) {
  std::ostringstream out;
  const XRectangle& e = f.extents;
  const int right_gap = f.width - (e.x + e.width);
  const int bottom_gap = f.height - (e.y + e.height);
  out << "window " << f.width << "x" << f.height << (f.shaped ? " shaped to " : " not shaped, ")
      << e.width << "x" << e.height << "+" << e.x << "+" << e.y << " in " << f.rectangles.size()
      << " rectangles";
  why = out.str();
  if (!f.viewable || !f.shaped || f.rectangles.empty()) return false;
  if (e.x < 11 || right_gap < 11 || e.y < 7 || std::abs(bottom_gap - 14) > 2) return false;
  if (std::abs(e.x - right_gap) > 2) return false;   // centred
  if (e.width < 200 || e.height < 30) return false;  // the pill, not a sliver of it
  // Rounded: the corner pixel is cut away, the middle of each edge is not.
  return !f.contains(e.x, e.y) && f.contains(e.x + e.width / 2, e.y) &&
         f.contains(e.x, e.y + e.height / 2) && !f.contains(e.x + e.width - 1, e.y + e.height - 1);
}

bool whole_window(const ShapeFacts& f) {
  // An unshaped window reports its own rectangle as its bounding shape.
  return f.viewable && !f.shaped && f.rectangles.size() == 1 && f.rectangles[0].x == 0 &&
         f.rectangles[0].y == 0 && f.rectangles[0].width == f.width &&
         f.rectangles[0].height == f.height;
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

// The pill's states, with the window size each one asks for.
struct PillState {
  const char* name;
  int width;
  int height;
  OverlayDictationState (*dictation)();
};

// Consecutive states ask for windows of different sizes, so a shape or a drawing left from the
// state before can never pass for the new one.
const PillState kStates[] = {
    {"listening", 340, 72, [] { return in_state("Listening"); }},
    {"pending", 540, 270,
     [] {
       OverlayDictationState pending = in_state("FocusLost");
       pending.pending_final_text = "Meet me at the station at five.";
       pending.pending_text_available = true;
       return pending;
     }},
    {"processing", 340, 72, [] { return in_state("Processing"); }},
    {"inserted", 540, 270,
     [] {
       OverlayDictationState done = in_state("Idle");
       done.last_transcript = OverlayTranscript{now_ms(), "Meet me at the station at five."};
       return done;
     }},
    {"listening", 340, 72, [] { return in_state("Listening"); }},
    {"error", 540, 270,
     [] {
       OverlayDictationState failed = in_state("Error");
       failed.pending_final_text = "Meet me at the station at five.";
       return failed;
     }},
};

class OverlayShapeDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/xdotool", "/usr/bin/xcompmgr"}) {
      if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is missing";
    }
    auto display = testing::gtk_test_display();
    if (!display) GTEST_SKIP() << display.error().message;
    display_ = *display;
    had_compositor_ = display_->has_compositor();
    ASSERT_TRUE(install_log_file(folder_.file("torvel.log")).has_value());
  }

  void TearDown() override {
    uninstall_log_sink();
    // The shared display goes back to how the other tests expect it.
    if (display_ == nullptr) return;
    if (had_compositor_) {
      (void)display_->start_compositor();
    } else {
      display_->stop_compositor();
    }
  }

  static std::optional<std::filesystem::path> screenshots() {
    const char* dir = std::getenv("TORVEL_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == '\0') return std::nullopt;
    return std::filesystem::path(dir);
  }

  // The screen around the bottom-centre pill into <dir>/window-<name>.png.
  void capture(const std::string& name, const std::string& crop = "700x400+610+680") {
    auto dir = screenshots();
    if (!dir || !std::filesystem::exists("/usr/bin/import")) return;
    std::filesystem::create_directories(*dir);
    // The page has laid the state out (the shape or the size says so); give it a moment to paint.
    std::this_thread::sleep_for(800ms);
    const auto file = (*dir / ("window-" + name + ".png")).string();
    EXPECT_TRUE(display_->run("import", {"-window", "root", file}).has_value()) << name;
    EXPECT_TRUE(display_->run("convert", {file, "-crop", crop, "+repage", file}).has_value())
        << name;
  }

  bool composited(shell::App& app) {
    bool result = false;
    on_main(app, [&] { result = gdk_screen_is_composited(gdk_screen_get_default()); });
    return result;
  }

  std::string find_window(const std::string& title) {
    std::string id;
    eventually(
        [&] {
          id = trimmed(
              display_->run("xdotool", {"search", "--name", "^" + title + "$"}).value_or(""));
          return !id.empty();
        },
        30s);
    return id;
  }

  testing::PrivateDisplay* display_ = nullptr;
  bool had_compositor_ = false;
  testing::TempDataFolder folder_;
};

TEST_F(OverlayShapeDesktop, PillAndMascotAreCutToWhatTheyDrawOnlyWithoutACompositor) {
  AppContext context = build_app_context();
  shell::ShellContext shell_context = program_pages_context(context, "torvel.shape.test");

  std::thread script;
  shell::ShellHandlers handlers;
  PagesLoaded pages;
  handlers.invoke = pages.watcher();
  handlers.setup = [&](shell::App& app) -> Result<void> {
    script = std::thread([&, &app = app] {
      ExitAtEnd exit_at_end{app};
      XConnection x(display_->name());
      ASSERT_TRUE(x.ok());
      // Something to see through the pill's window: a plain window under the place it appears.
      on_main(app, [&] {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "Torvel Shape Backdrop");
        gtk_window_set_default_size(GTK_WINDOW(window), 1320, 220);
        gtk_window_move(GTK_WINDOW(window), 580, 840);
        gtk_container_add(GTK_CONTAINER(window),
                          gtk_label_new("The text window below the pill, with a line of text."));
        gtk_widget_show_all(window);
      });

      display_->stop_compositor();
      ASSERT_TRUE(eventually([&] { return !composited(app); }));

      std::shared_ptr<DesktopRuntime> runtime;
      runtime = testing::start_runtime_on_main(app);
      ASSERT_TRUE(runtime);
      ASSERT_TRUE(eventually([&] { return pages.both(); }));
      const auto pill_id = [&] {
        (void)apply_settings_to_runtime(*runtime, AppSettings{}, in_state("Listening"), false, {});
        return find_window("Torvel Overlay");
      }();
      ASSERT_FALSE(pill_id.empty());
      const ::Window pill = std::stoul(pill_id);

      for (const bool with_compositor : {false, true}) {
        SCOPED_TRACE(with_compositor ? "with a compositor" : "without a compositor");
        if (with_compositor) {
          ASSERT_TRUE(display_->start_compositor());
          ASSERT_TRUE(eventually([&] { return composited(app); }));
        }
        const std::string desktop = with_compositor ? "compositor" : "no-compositor";
        for (const PillState& state : kStates) {
          SCOPED_TRACE(state.name);
          (void)apply_settings_to_runtime(*runtime, AppSettings{}, state.dictation(), false, {});
          refresh_overlay_geometry(runtime->overlay);  // the controller thread's periodic refresh
          ShapeFacts facts;
          std::string why;
          const bool sized = eventually([&] {
            facts = x.facts(pill);
            return facts.viewable && facts.width == state.width && facts.height == state.height;
          });
          EXPECT_TRUE(sized) << facts.width << "x" << facts.height;
          if (with_compositor) {
            EXPECT_TRUE(eventually([&] { return whole_window(facts = x.facts(pill)); }))
                << (cut_to_the_pill(facts, why), why);
          } else {
            EXPECT_TRUE(eventually([&] { return cut_to_the_pill(facts = x.facts(pill), why); }))
                << why;
          }
          capture("pill-" + desktop + "-" + state.name);
        }
        {
          SCOPED_TRACE("the mascot");
          AppSettings with_mascot;
          with_mascot.mascot_enabled = true;
          (void)apply_settings_to_runtime(*runtime, with_mascot, in_state("Listening"), false, {});
          const auto mascot_id = find_window("Torvy");
          ASSERT_FALSE(mascot_id.empty());
          const ::Window mascot = std::stoul(mascot_id);
          ShapeFacts facts;
          if (with_compositor) {
            EXPECT_TRUE(eventually([&] { return whole_window(facts = x.facts(mascot)); }));
          } else {
            // Cut to Torvy and his bubble: shaped, inside the window, far less than all of it.
            EXPECT_TRUE(eventually([&] {
              facts = x.facts(mascot);
              return facts.viewable && facts.shaped && !facts.rectangles.empty();
            }));
            long area = 0;
            for (const XRectangle& r : facts.rectangles)
              area += long(r.width) * r.height;
            EXPECT_GT(area, 80 * 87 / 4);
            EXPECT_LT(area, long(facts.width) * facts.height / 2);
            EXPECT_GE(facts.extents.x, 0);
            EXPECT_LE(facts.extents.x + facts.extents.width, facts.width);
            EXPECT_LE(facts.extents.y + facts.extents.height, facts.height);
            // The corner away from Torvy is clear.
            EXPECT_FALSE(facts.contains(2, 2));
          }
          capture("mascot-" + desktop + "-listening", "400x300+1520+780");
        }
        (void)apply_settings_to_runtime(*runtime, AppSettings{}, in_state("Idle"), false, {});
        // Hidden, the window may stay mapped, but cut to nothing.
        EXPECT_TRUE(eventually([&] {
          const ShapeFacts hidden = x.facts(pill);
          return !hidden.viewable || hidden.rectangles.empty();
        }));
        // And it keeps nothing of its last picture: shown again, it would show that for a moment.
        if (with_compositor) {
          EXPECT_EQ(x.kept_opaque_pixels(pill), 0);
        }
      }

      // Shared state goes before the windows: the runtime's threads stop while they exist.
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
