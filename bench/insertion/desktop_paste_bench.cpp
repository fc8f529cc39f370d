// Insertion into real applications: for a GTK editor (mousepad) and a terminal (xterm) on a
// private display with openbox, each paste's own time (from the paste keys to the restored
// clipboard) and, apart from it, the target's fetch (from the keys to its first request for the
// text). Prints the median and the 90th percentile of each in milliseconds.
//   torvel_desktop_paste_bench [pastes per application]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
  {
    insertion::apps::RunningApp app(spec, std::filesystem::path(pattern) / "app");
    if (app.wait_for_window(*desktop, display.name()) == 0) {
      std::fprintf(stderr, "%s did not show a window\n", spec.name.c_str());
      return 1;
    }
    const auto target = insertion::capture_foreground_window(*desktop);
    (void)desktop->clipboard->set_text("copied before");
    for (int i = 0; i < pastes; ++i) {
      auto outcome = insertion::insert_text(
          *desktop, "benchmark paste number " + std::to_string(i) + "\n", target);
      if (!outcome) {
        std::fprintf(stderr, "%s: %s\n", spec.name.c_str(), outcome.error().message.c_str());
        return 1;
      }
      own.push_back(static_cast<double>(outcome->keys_to_restore.count()) / 1000.0);
      fetch.push_back(static_cast<double>(outcome->watch.first_fetch.count()));
    }
  }
  std::filesystem::remove_all(pattern);
  std::printf("%-10s pastes=%d own_ms median=%.1f p90=%.1f fetch_ms median=%.1f p90=%.1f\n",
              spec.name.c_str(), pastes, percentile(own, 0.5), percentile(own, 0.9),
              percentile(fetch, 0.5), percentile(fetch, 0.9));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int pastes = argc > 1 ? std::atoi(argv[1]) : 30;
  int failures = 0;
  for (const auto& spec : insertion::apps::app_table()) {
    if (spec.name == "mousepad" || spec.name == "xterm") failures += run(spec, pastes);
  }
  return failures == 0 ? 0 : 1;
}
