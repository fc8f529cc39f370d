// The cards after a dictation go once their display time is up, in torvel_voice itself: the
// result card ("Inserted") and the no-speech card, with the main window shown, minimised and
// hidden in the tray, on a desktop without a compositor and with xcompmgr. The screen around the
// pill is filmed over a window of one colour laid beneath it, from the key-up until the card has
// gone: it must be gone within its display time and one poll of the program at rest from the
// outcome. One program for every row.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/overlay_payloads.h"
#include "dictation/controller_timers.h"
#include "e2e/voice_program.h"
#include "fixtures/session_services.h"

// Xlib's macros clash with names above: kept last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace torvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::wait_for;

// The screen around the pill at the bottom centre (the display is 1920 by 1080): room for the
// largest card and the margin it keeps from the edge.
constexpr int kRegionX = 460;
constexpr int kRegionY = 680;
constexpr int kRegionWidth = 1000;
constexpr int kRegionHeight = 400;
// A green no state of the pill draws.
constexpr std::uint32_t kBackdrop = 0x3a7d44;
// A frame shows a card when more pixels differ from the backdrop than the whole window of the
// listening and working pills has (340 by 72); it shows nothing when no more than a few stray ones
// do.
constexpr int kCardPixels = 30000;
constexpr int kStrayPixels = 50;
constexpr auto kFrameInterval = 30ms;

// Whether two colours differ by more than blending and rounding make.
bool differs(std::uint32_t a, std::uint32_t b) {
  int sum = 0;
  for (int shift : {16, 8, 0})
    sum += std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff));
  return sum > 24;
}

// The test's own connection to the display: the backdrop window, the frames and the window
// states.
class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (display_ == nullptr) return;
    if (backdrop_ != 0) XDestroyWindow(display_, backdrop_);
    XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool ok() const { return display_ != nullptr; }

  // A window of one colour over the region, in the layer above ordinary windows (the main window
  // among them), without a frame and never taking the focus: the pill, raised above it whenever it
  // shows, is all that can differ from it there.
  void lay_backdrop() {
    const Window root = DefaultRootWindow(display_);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = kBackdrop;
    backdrop_ =
        XCreateWindow(display_, root, kRegionX, kRegionY, kRegionWidth, kRegionHeight, 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
    XSizeHints* size = XAllocSizeHints();
    size->flags = USPosition | USSize;
    size->x = kRegionX;
    size->y = kRegionY;
    size->width = kRegionWidth;
    size->height = kRegionHeight;
    XSetWMNormalHints(display_, backdrop_, size);
    XFree(size);
    XWMHints* hints = XAllocWMHints();
    hints->flags = InputHint;
    hints->input = False;
    XSetWMHints(display_, backdrop_, hints);
    XFree(hints);
    const long motif[5] = {2, 0, 0, 0, 0};  // decorations: none
    const Atom motif_hints = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display_, backdrop_, motif_hints, motif_hints, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
    const Atom above = XInternAtom(display_, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(display_, backdrop_, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&above), 1);
    XMapWindow(display_, backdrop_);
    XMoveWindow(display_, backdrop_, kRegionX, kRegionY);
    XSync(display_, False);
  }

  // The pixels of the region that differ from the backdrop; -1 when the screen cannot be read.
  int differing_pixels() {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), kRegionX, kRegionY,
                              kRegionWidth, kRegionHeight, AllPlanes, ZPixmap);
    if (image == nullptr) return -1;
    int count = 0;
    for (int y = 0; y < kRegionHeight; ++y) {
      for (int x = 0; x < kRegionWidth; ++x) {
        if (differs(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff, kBackdrop)) {
          ++count;
        }
      }
    }
    XDestroyImage(image);
    return count;
  }

  bool viewable(std::uint64_t window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
  }

  // Whether a compositing manager holds the screen's selection.
  bool composited() {
    return XGetSelectionOwner(display_, XInternAtom(display_, "_NET_WM_CM_S0", False)) != None;
  }

  // What a window manager sends a window when its close button is clicked.
  void request_close(std::uint64_t window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
  }

 private:
  Display* display_;
  Window backdrop_ = 0;
};

// What the film of one dictation's end showed.
struct Film {
  std::optional<std::string> outcome;         // how the dictation ended: "<state> pending=..."
  bool card_shown = false;                    // a frame after the outcome showed a card
  std::optional<Clock::duration> gone_after;  // from the outcome to the first empty frame after it
  std::string frames;                         // "<ms from the outcome>:<pixels>" at each change
};

enum class Card { Result, NoSpeech };

class CardEndProgram : public testing::VoiceProgramTest {
 protected:
  void SetUp() override {
    if (std::system("command -v xcompmgr >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xcompmgr";
    VoiceProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The feedback sounds play into the null output that is also the microphone: silent, a
    // recording without speech hears nothing.
    desktop_.folder().write("Torvel/settings.json", R"({"MuteSystemSoundsDuringDictation": false,
        "SelectedMicrophone": "nul.monitor", "SoundsEnabled": false})");
  }

  void TearDown() override {
    VoiceProgramTest::TearDown();
    desktop_.stop_compositor();
  }

  // One dictation by the hotkey that ends with `card`, filmed from the key-up until the card has
  // gone (or well past its time).
  Film dictate_and_film(Screen& screen, Card card) {
    Film film;
    const std::string listening = "[INFO] start dictation ok state=Listening\n";
    const std::string stopped = "[INFO] stop dictation ok state=";
    const std::size_t starts = count_logged(listening);
    const std::size_t stops = count_logged(stopped);
    if (!desktop_.run_on_display("xdotool", {"keydown", "ctrl", "super"})) return film;
    if (!wait_for([&] { return count_logged(listening) > starts; }, 60s)) return film;
    if (card == Card::Result && !desktop_.speak()) return film;
    // The null output hands its monitor the sound in blocks: the whole phrase, or more than a
    // second of silence, must arrive.
    std::this_thread::sleep_for(2500ms);
    if (!desktop_.run_on_display("xdotool", {"keyup", "super", "ctrl"})) return film;

    const auto display_time = card == Card::Result ? app::kResultDisplay : app::kNoSpeechDisplay;
    std::optional<Clock::time_point> outcome_at;
    const auto give_up = Clock::now() + 180s;
    std::ostringstream frames;
    int last_pixels = -2;
    while (Clock::now() < give_up) {
      const auto frame_at = Clock::now();
      const int pixels = screen.differing_pixels();
      if (!outcome_at && count_logged(stopped) > stops) {
        outcome_at = frame_at;
        const std::string log = desktop_.log();
        const auto at = log.rfind(stopped) + stopped.size();
        film.outcome = log.substr(at, log.find('\n', at) - at);
      }
      if (outcome_at) {
        if (pixels != last_pixels) {
          frames << std::chrono::duration_cast<std::chrono::milliseconds>(frame_at - *outcome_at)
                        .count()
                 << ":" << pixels << " ";
        }
        last_pixels = pixels;
        if (pixels > kCardPixels) film.card_shown = true;
        if (film.card_shown && pixels >= 0 && pixels <= kStrayPixels) {
          film.gone_after = frame_at - *outcome_at;
          break;
        }
        if (frame_at > *outcome_at + display_time + 10s) break;
      }
      std::this_thread::sleep_until(frame_at + kFrameInterval);
    }
    film.frames = frames.str();
    return film;
  }
};

TEST_F(CardEndProgram, EveryCardGoesOnTimeInEveryWindowStateWithAndWithoutACompositor) {
  // A panel that shows tray icons, so that closing the main window hides it to the tray.
  testing::FakeStatusNotifierWatcher tray(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  ASSERT_TRUE(tray.ok());
  Screen screen;
  ASSERT_TRUE(screen.ok());

  ASSERT_NO_FATAL_FAILURE(start_program());
  std::uint64_t main_window = 0;
  ASSERT_TRUE(wait_for(
      [&] {
        const std::string found =
            desktop_
                .run_on_display("xdotool", {"search", "--onlyvisible", "--pid",
                                            std::to_string(program_->pid()), "--name", "^Torvel$"})
                .value_or("");
        if (found.empty()) return false;
        main_window = std::stoull(found);
        return true;
      },
      120s));

  screen.lay_backdrop();
  ASSERT_TRUE(wait_for([&] { return screen.differing_pixels() == 0; }, 30s))
      << "the backdrop does not cover the pill's region";
  insertion::EntryWindow entry("");
  ASSERT_NE(entry.window(), 0u);
  ASSERT_TRUE(testing::activate_window(desktop_, entry.window()));

  // Each card ends within its display time and one poll at rest from the outcome.
  const auto rest_poll = dictation::ControllerLoopTimings{}.rest_poll;
  const auto minimise = [&] {
    ASSERT_TRUE(
        desktop_.run_on_display("xdotool", {"windowminimize", std::to_string(main_window)}));
    ASSERT_TRUE(wait_for([&] { return !screen.viewable(main_window); }, 30s));
  };
  const auto hide_to_tray = [&] {
    const std::string hidden = "main window close requested; preventing close and hiding to tray";
    ASSERT_TRUE(wait_for(
        [&] {
          screen.request_close(main_window);
          return wait_for([&] { return count_logged(hidden) > 0; }, 5s);
        },
        60s))
        << desktop_.log();
    ASSERT_FALSE(screen.viewable(main_window));
  };
  const auto compositor = [&](bool on) {
    if (on) {
      ASSERT_TRUE(desktop_.start_compositor());
    } else {
      desktop_.stop_compositor();
    }
    ASSERT_TRUE(wait_for([&] { return screen.composited() == on; }, 30s));
  };
  struct Row {
    const char* window;
    const char* desktop;
    std::function<void()> arrange;  // from the row before
  };
  const std::vector<Row> rows = {
      {"shown", "no compositor", [] {}},
      {"shown", "xcompmgr", [&] { compositor(true); }},
      {"minimised", "xcompmgr", minimise},
      {"minimised", "no compositor", [&] { compositor(false); }},
      {"hidden in the tray", "no compositor", hide_to_tray},
      {"hidden in the tray", "xcompmgr", [&] { compositor(true); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.window) + ", " + row.desktop);
    row.arrange();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(program_->try_wait().has_value()) << "torvel_voice ended";
    struct Expected {
      Card card;
      const char* outcome;
      std::chrono::milliseconds display_time;
    };
    for (const auto& [card, outcome, display_time] :
         {Expected{Card::Result, "Idle pending=false lastTranscript=true", app::kResultDisplay},
          Expected{Card::NoSpeech, "NoSpeech pending=false lastTranscript=true",
                   app::kNoSpeechDisplay}}) {
      SCOPED_TRACE(outcome);
      const Film film = dictate_and_film(screen, card);
      ASSERT_EQ(film.outcome, outcome) << desktop_.log();
      EXPECT_TRUE(film.card_shown) << film.frames;
      ASSERT_TRUE(film.gone_after.has_value()) << film.frames << "\n" << desktop_.log();
      EXPECT_LE(*film.gone_after, display_time + rest_poll) << film.frames;
      std::printf(
          "%s, %s, %s: gone %lld ms after the outcome\n", row.window, row.desktop,
          card == Card::Result ? "result card" : "no-speech card",
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::milliseconds>(*film.gone_after).count()));
    }
  }
}

}  // namespace
}  // namespace torvel
