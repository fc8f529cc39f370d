// Insertion into real applications (a GTK and a Qt editor, xterm, LXTerminal and Chromium) on a
// private display with openbox: each paste's own time (from the paste keys until the insertion
// returns; the earlier clipboard then comes back once the target has been quiet) and, apart
// from it, the target's fetch (from the keys to its first request for the text) and its last
// request. Prints the median and the 90th percentile of each in milliseconds.
//   torvel_desktop_paste_bench [pastes per application] [application ...]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "insertion/desktop_apps.h"  // tests/insertion
#include "insertion/insert_text.h"

namespace {

using namespace torvel;
using namespace std::chrono_literals;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

int run(const insertion::apps::AppSpec& spec, int pastes) {
  testing::PrivateDisplay display;
  if (auto started = display.start({.window_manager = true}); !started) {
    std::fprintf(stderr, "%s\n", started.error().message.c_str());
    return 1;
  }
  setenv("DISPLAY", display.name().c_str(), 1);
  char pattern[] = "/tmp/torvel-paste-bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  insertion::apps::X11Desktop x11;
  auto desktop = x11.open();
  if (!desktop) {
    std::fprintf(stderr, "%s\n", desktop.error().message.c_str());
    return 1;
  }
  std::vector<double> own;
  std::vector<double> fetch;
  std::vector<double> last;
  bool exact = false;
  {
    insertion::apps::RunningApp app(spec, std::filesystem::path(pattern) / "app");
    if (app.wait_for_window(*desktop, display.name()) == 0) {
      std::fprintf(stderr, "%s did not show a window\n", spec.name.c_str());
      return 1;
    }
    const auto target = insertion::capture_foreground_window(*desktop);
    (void)desktop->clipboard->set_text("copied before");
    std::string expected;
    for (int i = 0; i < pastes; ++i) {
      const std::string text = "benchmark paste number " + std::to_string(i) + "\n";
      expected += text;
      auto outcome = insertion::insert_text(*desktop, text, target);
      if (!outcome) {
        std::fprintf(stderr, "%s: %s\n", spec.name.c_str(), outcome.error().message.c_str());
        return 1;
      }
      own.push_back(static_cast<double>(outcome->own_time.count()) / 1000.0);
      fetch.push_back(static_cast<double>(outcome->watch.first_fetch.count()));
      last.push_back(static_cast<double>(outcome->watch.last_request.count()));
    }
    // Every paste arrived, in order.
    exact = app.holds(*desktop, expected);
  }
  std::filesystem::remove_all(pattern);
  std::printf(
      "%-10s pastes=%d own_ms median=%.1f p90=%.1f fetch_ms median=%.1f p90=%.1f "
      "last_request_ms median=%.1f p90=%.1f text_exact=%s\n",
      spec.name.c_str(), pastes, percentile(own, 0.5), percentile(own, 0.9), percentile(fetch, 0.5),
      percentile(fetch, 0.9), percentile(last, 0.5), percentile(last, 0.9), exact ? "yes" : "NO");
  return exact ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int pastes = argc > 1 ? std::atoi(argv[1]) : 30;
  std::vector<std::string> chosen(argv + std::min(argc, 2), argv + argc);
  int failures = 0;
  for (const auto& spec : insertion::apps::app_table()) {
    if (chosen.empty() || std::find(chosen.begin(), chosen.end(), spec.name) != chosen.end()) {
      failures += run(spec, pastes);
    }
  }
  return failures == 0 ? 0 : 1;
}
