// The pill and the mascot in motion: every change of state is filmed (the screen's pixels around
// the pill and around Torvy, read every 25 ms from the change until the new state has settled)
// against a patterned window behind them, on a desktop without a compositor and on one with
// xcompmgr. Every pixel of every frame must show what the state before showed there or what the
// state after shows there (or lie between the two): no empty black window or bubble, no pill
// jumped to another place still showing an earlier state, no card drawn before its content, no
// black left where an earlier outline reached. What each state shows comes from its page, drawn
// afresh by WebKit and laid over the pattern as the desktop lays the window (see
// overlay_screen.h); the parts that move by themselves (spinner, level bars, countdown, Torvy's
// frames) and a pixel's width along each outline are left out. A dictation, the no-microphone
// card, a dictionary notice and the hotkey pressed while each card is up run 20 times on each
// desktop, and 5 times more once the compositor has gone again; the compositor's start and stop
// are filmed too, with Torvy on screen. The first faulty frame of each change is kept as PNG
// files in TORVEL_SCREENSHOT_DIR (or the test's data folder) beside the two states they should
// have shown.

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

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

// Xlib's macros clash with names above: kept last.
#include <X11/extensions/XShm.h>
#include <cairo-xlib.h>

namespace torvel::app {
namespace {

using namespace std::chrono_literals;
using settings::AppSettings;
using settings::OverlayPosition;
using testing::on_main;
using namespace screen_test;

// The pattern behind the windows: a light ground with a grid of blue lines, so that neither an
// empty black window nor a pill's white text can pass for it.
constexpr std::uint32_t kGround = 0xdce6c4;
constexpr std::uint32_t kLine = 0x8fa6c6;
constexpr int kGridStep = 24;

std::uint32_t pattern_at(int x, int y) {
  return x % kGridStep == 0 || y % kGridStep == 0 ? kLine : kGround;
}

// Channels may differ by this much in sum (blending and rounding stay far below it).
constexpr int kPixelTolerance = 40;
// Pixels of a frame that may fail all the same (a glyph or an edge anti-aliased a step apart).
constexpr int kStrayPixels = 24;
constexpr auto kFrameInterval = 25ms;

// The filmed parts of the screen: around the pill at the bottom centre, and around Torvy at the
// bottom right.
constexpr Rect kPillRegion{560, 600, 800, kScreenHeight - 600};
constexpr Rect kMascotRegion{1600, 860, kScreenWidth - 1600, kScreenHeight - 860};

// Draws the pattern over the whole screen.
void paint_pattern(cairo_t* cr) {
  const auto rgb = [cr](std::uint32_t colour) {
    cairo_set_source_rgb(cr, channel(colour, 16) / 255.0, channel(colour, 8) / 255.0,
                         channel(colour, 0) / 255.0);
  };
  rgb(kGround);
  cairo_paint(cr);
  rgb(kLine);
  for (int x = 0; x < kScreenWidth; x += kGridStep)
    cairo_rectangle(cr, x, 0, 1, kScreenHeight);
  for (int y = 0; y < kScreenHeight; y += kGridStep)
    cairo_rectangle(cr, 0, y, kScreenWidth, 1);
  cairo_fill(cr);
}

std::uint32_t over_pattern(std::uint32_t argb, int x, int y) {
  const std::uint32_t below = pattern_at(x, y);
  const int alpha = channel(argb, 24);
  std::uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const int value = channel(argb, shift) + (channel(below, shift) * (255 - alpha) + 127) / 255;
    out |= static_cast<std::uint32_t>(std::min(value, 255)) << shift;
  }
  return out;
}

// What a region of the screen should show for one state, and which of its pixels decide nothing.
struct Reference {
  Rect region;
  Picture want;
  std::vector<bool> skip;
};

Reference reference_of(const Rect& region, const std::vector<Expected>& windows, bool composited) {
  Reference ref{region, Picture{region.width, region.height, {}}, {}};
  ref.want.pixels.resize(static_cast<std::size_t>(region.width) * region.height);
  ref.skip.assign(ref.want.pixels.size(), false);
  for (int ry = 0; ry < region.height; ++ry) {
    for (int rx = 0; rx < region.width; ++rx) {
      const int x = region.x + rx;
      const int y = region.y + ry;
      std::uint32_t want = pattern_at(x, y);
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
        // A window shows see-through pixels where a compositor lays it on screen and its visual
        // has them; otherwise it is cut to its outline or to its picture's opaque pixels.
        if (composited && e.window.depth == 32) {
          want = over_pattern(drawn, x, y);
        } else if (e.pill) {
          const Side side = side_of_outline(e.look.pill, e.look.radius, wx, wy);
          if (side == Side::Edge) skip = true;
          want = side == Side::Inside ? drawn & 0xffffff : pattern_at(x, y);
        } else {
          if (on_shape_edge(e.window, wx, wy)) skip = true;
          want = e.window.in_shape(wx, wy) ? drawn & 0xffffff : pattern_at(x, y);
        }
      }
      const std::size_t i = static_cast<std::size_t>(ry) * region.width + rx;
      ref.want.pixels[i] = want;
      ref.skip[i] = skip;
    }
  }
  return ref;
}

// Pixels of a window cut to its pictures whose cut on screen is not that of its page as drawn now
// (the page's at least half opaque pixels), leaving out its moving parts and the cut's edge. The
// screen is judged against the page within the cut on screen, so a cut of an earlier picture
// would hide the part of the page it leaves out.
int stale_cut_pixels(const Expected& e) {
  int stale = 0;
  for (int wy = 0; wy < std::min(e.page.height, e.window.rect.height); ++wy) {
    for (int wx = 0; wx < std::min(e.page.width, e.window.rect.width); ++wx) {
      if (on_shape_edge(e.window, wx, wy)) continue;
      bool moving = false;
      for (const Rect& part : e.look.moving) {
        if (part.grown(2).contains(wx, wy)) moving = true;
      }
      if (moving) continue;
      const bool opaque = channel(e.page.at(wx, wy), 24) >= 128;
      if (opaque != e.window.in_shape(wx, wy)) ++stale;
    }
  }
  return stale;
}

// How far a pixel lies outside the range between two others, channel by channel, in sum.
int outside_between(std::uint32_t pixel, std::uint32_t a, std::uint32_t b) {
  int sum = 0;
  for (int shift : {16, 8, 0}) {
    const int v = channel(pixel, shift);
    const int low = std::min(channel(a, shift), channel(b, shift));
    const int high = std::max(channel(a, shift), channel(b, shift));
    sum += v < low ? low - v : v > high ? v - high : 0;
  }
  return sum;
}

// How many pixels of a frame show neither state: each must match one of the two states or lie
// between them.
int faulty_pixels(const Picture& frame, const Reference& before, const Reference& after) {
  int faulty = 0;
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
    if (before.skip[i] || after.skip[i]) continue;
    if (outside_between(frame.pixels[i], before.want.pixels[i], after.want.pixels[i]) >
        kPixelTolerance) {
      ++faulty;
    }
  }
  return faulty;
}

// Whether a frame shows the pattern nowhere where neither state has a window: the screen as a
// compositor that has just started shows it until it first draws the screen, not drawn by anyone
// yet. Torvy drawn elsewhere would still leave most of the pattern in sight.
bool pattern_nowhere(const Picture& frame, const Reference& before, const Reference& after,
                     const Reference& gone) {
  int shown = 0;
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
    if (before.skip[i] || after.skip[i]) continue;
    if (before.want.pixels[i] != gone.want.pixels[i] ||
        after.want.pixels[i] != gone.want.pixels[i]) {
      continue;
    }
    if (difference(frame.pixels[i], gone.want.pixels[i]) <= kPixelTolerance) ++shown;
  }
  return shown <= kStrayPixels;
}

// Reads the two regions of the screen through shared memory, fast enough for a frame every
// 25 ms on a busy machine.
class ShmGrabber {
 public:
  ShmGrabber(Display* display, Rect region) : display_(display), region_(region) {
    const int screen = DefaultScreen(display_);
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                             static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap,
                             nullptr, &info_, static_cast<unsigned>(region.width),
                             static_cast<unsigned>(region.height));
    if (image_ == nullptr) return;
    info_.shmid =
        shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * region.height,
               IPC_CREAT | 0600);
    if (info_.shmid < 0) return;
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    attached_ = XShmAttach(display_, &info_) != 0;
    XSync(display_, False);
    shmctl(info_.shmid, IPC_RMID, nullptr);  // gone once both sides let go
  }
  ~ShmGrabber() {
    if (attached_) XShmDetach(display_, &info_);
    if (image_ != nullptr) {
      image_->data = nullptr;
      XDestroyImage(image_);
    }
    if (info_.shmaddr != nullptr) shmdt(info_.shmaddr);
  }
  ShmGrabber(const ShmGrabber&) = delete;
  ShmGrabber& operator=(const ShmGrabber&) = delete;

  bool ok() const { return attached_; }

  std::optional<Picture> grab() {
    if (!attached_ || !XShmGetImage(display_, DefaultRootWindow(display_), image_, region_.x,
                                    region_.y, AllPlanes)) {
      return std::nullopt;
    }
    return Picture{region_.width, region_.height,
                   image_pixels(image_, region_.width, region_.height)};
  }

 private:
  Display* display_;
  Rect region_;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
  bool attached_ = false;
};

struct Frame {
  std::chrono::milliseconds at{};  // since the change
  Picture pill;
  Picture mascot;
};

// Films both regions on a thread of its own until stopped.
class Film {
 public:
  explicit Film(const std::string& display_name)
      : connection_(display_name),
        pill_(connection_.display(), kPillRegion),
        mascot_(connection_.display(), kMascotRegion) {}

  bool ok() const { return connection_.ok() && pill_.ok() && mascot_.ok(); }

  void start() {
    frames_.clear();
    running_ = true;
    const auto began = std::chrono::steady_clock::now();
    began_ = began;
    thread_ = std::thread([this, began] {
      auto next = began;
      while (running_) {
        Frame frame;
        frame.at = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - began);
        auto pill = pill_.grab();
        auto mascot = mascot_.grab();
        if (pill && mascot) {
          frame.pill = std::move(*pill);
          frame.mascot = std::move(*mascot);
          frames_.push_back(std::move(frame));
        }
        next += kFrameInterval;
        std::this_thread::sleep_until(next);
      }
    });
  }

  // When the film started.
  std::chrono::steady_clock::time_point began() const { return began_; }

  std::vector<Frame> stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    return std::move(frames_);
  }

 private:
  XConnection connection_;
  ShmGrabber pill_;
  ShmGrabber mascot_;
  std::atomic<bool> running_{false};
  std::chrono::steady_clock::time_point began_{};
  std::thread thread_;
  std::vector<Frame> frames_;
};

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

// A result that says nothing: the pill hides, as it does once a dictation is over.
OverlayDictationState finished() {
  OverlayDictationState state = in_state("Idle");
  state.last_transcript = OverlayTranscript{now_ms(), ""};
  return state;
}

// One change of state: what the pill shows after it and a word of its text that says the page has
// drawn it (none: the pill is hidden), and a word of what Torvy says in his bubble after it (none:
// his bubble is hidden). Torvy's page takes the change apart from the pill's and may draw it later.
struct Change {
  const char* name;
  const char* text;
  const char* torvy;
  std::function<void(DesktopRuntime&, AppSettings&)> apply;
};

std::function<void(DesktopRuntime&, AppSettings&)> dictation_in(
    std::function<OverlayDictationState()> state) {
  return [state](DesktopRuntime& runtime, AppSettings& settings) {
    ASSERT_TRUE(apply_settings_to_runtime(runtime, settings, state(), false, {}).has_value());
  };
}

void notice_shown(DesktopRuntime& runtime, AppSettings&) {
  ipc::OverlayPayload notice = build_overlay_payload();
  notice.visible = true;
  notice.accent_tone = "success";
  notice.status_text = "Dictionary updated";
  notice.headline_text = "Learned “Torvel”";
  notice.badge_text = "Learned";
  notice.position = OverlayPosition::BottomCenter;
  insertion::update_overlay(overlay_notifier(runtime.overlay), notice, false);
}

void notice_gone(DesktopRuntime& runtime, AppSettings&) {
  insertion::update_overlay(overlay_notifier(runtime.overlay), build_overlay_payload(), true);
}

// A dictation from the key to the inserted text, one that finds no microphone, and a dictionary
// notice, each ending with the pill hidden; then the hotkey pressed again while each of the three
// cards is up (the inserted text, the missing microphone, the notice).
std::vector<Change> round_of_changes() {
  const auto inserted = [] {
    OverlayDictationState state = in_state("Idle");
    state.last_transcript = OverlayTranscript{now_ms(), "Meet me at the station at five."};
    return state;
  };
  const auto no_microphone = [] {
    OverlayDictationState state = in_state("NoMicrophone");
    state.last_transcript = OverlayTranscript{now_ms(), ""};
    return state;
  };
  return {
      {"listening", "Listening", "listening", dictation_in([] { return in_state("Listening"); })},
      {"transcribing", "Transcribing", "Writing",
       dictation_in([] { return in_state("Processing"); })},
      {"inserted", "station", "Pasted", dictation_in(inserted)},
      {"hidden after the dictation", nullptr, nullptr, dictation_in(finished)},
      {"listening without a microphone", "Listening", "listening",
       dictation_in([] { return in_state("Listening"); })},
      {"no microphone", "microphone", "hear", dictation_in(no_microphone)},
      {"hidden after no microphone", nullptr, nullptr, dictation_in(finished)},
      {"notice", "Torvel", "learned", notice_shown},
      {"hidden after the notice", nullptr, nullptr, notice_gone},
      {"listening again", "Listening", "listening",
       dictation_in([] { return in_state("Listening"); })},
      {"transcribing again", "Transcribing", "Writing",
       dictation_in([] { return in_state("Processing"); })},
      {"inserted again", "station", "Pasted", dictation_in(inserted)},
      {"listening from the inserted card", "Listening", "listening",
       dictation_in([] { return in_state("Listening"); })},
      {"no microphone again", "microphone", "hear", dictation_in(no_microphone)},
      {"listening from the no-microphone card", "Listening", "listening",
       dictation_in([] { return in_state("Listening"); })},
      {"notice again", "Torvel", "learned", notice_shown},
      {"listening from the notice", "Listening", "listening",
       dictation_in([] { return in_state("Listening"); })},
      {"hidden after the last dictation", nullptr, nullptr, dictation_in(finished)},
  };
}

class OverlayFilmDesktop : public ::testing::Test {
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

bool inside(const Rect& outer, const Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

bool same_window(const ShownWindow& a, const ShownWindow& b) {
  const auto same_rect = [](const Rect& p, const Rect& q) {
    return p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height;
  };
  if (a.shown != b.shown || !same_rect(a.rect, b.rect) || a.shape.size() != b.shape.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.shape.size(); ++i) {
    if (!same_rect(a.shape[i], b.shape[i])) return false;
  }
  return true;
}

// Both windows once the pages have settled in the state the change brought and the screen shows
// them, with their pictures; nothing (and why, in `waiting_for`) when they do not settle.
std::optional<std::vector<Expected>> settled_windows(shell::App& app, XConnection& x,
                                                     const char* text, const char* torvy,
                                                     bool composited_desktop,
                                                     std::string& waiting_for) {
  std::vector<Expected> windows;
  const bool pill_shown = text != nullptr;
  const bool settled = eventually(
      [&] {
        windows.clear();
        for (const auto* label : {kOverlayWindowLabel.data(), kMascotWindowLabel.data()}) {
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
          if (e.window.shown != want_shown || e.look.visible != want_shown || !e.look.settled) {
            waiting_for = std::string(label) + " shown/visible/settled " +
                          std::to_string(e.window.shown) + std::to_string(e.look.visible) +
                          std::to_string(e.look.settled);
            return false;
          }
          if (pill && pill_shown && e.look.text.find(text) == std::string::npos) {
            waiting_for = "the pill's text: " + e.look.text;
            return false;
          }
          // His page may take the change after the pill's: a picture of it taken before that is of
          // the state before, and the screen, showing it still, would agree.
          if (!pill && (torvy != nullptr ? e.look.bubble.find(torvy) == std::string::npos
                                         : !e.look.bubble.empty())) {
            waiting_for = "Torvy's bubble: " + e.look.bubble;
            return false;
          }
          if (e.window.shown &&
              (e.look.width != e.window.rect.width || e.look.height != e.window.rect.height)) {
            waiting_for = std::string(label) + " page size";
            return false;
          }
          // Torvy stays in his corner, whatever the desktop did meanwhile.
          if (!pill && !inside(kMascotRegion, e.window.rect)) {
            waiting_for = "Torvy in his corner, not at " + std::to_string(e.window.rect.x) + "," +
                          std::to_string(e.window.rect.y);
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
          if (!pill && e.window.shown && !(composited_desktop && e.window.depth == 32)) {
            const int stale = stale_cut_pixels(e);
            if (stale > kStrayPixels) {
              waiting_for = "Torvy's cut to his page (" + std::to_string(stale) + " pixels)";
              return false;
            }
          }
          windows.push_back(std::move(e));
        }
        // The screen has caught up with the pages: the windows are as they were read before the
        // pictures, and the screen shows in both regions what the pages draw.
        for (const Expected& e : windows) {
          const ShownWindow again =
              x.window(x_window_of(app, e.pill ? kOverlayWindowLabel : kMascotWindowLabel));
          if (!same_window(again, e.window)) {
            waiting_for = std::string(e.pill ? "pill" : "mascot") + " window changed meanwhile";
            return false;
          }
        }
        for (const Rect& region : {kPillRegion, kMascotRegion}) {
          const Reference want = reference_of(region, windows, composited_desktop);
          const int faults = faulty_pixels(x.screen(region), want, want);
          if (faults > kStrayPixels) {
            waiting_for = "the screen to show the pages (" + std::to_string(faults) + " pixels)";
            return false;
          }
        }
        return true;
      },
      30s);
  if (!settled) return std::nullopt;
  return windows;
}

// It says per desktop and change how many runs showed a frame of neither state.
TEST_F(OverlayFilmDesktop, EveryFrameShowsTheStateBeforeOrTheStateAfterInItsPlace) {
  AppContext context = build_app_context();
  shell::ShellContext shell_context = program_pages_context(context, "torvel.film.test");

  std::thread script;
  shell::ShellHandlers handlers;
  PagesLoaded pages;
  handlers.invoke = pages.watcher();
  handlers.setup = [&](shell::App& app) -> Result<void> {
    script = std::thread([&, &app = app] {
      ExitAtEnd exit_at_end{app};
      XConnection x(display_->name());
      ASSERT_TRUE(x.ok());
      Film film(display_->name());
      ASSERT_TRUE(film.ok()) << "no shared-memory screen reads on the private display";
      // The pattern: the desktop itself, below every window. A bare X window whose background is
      // the pattern, so that the X server paints it wherever a window uncovers it, at once, as it
      // paints a root window's wallpaper; no toolkit redraws or repaints it meanwhile.
      on_main(app, [&] {
        Display* display = gdk_x11_get_default_xdisplay();
        const int screen = DefaultScreen(display);
        const ::Window root = RootWindow(display, screen);
        const Pixmap pattern = XCreatePixmap(display, root, kScreenWidth, kScreenHeight,
                                             static_cast<unsigned>(DefaultDepth(display, screen)));
        cairo_surface_t* surface = cairo_xlib_surface_create(
            display, pattern, DefaultVisual(display, screen), kScreenWidth, kScreenHeight);
        cairo_t* cr = cairo_create(surface);
        paint_pattern(cr);
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        cairo_surface_destroy(surface);
        XSetWindowAttributes attributes{};
        attributes.background_pixmap = pattern;
        attributes.override_redirect = True;
        const ::Window backdrop = XCreateWindow(display, root, 0, 0, kScreenWidth, kScreenHeight, 0,
                                                CopyFromParent, InputOutput, CopyFromParent,
                                                CWBackPixmap | CWOverrideRedirect, &attributes);
        XFreePixmap(display, pattern);
        XStoreName(display, backdrop, "Torvel Film Backdrop");
        XMapWindow(display, backdrop);
        XLowerWindow(display, backdrop);
        XSync(display, False);
      });
      display_->stop_compositor();
      ASSERT_TRUE(eventually([&] { return !composited(app); }));

      std::shared_ptr<DesktopRuntime> runtime = testing::start_runtime_on_main(app);
      ASSERT_TRUE(runtime);
      ASSERT_TRUE(eventually([&] { return pages.both(); }));
      ASSERT_TRUE(eventually([&] {
        const Picture screen = x.screen({kScreenWidth / 2, kScreenHeight / 2, 1, 1});
        return !screen.pixels.empty() &&
               difference(screen.at(0, 0), pattern_at(kScreenWidth / 2, kScreenHeight / 2)) == 0;
      })) << "the pattern never covered the screen";

      AppSettings settings;
      settings.mascot_enabled = true;
      settings.overlay_position = OverlayPosition::BottomCenter;
      const auto changes = round_of_changes();
      // Torvy at rest, the pill hidden: the state every round starts from.
      ASSERT_TRUE(
          apply_settings_to_runtime(*runtime, settings, in_state("Idle"), false, {}).has_value());
      // Per desktop and change: the runs with a faulty frame, and what the first one showed.
      std::map<std::string, int> faulty_runs;
      std::map<std::string, std::string> first_fault;

      // The desktops in turn, the compositor started and then stopped while the program runs.
      struct Desktop {
        const char* name;
        bool with_compositor;
        int runs;
      };
      const Desktop desktops[] = {{"no compositor", false, 20},
                                  {"xcompmgr", true, 20},
                                  {"no compositor after xcompmgr", false, 5}};
      bool composited_before = false;
      for (const Desktop& each : desktops) {
        const bool with_compositor = each.with_compositor;
        const std::string desktop = each.name;
        SCOPED_TRACE(desktop);
        std::string waiting_for;
        if (with_compositor != composited_before) {
          // Filmed: Torvy, remade for the new desktop, shows his look before or after it, or is
          // gone for a moment; never elsewhere, cut or drawn over his earlier frames.
          auto before = settled_windows(app, x, nullptr, nullptr, composited_before, waiting_for);
          ASSERT_TRUE(before) << waiting_for;
          const Reference before_mascot = reference_of(kMascotRegion, *before, composited_before);
          // The program hears of the new desktop on its main thread; until then what the screen
          // shows is the desktop's doing (a compositor that quits leaves see-through pixels
          // black), not the program's.
          // Held by the handler too, so that a test that ends early leaves it nothing dangling.
          auto* heard_ns = new std::atomic<std::int64_t>(-1);
          const gulong heard_handler = on_main(app, [&] {
            return g_signal_connect_data(
                gdk_screen_get_default(), "composited-changed",
                G_CALLBACK(+[](GdkScreen*, gpointer at) {
                  static_cast<std::atomic<std::int64_t>*>(at)->store(
                      std::chrono::steady_clock::now().time_since_epoch().count());
                }),
                heard_ns,
                +[](gpointer at, GClosure*) { delete static_cast<std::atomic<std::int64_t>*>(at); },
                GConnectFlags{});
          });
          film.start();
          if (with_compositor) {
            ASSERT_TRUE(display_->start_compositor());
          } else {
            display_->stop_compositor();
          }
          ASSERT_TRUE(eventually([&] { return composited(app) == with_compositor; }));
          const std::int64_t heard_at = heard_ns->load();
          on_main(app,
                  [&] { g_signal_handler_disconnect(gdk_screen_get_default(), heard_handler); });
          const auto heard = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(heard_at)) -
              film.began());
          auto after = settled_windows(app, x, nullptr, nullptr, with_compositor, waiting_for);
          std::this_thread::sleep_for(4 * kFrameInterval);
          std::vector<Frame> frames = film.stop();
          ASSERT_TRUE(after) << waiting_for;
          const Reference after_mascot = reference_of(kMascotRegion, *after, with_compositor);
          const Reference gone = reference_of(kMascotRegion, {}, with_compositor);
          for (const Frame& frame : frames) {
            if (frame.at < heard) continue;
            if (pattern_nowhere(frame.mascot, before_mascot, after_mascot, gone)) continue;
            const int faults = faulty_pixels(frame.mascot, before_mascot, after_mascot);
            if (faults <= kStrayPixels || faulty_pixels(frame.mascot, gone, gone) <= kStrayPixels) {
              continue;
            }
            const std::string key = desktop + ": the desktop changed, Torvy";
            ++faulty_runs[key];
            first_fault[key] = "at " + std::to_string(frame.at.count()) + " ms, " +
                               std::to_string(faults) + " pixels";
            const auto stem = failures_folder() / ("film-desktop-changed-torvy-" +
                                                   std::to_string(frame.at.count()) + "ms");
            save_png(frame.mascot, stem.string() + "-frame.png");
            save_png(before_mascot.want, stem.string() + "-before.png");
            save_png(after_mascot.want, stem.string() + "-after.png");
            break;
          }
          composited_before = with_compositor;
        }
        auto start = settled_windows(app, x, nullptr, nullptr, with_compositor, waiting_for);
        ASSERT_TRUE(start) << waiting_for;
        Reference before_pill = reference_of(kPillRegion, *start, with_compositor);
        Reference before_mascot = reference_of(kMascotRegion, *start, with_compositor);
        for (int run = 1; run <= each.runs; ++run) {
          SCOPED_TRACE("run " + std::to_string(run));
          for (const Change& change : changes) {
            SCOPED_TRACE(change.name);
            film.start();
            change.apply(*runtime, settings);
            refresh_overlay_geometry(runtime->overlay);  // the controller thread's refresh
            auto after =
                settled_windows(app, x, change.text, change.torvy, with_compositor, waiting_for);
            std::this_thread::sleep_for(4 * kFrameInterval);  // a few frames of the settled state
            std::vector<Frame> frames = film.stop();
            ASSERT_TRUE(after) << waiting_for;
            Reference after_pill = reference_of(kPillRegion, *after, with_compositor);
            Reference after_mascot = reference_of(kMascotRegion, *after, with_compositor);
            // The pill and Torvy are judged apart: a run is faulty for each that shows a frame
            // of neither state.
            for (const bool pill : {true, false}) {
              for (const Frame& frame : frames) {
                const int faults = pill ? faulty_pixels(frame.pill, before_pill, after_pill)
                                        : faulty_pixels(frame.mascot, before_mascot, after_mascot);
                if (faults <= kStrayPixels) continue;
                const std::string key =
                    desktop + ": " + change.name + (pill ? ", the pill" : ", Torvy");
                ++faulty_runs[key];
                if (!first_fault.contains(key)) {
                  first_fault[key] = "run " + std::to_string(run) + " at " +
                                     std::to_string(frame.at.count()) + " ms, " +
                                     std::to_string(faults) + " pixels";
                  const auto stem =
                      failures_folder() /
                      ("film-" + std::string(with_compositor ? "compositor-" : "") +
                       std::string(pill ? "pill-" : "torvy-") + std::to_string(run) + "-" +
                       change.name + "-" + std::to_string(frame.at.count()) + "ms");
                  save_png(pill ? frame.pill : frame.mascot, stem.string() + "-frame.png");
                  save_png(pill ? before_pill.want : before_mascot.want,
                           stem.string() + "-before.png");
                  save_png(pill ? after_pill.want : after_mascot.want,
                           stem.string() + "-after.png");
                }
                break;  // one faulty frame makes the run faulty
              }
            }
            before_pill = std::move(after_pill);
            before_mascot = std::move(after_mascot);
          }
        }
      }
      std::ostringstream report;
      for (const auto& [key, runs] : faulty_runs) {
        report << "\n  " << key << ": " << runs << " runs; first " << first_fault[key];
      }
      EXPECT_TRUE(faulty_runs.empty()) << "frames showing neither state:" << report.str();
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
