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
#include "overlay_screen.h"
#include "program_pages.h"
#include "shell/builder.h"
#include "shell/gtk/gtk_shell.h"

namespace torvel::app {
namespace {

using namespace std::chrono_literals;
using settings::AppSettings;
using settings::OverlayPosition;
using testing::on_main;
using namespace screen_test;
// The backdrop: one plain colour over the whole screen, so any pixel that differs is drawn by the
// pill or the mascot.
constexpr std::uint32_t kBackdrop = 0x3c7cb0;
// A pixel differs when its channels differ by more than this in sum (blending and rounding stay
// far below it; an earlier pill's text or edge is far above).
constexpr int kPixelTolerance = 40;
// Pixels that may differ all the same (a glyph or an edge anti-aliased one step apart).
constexpr int kStrayPixels = 24;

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
