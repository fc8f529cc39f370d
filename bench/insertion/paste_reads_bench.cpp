// When a paste really ends, in a GTK entry and in Chromium on a private display with openbox:
// every request for the pasted contents is logged with its time from the paste keys and who made
// it (the target or another client), beside the moment the text shows in the application, the
// moment the insertion returns (the dictation's end) and the moment the earlier clipboard comes
// back. Then a hand paste (Ctrl+V pressed `hand_ms` after the text showed) tells whether it got
// the earlier clipboard or the dictation again, and a row of pastes, each started 100 ms after
// the one before showed its text (or once the one before returned, if later), must all land.
//   torvel_paste_reads_bench [pastes] [hand_ms] [entry|chromium ...]

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "insertion/desktop_apps.h"     // tests/insertion
#include "insertion/desktop_session.h"  // tests/insertion
#include "insertion/insert_text.h"
#include "insertion/paste.h"

// Last: Xlib's macros would clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using namespace torvel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The keys go through here, so their moment is known.
class TimedInput final : public platform::InputSynth {
 public:
  explicit TimedInput(platform::InputSynth& inner) : inner_(inner) {}
  int send_chord(const platform::KeyChord& chord) override {
    keys_at = Clock::now();
    return inner_.send_chord(chord);
  }
  void release_keys() override { inner_.release_keys(); }
  bool last_chord_mapped() override { return inner_.last_chord_mapped(); }
  bool modifiers_down() override { return inner_.modifiers_down(); }
  Clock::time_point keys_at;

 private:
  platform::InputSynth& inner_;
};

struct SeenRequest {
  Clock::time_point at;
  platform::ClipboardRequest request;
};

// Polls the clipboard's request list every 2 ms and notes when each request first showed, and
// when the list started over (the contents changed: the earlier clipboard came back).
class RequestLog {
 public:
  explicit RequestLog(platform::Clipboard& clipboard) : clipboard_(clipboard) {
    thread_ = std::thread([this] {
      std::size_t seen = 0;
      while (!stop_) {
        auto requests = clipboard_.requests();
        const auto now = Clock::now();
        {
          std::lock_guard lock(mutex_);
          if (requests.size() < seen) {
            changes_.push_back(now);
            seen = 0;
          }
          for (std::size_t i = seen; i < requests.size(); ++i)
            seen_.push_back({now, requests[i]});
          seen = requests.size();
        }
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  ~RequestLog() {
    stop_ = true;
    thread_.join();
  }
  // Requests and changes from `from` on.
  std::vector<SeenRequest> requests_since(Clock::time_point from) {
    std::lock_guard lock(mutex_);
    std::vector<SeenRequest> out;
    for (const auto& r : seen_)
      if (r.at >= from) out.push_back(r);
    return out;
  }
  std::optional<Clock::time_point> change_after(Clock::time_point from) {
    std::lock_guard lock(mutex_);
    for (auto at : changes_)
      if (at >= from) return at;
    return std::nullopt;
  }

 private:
  platform::Clipboard& clipboard_;
  std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  std::vector<Clock::time_point> changes_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// What the application shows: the entry's text, or the textarea page's title.
class Shown {
 public:
  virtual ~Shown() = default;
  virtual std::string now() = 0;
  virtual std::string expect(const std::string& text) = 0;
};

class EntryShown final : public Shown {
 public:
  explicit EntryShown(insertion::EntryWindow& entry) : entry_(entry) {}
  std::string now() override { return entry_.ask("text"); }
  std::string expect(const std::string& text) override { return text; }

 private:
  insertion::EntryWindow& entry_;
};

class TitleShown final : public Shown {
 public:
  explicit TitleShown(platform::WindowHandle window) : window_(window) {
    display_ = XOpenDisplay(nullptr);
  }
  ~TitleShown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  std::string now() override {
    if (display_ == nullptr) return {};
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024,
                       False, XInternAtom(display_, "UTF8_STRING", False), &type, &format, &items,
                       &left, &data);
    std::string title(reinterpret_cast<const char*>(data), data != nullptr ? items : 0);
    if (data != nullptr) XFree(data);
    return title.substr(0, title.find(" - "));
  }
  std::string expect(const std::string& text) override {
    std::size_t units = 0;
    const std::string hash = insertion::apps::utf16_fnv(text, units);
    return "n=" + std::to_string(units) + " h=" + hash;
  }

 private:
  Display* display_ = nullptr;
  platform::WindowHandle window_;
};

// Waits until the application shows `want`; its moment, nothing after `limit`.
std::optional<Clock::time_point> wait_shown(Shown& shown, const std::string& want,
                                            std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (shown.now() == want) return Clock::now();
    std::this_thread::sleep_for(3ms);
  }
  return std::nullopt;
}

struct Figures {
  std::vector<double> first_fetch, last_target, shown, returned, restored, late_reads;
  int hand_earlier = 0, hand_dictation = 0, hand_other = 0;
};

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
double highest(const std::vector<double>& values) {
  return values.empty() ? -1 : *std::max_element(values.begin(), values.end());
}

int run(const std::string& name, int pastes, int hand_ms) {
  ::torvel::testing::PrivateDisplay display;
  if (auto started = display.start({.window_manager = true}); !started) {
    std::fprintf(stderr, "%s\n", started.error().message.c_str());
    return 1;
  }
  setenv("DISPLAY", display.name().c_str(), 1);
  char pattern[] = "/tmp/torvel-paste-reads.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  insertion::apps::X11Desktop x11;
  auto opened = x11.open();
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().message.c_str());
    return 1;
  }
  TimedInput input(*x11.input);
  insertion::Desktop desktop = *opened;
  desktop.input = &input;

  std::optional<insertion::EntryWindow> entry;
  std::optional<insertion::apps::RunningApp> browser;
  std::unique_ptr<Shown> shown;
  if (name == "entry") {
    entry.emplace("");
    if (entry->window() == 0) {
      std::fprintf(stderr, "the entry window did not start\n");
      return 1;
    }
    // The window manager may hand it the focus a moment after it showed.
    for (int tries = 0; tries < 100 && desktop.windows->active_window() != entry->window();
         ++tries) {
      (void)desktop.windows->activate_window(entry->window());
      std::this_thread::sleep_for(100ms);
    }
    shown = std::make_unique<EntryShown>(*entry);
  } else {
    insertion::apps::AppSpec spec;
    for (const auto& app : insertion::apps::app_table())
      if (app.name == "chromium") spec = app;
    browser.emplace(spec, std::filesystem::path(pattern) / "app");
    if (browser->wait_for_window(desktop, display.name()) == 0) {
      std::fprintf(stderr, "chromium did not show a window\n");
      return 1;
    }
    shown = std::make_unique<TitleShown>(browser->window());
  }
  const auto target = insertion::capture_foreground_window(desktop);
  const auto identity = insertion::target_identity(desktop, target);
  RequestLog log(*desktop.clipboard);
  Figures figures;
  std::string held;
  int failures = 0;

  // Pastes on a thread of its own while this one watches for the text, which may show before the
  // insertion returns.
  struct Pasted {
    Result<insertion::InsertOutcome> outcome;
    Clock::time_point returned;
    std::optional<Clock::time_point> shown;
  };
  auto paste = [&](const std::string& text) {
    Clock::time_point returned;
    auto call = std::async(std::launch::async, [&] {
      auto outcome = insertion::insert_text(desktop, text, target);
      returned = Clock::now();
      return outcome;
    });
    held += text;
    auto shown_at = wait_shown(*shown, shown->expect(held), 10s);
    auto outcome = call.get();
    return Pasted{std::move(outcome), returned, shown_at};
  };

  std::printf("%s: %d pastes, hand paste %d ms after the text shows\n", name.c_str(), pastes,
              hand_ms);
  for (int i = 0; i < pastes; ++i) {
    const std::string earlier = "earlier" + std::to_string(i);
    if (!insertion::apps::put_clipboard_text(earlier)) return 1;
    std::this_thread::sleep_for(300ms);
    const std::string text = "dictation" + std::to_string(i);
    const auto [outcome, returned, shown_at] = paste(text);
    const auto keys = input.keys_at;
    if (!outcome) {
      std::printf("  paste %d failed: %s\n", i, outcome.error().message.c_str());
      return 1;
    }
    if (!shown_at) {
      std::printf("  paste %d never showed (shows \"%s\", wanted \"%s\")\n", i,
                  shown->now().c_str(), shown->expect(held).c_str());
      return 1;
    }
    // The hand paste.
    std::this_thread::sleep_until(*shown_at + std::chrono::milliseconds(hand_ms));
    const auto hand_at = Clock::now();
    (void)x11.input->send_chord({true, false, "v"});
    std::string outcome_word = "nothing";
    const auto deadline = Clock::now() + 8s;
    while (Clock::now() < deadline) {
      const std::string now = shown->now();
      if (now == shown->expect(held + earlier)) {
        outcome_word = "earlier";
        held += earlier;
        ++figures.hand_earlier;
        break;
      }
      if (now == shown->expect(held + text)) {
        outcome_word = "dictation";
        held += text;
        ++figures.hand_dictation;
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    if (outcome_word == "nothing") ++figures.hand_other;
    // Let the earlier clipboard come back before the next round (the hand paste may have kept it).
    std::this_thread::sleep_for(100ms);
    for (int wait = 0; wait < 150 && !log.change_after(keys); ++wait)
      std::this_thread::sleep_for(100ms);
    const auto restored = log.change_after(keys);

    // The requests of this paste, until the contents changed.
    std::string trace;
    double first_fetch = -1;
    double last_target = -1;
    int fetches = 0;
    double page_read = -1;
    int late = 0;
    for (const auto& seen : log.requests_since(keys)) {
      if (restored && seen.at > *restored) break;
      if (seen.at >= hand_at) break;
      const bool own = seen.request.client.same_as(identity);
      const double at = ms_between(keys, seen.at);
      trace += fmt::format(" {:.0f}:{}{}{}", at, own ? "T" : "o", seen.request.data ? "+" : "",
                           seen.request.target);
      if (!own) continue;
      last_target = at;
      if (seen.request.data && ++fetches == 1) first_fetch = at;
      if (seen.request.data &&
          fetches == insertion::fetches_for_paste(desktop.windows->window_class(target.hwnd))) {
        page_read = at;
      } else if (page_read >= 0) {
        ++late;
      }
    }
    figures.first_fetch.push_back(first_fetch);
    figures.last_target.push_back(last_target);
    figures.shown.push_back(ms_between(keys, *shown_at));
    figures.returned.push_back(ms_between(keys, returned));
    if (restored) figures.restored.push_back(ms_between(keys, *restored));
    figures.late_reads.push_back(late);
    std::printf(
        "  paste %d: shown %.0f returned %.0f restored %s last_target %.0f late_reads %d "
        "hand(+%.0f after shown)=%s\n   requests:%s\n",
        i, ms_between(keys, *shown_at), ms_between(keys, returned),
        restored ? fmt::format("{:.0f}", ms_between(keys, *restored)).c_str() : "never",
        last_target, late, ms_between(*shown_at, hand_at), outcome_word.c_str(), trace.c_str());
  }

  // A row: each paste started 100 ms after the one before showed its text, or once that one
  // returned if later; all must land.
  if (!insertion::apps::put_clipboard_text("earlier row")) return 1;
  std::this_thread::sleep_for(300ms);
  std::vector<double> gaps;
  std::optional<Clock::time_point> previous_shown;
  Clock::time_point previous_returned{};
  for (int i = 0; i < 10; ++i) {
    if (previous_shown) {
      std::this_thread::sleep_until(std::max(*previous_shown + 100ms, previous_returned));
      gaps.push_back(ms_between(*previous_shown, Clock::now()));
    }
    const std::string text = "row" + std::to_string(i);
    auto pasted = paste(text);
    previous_returned = pasted.returned;
    previous_shown = pasted.shown;
    if (!pasted.outcome) {
      std::printf("  row paste %d failed: %s\n", i, pasted.outcome.error().message.c_str());
      return 1;
    }
    if (!previous_shown) {
      std::printf("  row paste %d lost (shows %s)\n", i, shown->now().c_str());
      ++failures;
      break;
    }
  }
  std::printf(
      "%s summary: keys to first fetch median %.0f ms; to the target's last request median %.0f "
      "max %.0f; text shown median %.0f max %.0f; insertion returned median %.0f max %.0f; "
      "earlier clipboard back median %.0f max %.0f; target reads after the paste's last needed "
      "fetch max %.0f\n",
      name.c_str(), median(figures.first_fetch), median(figures.last_target),
      highest(figures.last_target), median(figures.shown), highest(figures.shown),
      median(figures.returned), highest(figures.returned), median(figures.restored),
      highest(figures.restored), highest(figures.late_reads));
  std::printf(
      "%s hand paste %d ms after the text showed: earlier %d, dictation again %d, other %d\n",
      name.c_str(), hand_ms, figures.hand_earlier, figures.hand_dictation, figures.hand_other);
  std::printf(
      "%s row of 10, next paste started after the text showed: median %.0f ms max %.0f; "
      "all landed: %s\n",
      name.c_str(), median(gaps), highest(gaps), failures == 0 ? "yes" : "NO");
  std::filesystem::remove_all(pattern);
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  const int pastes = argc > 1 ? std::atoi(argv[1]) : 10;
  const int hand_ms = argc > 2 ? std::atoi(argv[2]) : 1500;
  std::vector<std::string> chosen(argv + std::min(argc, 3), argv + argc);
  if (chosen.empty()) chosen = {"entry", "chromium"};
  int failures = 0;
  for (const auto& name : chosen)
    failures += run(name, pastes, hand_ms);
  return failures == 0 ? 0 : 1;
}
