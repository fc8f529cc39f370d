// Hotkey to pill: the time from the dictation hotkey's key-down to the overlay pill showing its
// listening state, mapped and painted, in a running torvel_voice on the display named by DISPLAY.
// Keys go through XTest, as a keyboard's would. For each run the pill must be hidden first; the
// program presses Ctrl + Super (the default hold hotkey), notes when the window maps, when the
// pill's first frame is drawn (its fade-in begun) and when it shows the listening pill (the
// accent stands out), then lets go and waits for the pill to hide again.
// Run through bench/app/hotkey_to_pill.sh, which starts the program on a private desktop.
//   torvel_hotkey_to_pill_bench [runs]

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::optional<Window> find_named(Display* display, Window parent, const char* name) {
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* title = nullptr;
    if (XFetchName(display, children[i], &title) && title != nullptr) {
      if (std::strcmp(title, name) == 0) found = children[i];
      XFree(title);
    }
    if (!found) found = find_named(display, children[i], name);
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// The band through the middle of the pill's status row, 340 x 16, when the window is the
// listening pill's size and viewable.
XImage* status_band(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
      attributes.width != 340 || attributes.height != 72) {
    return nullptr;
  }
  return XGetImage(display, window, 0, 28, 340, 16, AllPlanes, ZPixmap);
}

// How many pixels of the band pass `test` (r, g, b).
template <typename Test>
int count_pixels(XImage* band, Test test) {
  int count = 0;
  for (int y = 0; y < band->height; ++y) {
    for (int x = 0; x < band->width; ++x) {
      const unsigned long pixel = XGetPixel(band, x, y);
      if (test(static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
               static_cast<int>(pixel & 0xff))) {
        ++count;
      }
    }
  }
  return count;
}

struct PillLook {
  bool drawn = false;      // anything of the pill drawn: its fade-in has begun
  bool listening = false;  // the listening accent's green stands out
};

// What the window shows. The window is cleared before the page draws, so any lit pixel is the
// pill. The listening state shows in its accent's green (the microphone icon and the signal
// bars), which stands out once the 140 ms fade-in is about a third of the way; a pill of another
// state (the red of a failure, say) has none of it.
PillLook look_of(Display* display, Window window) {
  XImage* band = status_band(display, window);
  if (band == nullptr) return {};
  PillLook look;
  look.drawn = count_pixels(band, [](int r, int g, int b) {
                 return std::max({r, g, b}) >= 4;
               }) >= 20;
  look.listening =
      count_pixels(band, [](int r, int g, int b) { return g > r + 40 && g > b + 20; }) >= 20;
  XDestroyImage(band);
  return look;
}

double ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

template <typename F>
bool wait_for(F&& condition, Clock::duration limit, Clock::duration step = 1ms) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(step);
  }
  return condition();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("no display\n", stderr);
    return 1;
  }
  // GTK creates the pill's X window when it is first shown.
  std::optional<Window> pill;
  auto pill_viewable = [&] {
    if (!pill) pill = find_named(display, DefaultRootWindow(display), "Torvel Overlay");
    return pill && viewable(display, *pill);
  };
  const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode super = XKeysymToKeycode(display, XK_Super_L);
  auto key = [&](KeyCode code, bool down) {
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XFlush(display);
  };

  std::vector<double> mapped;
  std::vector<double> drawn;
  std::vector<double> painted;
  for (int run = 0; run < runs; ++run) {
    // Idle first: the pill hidden for a whole second. A failed dictation may leave its pill up;
    // after 15 s (a notice stays 12 s) the run starts from it (the key-down to mapped time then
    // means nothing).
    const auto idle_by = Clock::now() + 15s;
    auto hidden_since = Clock::now();
    while (Clock::now() < idle_by && Clock::now() - hidden_since < 1s) {
      if (pill_viewable()) hidden_since = Clock::now();
      std::this_thread::sleep_for(20ms);
    }
    const bool from_hidden = Clock::now() - hidden_since >= 1s;
    const auto down = Clock::now();
    key(ctrl, true);
    key(super, true);
    std::optional<Clock::time_point> map_at;
    std::optional<Clock::time_point> drawn_at;
    std::optional<Clock::time_point> paint_at;
    wait_for(
        [&] {
          if (!map_at && pill_viewable()) map_at = Clock::now();
          if (!map_at) return false;
          const PillLook look = look_of(display, *pill);
          if (!drawn_at && (look.drawn || look.listening)) drawn_at = Clock::now();
          if (look.listening) paint_at = Clock::now();
          return paint_at.has_value();
        },
        10s, 500us);
    // Held a moment, as a short word would be, then let go.
    std::this_thread::sleep_for(400ms);
    key(super, false);
    key(ctrl, false);
    if (!map_at || !paint_at) {
      std::fprintf(stderr, "run %d: the pill did not %s within 10 s\n", run + 1,
                   map_at ? "paint" : "map");
      continue;
    }
    painted.push_back(ms(*paint_at - down));
    if (from_hidden) {
      mapped.push_back(ms(*map_at - down));
      drawn.push_back(ms(*drawn_at - down));
      std::printf("run %2d: mapped %6.1f ms, first drawn %6.1f ms, listening shown %6.1f ms\n",
                  run + 1, mapped.back(), drawn.back(), painted.back());
    } else {
      std::printf("run %2d: painted %6.1f ms (from a failure's pill still shown)\n", run + 1,
                  painted.back());
    }
  }
  if (painted.empty()) return 1;
  if (!mapped.empty()) {
    std::printf("key-down to mapped:  median %.1f ms, p90 %.1f ms (%zu runs from hidden)\n",
                percentile(mapped, 0.5), percentile(mapped, 0.9), mapped.size());
  }
  if (!drawn.empty()) {
    std::printf("key-down to first drawn: median %.1f ms, p90 %.1f ms (%zu runs from hidden)\n",
                percentile(drawn, 0.5), percentile(drawn, 0.9), drawn.size());
  }
  std::printf("key-down to painted: median %.1f ms, p90 %.1f ms (goal under 50 ms; %zu runs)\n",
              percentile(painted, 0.5), percentile(painted, 0.9), painted.size());
  XCloseDisplay(display);
  return 0;
}
