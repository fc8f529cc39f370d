// Hotkey to pill: the time from the dictation hotkey's key-down to the overlay pill showing its
// listening state, shown and painted, in a running torvel_voice on the display named by DISPLAY.
// Keys go through XTest, as a keyboard's would. For each run the pill must be hidden first; the
// program presses Ctrl + Super (the default hold hotkey), notes when the window shows on the
// screen, when the pill's first frame is seen (its fade-in begun) and when the screen shows the
// listening pill (the accent stands out), then lets go and waits for the pill to hide again.
// A hidden pill may be unmapped or stay mapped cut to nothing out of sight: either way it is
// not shown, and what counts is what the screen shows where the pill appears.
// Run through bench/app/hotkey_to_pill.sh, which starts the program on a private desktop.
//   torvel_hotkey_to_pill_bench [runs]

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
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

// Where a shown window lies on the screen: mapped, on the screen and not cut to nothing.
struct Shown {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

std::optional<Shown> shown_at(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  Shown shown{0, 0, attributes.width, attributes.height};
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &shown.x, &shown.y,
                        &child);
  const int screen_width = DisplayWidth(display, DefaultScreen(display));
  const int screen_height = DisplayHeight(display, DefaultScreen(display));
  if (shown.x >= screen_width || shown.y >= screen_height || shown.x + shown.width <= 0 ||
      shown.y + shown.height <= 0) {
    return std::nullopt;
  }
  int count = 0;
  int ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
  if (rectangles != nullptr) XFree(rectangles);
  if (count == 0) return std::nullopt;
  return shown;
}

// The whole screen as it shows now.
XImage* screen_image(Display* display) {
  return XGetImage(display, DefaultRootWindow(display), 0, 0,
                   DisplayWidth(display, DefaultScreen(display)),
                   DisplayHeight(display, DefaultScreen(display)), AllPlanes, ZPixmap);
}

int channel(unsigned long pixel, int shift) {
  return static_cast<int>((pixel >> shift) & 0xff);
}

struct PillLook {
  bool drawn = false;      // anything of the pill drawn: its fade-in has begun
  bool listening = false;  // the listening accent's green stands out
};

// What the screen shows in the band through the middle of the listening pill's status row
// (340 x 16), against what the screen showed there before the key-down (`before`). Any change is
// the pill being drawn. The listening state shows in its accent's green (the microphone icon and
// the signal bars), which stands out once the 140 ms fade-in is about a third of the way; a pill
// of another state (the red of a failure, say) has none of it. Nothing while the window is not
// shown at the listening pill's size.
PillLook look_of(Display* display, Window window, XImage* before) {
  const auto shown = shown_at(display, window);
  if (!shown || shown->width != 340 || shown->height != 72) return {};
  if (shown->x < 0 || shown->y < 0 || shown->x + 340 > before->width ||
      shown->y + 44 > before->height) {
    return {};
  }
  XImage* band = XGetImage(display, DefaultRootWindow(display), shown->x, shown->y + 28, 340, 16,
                           AllPlanes, ZPixmap);
  if (band == nullptr) return {};
  int changed = 0;
  int green = 0;
  for (int y = 0; y < band->height; ++y) {
    for (int x = 0; x < band->width; ++x) {
      const unsigned long pixel = XGetPixel(band, x, y);
      const unsigned long old = XGetPixel(before, shown->x + x, shown->y + 28 + y);
      const int r = channel(pixel, 16);
      const int g = channel(pixel, 8);
      const int b = channel(pixel, 0);
      if (std::abs(r - channel(old, 16)) + std::abs(g - channel(old, 8)) +
              std::abs(b - channel(old, 0)) >=
          12) {
        ++changed;
      }
      if (g > r + 40 && g > b + 20) ++green;
    }
  }
  XDestroyImage(band);
  return {changed >= 20, green >= 20};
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
  // The pill's X window may come only with its first showing.
  std::optional<Window> pill;
  auto pill_shown = [&] {
    if (!pill) pill = find_named(display, DefaultRootWindow(display), "Torvel Overlay");
    return pill && shown_at(display, *pill).has_value();
  };
  const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode super = XKeysymToKeycode(display, XK_Super_L);
  auto key = [&](KeyCode code, bool down) {
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XFlush(display);
  };

  std::vector<double> shown;
  std::vector<double> drawn;
  std::vector<double> painted;
  for (int run = 0; run < runs; ++run) {
    // Idle first: the pill hidden for a whole second. A failed dictation may leave its pill up;
    // after 15 s (a notice stays 12 s) the run starts from it (the key-down to shown time then
    // means nothing).
    const auto idle_by = Clock::now() + 15s;
    auto hidden_since = Clock::now();
    while (Clock::now() < idle_by && Clock::now() - hidden_since < 1s) {
      if (pill_shown()) hidden_since = Clock::now();
      std::this_thread::sleep_for(20ms);
    }
    const bool from_hidden = Clock::now() - hidden_since >= 1s;
    XImage* before = screen_image(display);
    if (before == nullptr) {
      std::fputs("the screen could not be read\n", stderr);
      return 1;
    }
    const auto down = Clock::now();
    key(ctrl, true);
    key(super, true);
    std::optional<Clock::time_point> shown_at_time;
    std::optional<Clock::time_point> drawn_at;
    std::optional<Clock::time_point> paint_at;
    wait_for(
        [&] {
          if (!shown_at_time && pill_shown()) shown_at_time = Clock::now();
          if (!shown_at_time) return false;
          const PillLook look = look_of(display, *pill, before);
          if (!drawn_at && (look.drawn || look.listening)) drawn_at = Clock::now();
          if (look.listening) paint_at = Clock::now();
          return paint_at.has_value();
        },
        10s, 500us);
    // Held a moment, as a short word would be, then let go.
    std::this_thread::sleep_for(400ms);
    key(super, false);
    key(ctrl, false);
    XDestroyImage(before);
    if (!shown_at_time || !paint_at) {
      std::fprintf(stderr, "run %d: the pill did not %s within 10 s\n", run + 1,
                   shown_at_time ? "paint" : "show");
      continue;
    }
    painted.push_back(ms(*paint_at - down));
    if (from_hidden) {
      shown.push_back(ms(*shown_at_time - down));
      drawn.push_back(ms(*drawn_at - down));
      std::printf("run %2d: shown %6.1f ms, first drawn %6.1f ms, listening shown %6.1f ms\n",
                  run + 1, shown.back(), drawn.back(), painted.back());
    } else {
      std::printf("run %2d: painted %6.1f ms (from a failure's pill still shown)\n", run + 1,
                  painted.back());
    }
  }
  if (painted.empty()) return 1;
  if (!shown.empty()) {
    std::printf("key-down to shown:  median %.1f ms, p90 %.1f ms (%zu runs from hidden)\n",
                percentile(shown, 0.5), percentile(shown, 0.9), shown.size());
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
