// Hotkey to pill: the time from the dictation hotkey's key-down to the screen showing the listening
// pill, in a running torvel_voice on the display named by DISPLAY, and whether anything else showed
// at the pill's place on the way. Keys go through XTest, as a keyboard's would.
//
// The first press after the program's start is timed on its own (it must count like any other).
// Then each round presses the default hold hotkey (Ctrl + Super) twice:
//   - from hidden: the pill hidden for a whole second before;
//   - from a card: while the card the released dictation left is up (the bench's placeholder model
//     makes every transcription fail, so a failure card follows each release).
// Every press films the listening pill's whole region (its window's rectangle, 340 x 72) as fast
// as the screen can be read, from just before the key-down until the key is let go. The last
// frame is the listening pill as it settled; the press is timed to the first frame that shows it.
// A frame counts as faulty when more than a few of its pixels show neither the region before the
// key-down nor the settled pill, nor lie between the two (a black box, the notice's button, an
// earlier state elsewhere). The first faulty frame of each kind of press is saved as PNG files
// (frame, before, after) in the folder named by the second argument.
// Run through bench/app/hotkey_to_pill.sh, which starts the program on a private desktop.
//   torvel_hotkey_to_pill_bench [rounds] [frames folder]

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPillWidth = 340;
constexpr int kPillHeight = 72;
// Two pixels differ when their channels differ by more than this in sum.
constexpr int kPixelTolerance = 40;
// A frame shows a picture when no more than this many of its pixels differ from it (glyph edges).
constexpr int kStrayPixels = 60;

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

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Where a shown window lies on the screen: mapped, on the screen and not cut to nothing.
std::optional<Rect> shown_at(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  Rect shown{0, 0, attributes.width, attributes.height};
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

int channel(std::uint32_t pixel, int shift) {
  return static_cast<int>((pixel >> shift) & 0xff);
}

struct Picture {
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row
  bool operator==(const Picture&) const = default;
};

std::optional<Picture> grab(Display* display, const Rect& region) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), region.x, region.y,
                            static_cast<unsigned>(region.width),
                            static_cast<unsigned>(region.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  Picture picture;
  picture.pixels.reserve(static_cast<std::size_t>(region.width) * region.height);
  for (int y = 0; y < region.height; ++y) {
    for (int x = 0; x < region.width; ++x) {
      picture.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff);
    }
  }
  XDestroyImage(image);
  return picture;
}

int difference(std::uint32_t a, std::uint32_t b) {
  int sum = 0;
  for (int shift : {16, 8, 0})
    sum += std::abs(channel(a, shift) - channel(b, shift));
  return sum;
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

// The listening accent's green: the signal bars move with the sound, so a pixel where either
// picture shows it decides nothing (the bars stand in the pill's middle; a box of another colour
// has none of it).
bool accent(std::uint32_t pixel) {
  const int r = channel(pixel, 16);
  const int g = channel(pixel, 8);
  const int b = channel(pixel, 0);
  return g > r + 40 && g > b + 20;
}

int differing_pixels(const Picture& frame, const Picture& want) {
  int count = 0;
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
    if (accent(frame.pixels[i]) || accent(want.pixels[i])) continue;
    if (difference(frame.pixels[i], want.pixels[i]) > kPixelTolerance) ++count;
  }
  return count;
}

int faulty_pixels(const Picture& frame, const Picture& before, const Picture& after) {
  int count = 0;
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
    if (accent(frame.pixels[i]) || accent(after.pixels[i])) continue;
    if (outside_between(frame.pixels[i], before.pixels[i], after.pixels[i]) > kPixelTolerance) {
      ++count;
    }
  }
  return count;
}

void save_png(const Picture& picture, const Rect& region, const std::string& file) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, region.width, region.height);
  auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < region.height; ++y) {
    std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride,
                picture.pixels.data() + static_cast<std::size_t>(y) * region.width,
                static_cast<std::size_t>(region.width) * 4);
  }
  cairo_surface_mark_dirty(surface);
  cairo_surface_write_to_png(surface, file.c_str());
  cairo_surface_destroy(surface);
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

struct Frame {
  Clock::duration at{};  // since the key-down
  Picture picture;
};

// One press, filmed: what the region showed before the key-down and every new picture after it,
// until the key was let go.
struct Press {
  Picture before;
  std::vector<Frame> frames;
};

// What a press showed, judged against the settled pill (its last frame).
struct Verdict {
  std::optional<double> listening_ms;  // the first frame showing the settled pill
  std::optional<double> changed_ms;    // the first frame differing from the region before
  std::optional<std::size_t> faulty;   // the first frame of neither
  int faulty_count = 0;
};

Verdict judge(const Press& press) {
  Verdict verdict;
  if (press.frames.empty()) return verdict;
  const Picture& after = press.frames.back().picture;
  for (std::size_t i = 0; i < press.frames.size(); ++i) {
    const Frame& frame = press.frames[i];
    if (!verdict.changed_ms && differing_pixels(frame.picture, press.before) > kStrayPixels) {
      verdict.changed_ms = ms(frame.at);
    }
    if (!verdict.listening_ms && differing_pixels(frame.picture, after) <= kStrayPixels) {
      verdict.listening_ms = ms(frame.at);
    }
    const int faults = faulty_pixels(frame.picture, press.before, after);
    if (faults > kStrayPixels) {
      if (!verdict.faulty) verdict.faulty = i;
      verdict.faulty_count = std::max(verdict.faulty_count, faults);
    }
  }
  return verdict;
}

class Probe {
 public:
  Probe(Display* display, std::string frames_folder)
      : display_(display), frames_folder_(std::move(frames_folder)) {
    ctrl_ = XKeysymToKeycode(display_, XK_Control_L);
    super_ = XKeysymToKeycode(display_, XK_Super_L);
  }

  void key(bool down) {
    if (down) {
      XTestFakeKeyEvent(display_, ctrl_, True, CurrentTime);
      XTestFakeKeyEvent(display_, super_, True, CurrentTime);
    } else {
      XTestFakeKeyEvent(display_, super_, False, CurrentTime);
      XTestFakeKeyEvent(display_, ctrl_, False, CurrentTime);
    }
    XFlush(display_);
  }

  std::optional<Rect> pill_shown() {
    if (!pill_) pill_ = find_named(display_, DefaultRootWindow(display_), "Torvel Overlay");
    if (!pill_) return std::nullopt;
    return shown_at(display_, *pill_);
  }

  // The first press after the start: the time until the window shows at the listening pill's
  // size and stays so (its place is then the region every later press films), or nothing.
  std::optional<double> first_press() {
    const auto down = Clock::now();
    key(true);
    std::optional<Rect> shown;
    const bool ok = wait_for(
        [&] {
          shown = pill_shown();
          return shown && shown->width == kPillWidth && shown->height == kPillHeight;
        },
        10s, 500us);
    const double took = ms(Clock::now() - down);
    std::this_thread::sleep_for(400ms);
    if (ok) region_ = *pill_shown();
    key(false);
    if (!ok || !region_ || region_->width != kPillWidth) return std::nullopt;
    return took;
  }

  bool hidden_for(Clock::duration quiet, Clock::duration limit) {
    const auto give_up = Clock::now() + limit;
    auto hidden_since = Clock::now();
    while (Clock::now() < give_up) {
      if (pill_shown()) hidden_since = Clock::now();
      if (Clock::now() - hidden_since >= quiet) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // A card up: the window shown at another size than the listening pill's, for a moment.
  bool card_up(Clock::duration limit) {
    const auto give_up = Clock::now() + limit;
    while (Clock::now() < give_up) {
      const auto shown = pill_shown();
      if (shown && (shown->width != kPillWidth || shown->height != kPillHeight)) {
        std::this_thread::sleep_for(300ms);  // the card settled, well before it hides
        const auto still = pill_shown();
        return still && (still->width != kPillWidth || still->height != kPillHeight);
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Presses, films the region until the key has been held `hold`, and lets go.
  std::optional<Press> filmed_press(Clock::duration hold) {
    Press press;
    auto before = grab(display_, *region_);
    if (!before) return std::nullopt;
    press.before = std::move(*before);
    const auto down = Clock::now();
    key(true);
    while (Clock::now() - down < hold) {
      auto picture = grab(display_, *region_);
      if (!picture) continue;
      const Picture& last = press.frames.empty() ? press.before : press.frames.back().picture;
      if (!(*picture == last)) press.frames.push_back({Clock::now() - down, std::move(*picture)});
      std::this_thread::sleep_for(200us);
    }
    key(false);
    return press;
  }

  void record(const std::string& kind, int round, const Press& press) {
    const Verdict verdict = judge(press);
    Figures& figures = figures_[kind];
    ++figures.presses;
    if (verdict.listening_ms) figures.listening.push_back(*verdict.listening_ms);
    if (verdict.changed_ms) figures.changed.push_back(*verdict.changed_ms);
    std::printf("round %2d, from %-6s: listening shown %6.1f ms, first change %6.1f ms%s\n", round,
                kind.c_str(), verdict.listening_ms.value_or(-1), verdict.changed_ms.value_or(-1),
                verdict.faulty ? (", a faulty frame at " +
                                  std::to_string(ms(press.frames[*verdict.faulty].at)) + " ms (" +
                                  std::to_string(verdict.faulty_count) + " pixels)")
                                     .c_str()
                               : "");
    if (!verdict.faulty) return;
    ++figures.faulty;
    if (figures.saved || frames_folder_.empty()) return;
    figures.saved = true;
    const Frame& frame = press.frames[*verdict.faulty];
    const std::string stem = frames_folder_ + "/pill-from-" + kind + "-round" +
                             std::to_string(round) + "-" +
                             std::to_string(static_cast<int>(ms(frame.at))) + "ms";
    save_png(frame.picture, *region_, stem + "-frame.png");
    save_png(press.before, *region_, stem + "-before.png");
    save_png(press.frames.back().picture, *region_, stem + "-after.png");
    std::printf("  saved %s-{frame,before,after}.png\n", stem.c_str());
  }

  void report() const {
    for (const auto& [kind, figures] : figures_) {
      if (figures.listening.empty()) {
        std::printf("from %s: the pill never showed (%d presses)\n", kind.c_str(), figures.presses);
        continue;
      }
      std::printf(
          "from %s: key-down to the listening pill median %.1f ms, p90 %.1f ms; first change "
          "median %.1f ms; presses with a faulty frame %d of %d (goal: p90 under 50 ms, none "
          "faulty)\n",
          kind.c_str(), percentile(figures.listening, 0.5), percentile(figures.listening, 0.9),
          figures.changed.empty() ? -1.0 : percentile(figures.changed, 0.5), figures.faulty,
          figures.presses);
    }
  }

 private:
  struct Figures {
    int presses = 0;
    int faulty = 0;
    bool saved = false;
    std::vector<double> listening;
    std::vector<double> changed;
  };

  Display* display_;
  std::string frames_folder_;
  KeyCode ctrl_ = 0;
  KeyCode super_ = 0;
  std::optional<Window> pill_;
  std::optional<Rect> region_;
  std::map<std::string, Figures> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::string frames_folder = argc > 2 ? argv[2] : "";
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("no display\n", stderr);
    return 1;
  }
  // A desktop of a colour no window of the program draws: a window cut away shows it, and a
  // window drawn black does not pass for it.
  XSetWindowBackground(display, DefaultRootWindow(display), 0xc8d0b8);
  XClearWindow(display, DefaultRootWindow(display));
  XSync(display, False);
  Probe probe(display, frames_folder);
  if (auto first = probe.first_press()) {
    std::printf("first press after the start: the pill shown after %.1f ms\n", *first);
  } else {
    std::printf("first press after the start: no listening pill within 10 s\n");
    // The next press finds the place all the same.
    if (!probe.hidden_for(1s, 20s) || !probe.first_press()) {
      std::fputs("the pill never showed\n", stderr);
      return 1;
    }
  }
  constexpr auto kHold = 600ms;
  for (int round = 1; round <= rounds; ++round) {
    // A failed dictation leaves its card up for a while; a round starts once it is gone, or from
    // the card when it stays.
    if (probe.hidden_for(1s, 15s)) {
      if (auto press = probe.filmed_press(kHold)) probe.record("hidden", round, *press);
    }
    if (!probe.card_up(10s)) {
      std::fprintf(stderr, "round %d: no card followed the dictation\n", round);
      continue;
    }
    if (auto press = probe.filmed_press(kHold)) probe.record("card", round, *press);
  }
  probe.report();
  XCloseDisplay(display);
  return 0;
}
