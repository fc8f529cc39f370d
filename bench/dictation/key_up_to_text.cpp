// Key-up to text, stage by stage, against the paste floor, in one run on one private desktop
// (display with openbox, sound server, bus) with the tiny generated Parakeet model: torvel_voice
// dictates into mousepad and into a Chromium textarea, the hotkey held and released through
// XTest; right after each dictation the floor, a stand-in for the least any paste can take, takes
// the clipboard with the same text and sends one Ctrl+V into the same window. The text counts as
// arrived when the target's window title changes (mousepad marks its buffer modified, the page
// writes its textarea's length into the title on its `input` event), seen as the X event.
// Prints each dictation, then per target the medians, the ratio and the median of each stage
// the program logged (its time from the program's key-up, to the microsecond).
//   torvel_key_up_to_text_bench [runs] [mousepad|chromium ...]
// (TORVEL_KEY_UP_PROGRAM=<path> times another build of torvel_voice instead.)

#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/dictation_session.h"      // tests/e2e
#include "insertion/desktop_apps.h"     // tests/insertion
#include "insertion/desktop_session.h"  // tests/insertion

// Last: Xlib's macros would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace torvel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kSpokenText = "hello world.";

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

// The bench's own connection: XTest keys, and the target's title changes as events.
class Probe {
 public:
  bool open() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return false;
    net_name_ = XInternAtom(display_, "_NET_WM_NAME", False);
    return true;
  }
  ~Probe() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  void key(KeySym symbol, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), down ? True : False,
                      CurrentTime);
  }
  void flush() { XFlush(display_); }

  // Listens for title changes of `window` from now on (earlier ones are dropped).
  void watch_title(Window window) {
    XSelectInput(display_, window, PropertyChangeMask);
    XSync(display_, False);
    XEvent event;
    while (XPending(display_) > 0)
      XNextEvent(display_, &event);
    window_ = window;
  }

  // The moment the title changes next, at most `limit` from now.
  std::optional<Clock::time_point> next_title_change(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == PropertyNotify && event.xproperty.window == window_ &&
            (event.xproperty.atom == net_name_ || event.xproperty.atom == XA_WM_NAME)) {
          return Clock::now();
        }
      }
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      poll(&fd, 1, static_cast<int>(std::max<long>(left.count(), 1)));
    }
    return std::nullopt;
  }

 private:
  Display* display_ = nullptr;
  Atom net_name_ = 0;
  Window window_ = 0;
};

// The stage lines of the n-th key-up in the program's log: phrase and at_ms, in order.
std::vector<std::pair<std::string, double>> stages_of(const std::string& log, int key_up) {
  std::vector<std::pair<std::string, double>> stages;
  std::istringstream in(log);
  int seen = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("] hotkey deactivated") != std::string::npos) {
      ++seen;
      continue;
    }
    if (seen != key_up) continue;
    if (line.find("] hotkey activated") != std::string::npos) break;
    const auto at = line.find(" at_ms=");
    const auto start = line.find("[INFO] ");
    if (at == std::string::npos || start == std::string::npos) continue;
    stages.emplace_back(line.substr(start + 7, at - start - 7), std::stod(line.substr(at + 7)));
  }
  return stages;
}

int count_of(const std::string& text, const std::string& marker) {
  int count = 0;
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
    ++count;
  return count;
}

struct TargetFigures {
  std::vector<double> torvel;
  std::vector<double> floor;
  std::optional<double> first;  // the first dictation after the start
  std::vector<std::string> stage_order;
  std::map<std::string, std::vector<double>> stages;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::vector<std::string> targets;
  for (int i = 2; i < argc; ++i)
    targets.emplace_back(argv[i]);
  if (targets.empty()) targets = {"mousepad", "chromium"};

  torvel::testing::DictationDesktop desktop;
  if (auto started = desktop.start(true); !started) {
    std::fprintf(stderr, "the desktop did not start: %s\n", started.error().message.c_str());
    return 1;
  }
  insertion::apps::X11Desktop x11;
  auto facilities = x11.open();
  if (!facilities) {
    std::fprintf(stderr, "no X11 desktop: %s\n", facilities.error().message.c_str());
    return 1;
  }
  Probe probe;
  if (!probe.open()) return 1;

  // TORVEL_KEY_UP_PROGRAM names another build of torvel_voice to time (an earlier commit's).
  auto program = [&]() -> Result<ChildProcess> {
    const char* other = std::getenv("TORVEL_KEY_UP_PROGRAM");
    if (other == nullptr || *other == '\0') return torvel::testing::start_voice_program(desktop);
    const auto& folder = desktop.folder();
    ChildProcessOptions options;
    options.program = other;
    options.environment = {{"APPDATA", folder.path().string()},
                           {"XDG_RUNTIME_DIR", folder.file("runtime").string()},
                           {"XDG_DATA_HOME", folder.file("share").string()},
                           {"XDG_CACHE_HOME", folder.file("cache").string()},
                           {"XDG_CONFIG_HOME", folder.file("config").string()}};
    std::filesystem::create_directories(folder.file("runtime"));
    std::filesystem::permissions(folder.file("runtime"), std::filesystem::perms::owner_all);
    return ChildProcess::start(std::move(options));
  }();
  if (!program) {
    std::fprintf(stderr, "torvel_voice did not start: %s\n", program.error().message.c_str());
    return 1;
  }
  auto logged = [&](const std::string& marker) { return count_of(desktop.log(), marker); };
  if (!torvel::testing::wait_for([&] { return logged("desktop runtime hotkey installed") > 0; },
                                 120s)) {
    std::fprintf(stderr, "torvel_voice did not install its hotkey\n%s", desktop.log().c_str());
    return 1;
  }
  std::this_thread::sleep_for(3s);  // the pages finish loading
  // Any model load before the first key-down (none is expected: models load at key-down).
  {
    std::istringstream in(desktop.log());
    for (std::string line; std::getline(in, line);) {
      if (line.find("speech model load") != std::string::npos) std::printf("%s\n", line.c_str());
    }
  }

  std::printf("cores: %u; load before: ", std::thread::hardware_concurrency());
  std::fflush(stdout);
  (void)std::system("cut -d' ' -f1-3 /proc/loadavg");
  int key_ups = 0;
  std::map<std::string, TargetFigures> figures;
  for (const auto& name : targets) {
    const auto spec =
        std::find_if(insertion::apps::app_table().begin(), insertion::apps::app_table().end(),
                     [&](const insertion::apps::AppSpec& s) { return s.name == name; });
    if (spec == insertion::apps::app_table().end()) {
      std::fprintf(stderr, "no target %s\n", name.c_str());
      return 1;
    }
    insertion::apps::RunningApp app(*spec, desktop.folder().file("apps/" + name));
    const auto window = app.wait_for_window(*facilities, std::getenv("DISPLAY"));
    if (window == 0) {
      std::fprintf(stderr, "%s did not show a window %s\n", name.c_str(), app.error().c_str());
      return 1;
    }
    auto& figure = figures[name];
    // The editor's title says modified once per change from saved: it is saved after each paste.
    auto save = [&] {
      if (spec->readback != insertion::apps::Readback::SavedFile) return;
      probe.watch_title(window);
      probe.key(XK_Control_L, true);
      probe.key(XK_s, true);
      probe.key(XK_s, false);
      probe.key(XK_Control_L, false);
      probe.flush();
      (void)probe.next_title_change(5s);
      std::this_thread::sleep_for(300ms);
    };
    for (int run = 0; run < runs; ++run) {
      (void)torvel::testing::activate_window(desktop, window);
      // Torvel: hold the hotkey, speak, release.
      const int started = logged("start dictation ok state=");
      const int stopped = logged("stop dictation ok state=");
      probe.key(XK_Control_L, true);
      probe.key(XK_Super_L, true);
      probe.flush();
      if (!torvel::testing::wait_for([&] { return logged("start dictation ok state=") > started; },
                                     60s)) {
        std::fprintf(stderr, "the dictation did not start\n");
        return 1;
      }
      (void)desktop.speak();
      // The null output hands its monitor the sound in blocks of about two seconds.
      std::this_thread::sleep_for(2500ms);
      probe.watch_title(window);
      const auto key_up = Clock::now();
      probe.key(XK_Super_L, false);
      probe.key(XK_Control_L, false);
      probe.flush();
      const auto arrived = probe.next_title_change(30s);
      ++key_ups;
      (void)torvel::testing::wait_for([&] { return logged("stop dictation ok state=") > stopped; },
                                      60s);
      std::this_thread::sleep_for(500ms);  // the outcome's last lines
      const auto stages = stages_of(desktop.log(), key_ups);
      std::string stage_text;
      for (const auto& [stage, at] : stages) {
        if (std::find(figure.stage_order.begin(), figure.stage_order.end(), stage) ==
            figure.stage_order.end()) {
          figure.stage_order.push_back(stage);
        }
        if (key_ups > 1) figure.stages[stage].push_back(at);
        stage_text += fmt::format(" {}={:.1f}", stage, at);
      }
      std::optional<double> torvel_ms;
      if (arrived) torvel_ms = ms_between(key_up, *arrived);
      if (torvel_ms) {
        if (key_ups == 1) {
          figure.first = torvel_ms;
        } else {
          figure.torvel.push_back(*torvel_ms);
        }
      }
      save();
      // The earlier clipboard comes back after the target's quiet.
      std::this_thread::sleep_for(3s);

      // The floor: the same text on the clipboard and one Ctrl+V, at once.
      (void)torvel::testing::activate_window(desktop, window);
      probe.watch_title(window);
      const auto floor_start = Clock::now();
      (void)facilities->clipboard->set_text(kSpokenText, platform::ClipboardUse::Transient);
      probe.key(XK_Control_L, true);
      probe.key(XK_v, true);
      probe.key(XK_v, false);
      probe.key(XK_Control_L, false);
      probe.flush();
      const auto floor_arrived = probe.next_title_change(10s);
      std::optional<double> floor_ms;
      if (floor_arrived) {
        floor_ms = ms_between(floor_start, *floor_arrived);
        figure.floor.push_back(*floor_ms);
      }
      save();
      std::printf(
          "%s run %d%s: torvel %s ms, floor %s ms; stages (ms from the program's key-up):%s\n",
          name.c_str(), run + 1, key_ups == 1 ? " (first after start)" : "",
          torvel_ms ? fmt::format("{:.1f}", *torvel_ms).c_str() : "none",
          floor_ms ? fmt::format("{:.1f}", *floor_ms).c_str() : "none", stage_text.c_str());
      std::fflush(stdout);
      std::this_thread::sleep_for(1s);
    }
  }

  std::printf("\nmedians (the first dictation after the start apart)\n");
  for (const auto& name : targets) {
    const auto& figure = figures[name];
    const double torvel = median(figure.torvel);
    const double floor = median(figure.floor);
    std::printf(
        "%s: torvel %.1f ms (n=%zu), floor %.1f ms (n=%zu), ratio %.2f, over the floor "
        "%.1f ms%s\n",
        name.c_str(), torvel, figure.torvel.size(), floor, figure.floor.size(),
        floor > 0 ? torvel / floor : 0.0, torvel - floor,
        figure.first ? fmt::format("; first dictation {:.1f} ms", *figure.first).c_str() : "");
    for (const auto& stage : figure.stage_order) {
      auto found = figure.stages.find(stage);
      if (found == figure.stages.end()) continue;
      std::printf("  %-24s at %8.3f ms\n", stage.c_str(), median(found->second));
    }
  }
  std::printf("load after: ");
  std::fflush(stdout);
  (void)std::system("cut -d' ' -f1-3 /proc/loadavg");
  program->kill();
  return 0;
}
