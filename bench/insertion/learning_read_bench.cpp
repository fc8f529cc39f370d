// Learning's read of the target's text on a very long Chromium page: a text area below 1,500
// paragraphs, read the way the post-insertion watch reads it, through the accessibility bus.
// Prints the first read (which searches the page: Torvel starts listening for focus events after
// the field took the focus), then
// the median, 90th percentile and slowest of the following reads, and the same for a text area
// that itself holds 1,500 paragraphs (read plus finding the inserted text in it).
// Runs itself again in a private D-Bus session on a private display, like the desktop tests.
// Usage: torvel_learning_read_bench [reads]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/file_io.h"
#include "fixtures/accessible_desktop.h"
#include "fixtures/private_display.h"
#include "insertion/post_watch.h"

namespace {

using namespace torvel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double first = 0;
  std::vector<double> reads;
};

void print(const char* name, Figures figures) {
  auto& reads = figures.reads;
  std::sort(reads.begin(), reads.end());
  if (reads.empty()) {
    fmt::print("{}: no reads\n", name);
    return;
  }
  fmt::print(
      "{}: first read {:.1f} ms; next {} reads median {:.2f} ms, p90 {:.2f} ms, max {:.2f} ms\n",
      name, figures.first, reads.size(), reads[reads.size() / 2], reads[reads.size() * 9 / 10],
      reads.back());
}

// Starts Chromium on the page and times reads of its focused field; `extra` runs after each read
// (the search for the inserted text) and is timed with it.
std::optional<Figures> measure(const testing::PrivateDisplay& display, const fs::path& folder,
                               const std::string& page_text, std::string_view expected_start,
                               int reads, const std::string& inserted) {
  std::error_code made_folder;
  fs::create_directories(folder, made_folder);
  const fs::path page = folder / "page.html";
  if (auto written = write_file_atomically(page, page_text); !written) {
    fmt::print(stderr, "{}\n", written.error().message);
    return std::nullopt;
  }
  auto browser = testing::start_chromium(display.name(), page, folder / "profile");
  if (!browser) {
    fmt::print(stderr, "{}\n", browser.error().message);
    return std::nullopt;
  }
  // The browser's window in front, found without the accessibility bus; then a few seconds for
  // the page to load and focus its field before Torvel's first look at it.
  auto windows = platform::make_x11_window_system();
  if (!windows) return std::nullopt;
  std::optional<insertion::InsertionTarget> target;
  for (int i = 0; i < 600 && !target; ++i) {
    const auto front = (*windows)->active_window();
    if (front != 0 &&
        (*windows)->window_process_id(front) == static_cast<std::uint32_t>(browser->pid())) {
      target = insertion::InsertionTarget{};
      target->hwnd = front;
      target->process_id = static_cast<std::uint32_t>(browser->pid());
    }
    if (!target) std::this_thread::sleep_for(100ms);
  }
  if (!target) {
    fmt::print(stderr, "the browser's window never came to the front\n");
    return std::nullopt;
  }
  std::this_thread::sleep_for(5s);
  auto made = insertion::current_desktop();
  if (!made) return std::nullopt;
  const insertion::Desktop desktop = *made;
  Figures figures;
  bool first = true;
  for (int i = 0; i < 600; ++i) {
    const auto start = Clock::now();
    auto text = insertion::read_target_text(desktop, target->hwnd, target->process_id);
    const bool ok = text && text->starts_with(expected_start) &&
                    !insertion::find_inserted_text_spans(*text, inserted).empty();
    const double took = ms_since(start);
    if (!ok) {
      std::this_thread::sleep_for(100ms);  // the page is still loading
      continue;
    }
    if (first) {
      figures.first = took;
      first = false;
    } else {
      figures.reads.push_back(took);
      if (static_cast<int>(figures.reads.size()) >= reads) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  browser->terminate(5s);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto outer = testing::run_main_in_accessibility_session(argc, argv)) return *outer;
  const int reads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  testing::PrivateDisplay display;
  if (auto started = display.start({.window_manager = true, .until_process_ends = true});
      !started) {
    fmt::print(stderr, "{}\n", started.error().message);
    return 1;
  }
  setenv("DISPLAY", display.name().c_str(), 1);
  char folder_template[] = "/tmp/torvel-learning-bench-XXXXXX";
  const fs::path folder = ::mkdtemp(folder_template);

  const std::string inserted = "Hello world.";
  // Chromium is started before Torvel's first read: the first read finds the field by searching
  // the page, the later ones follow the focus.
  auto below = measure(display, folder / "below",
                       testing::page_with_text_area(1500, "Dear Sam, Hello world. Bye"), "Dear Sam",
                       reads, inserted);
  if (below) print("text area below 1,500 paragraphs", *below);

  std::string long_text;
  for (int i = 0; i < 1500; ++i)
    long_text +=
        fmt::format("Paragraph {} of the letter, a few words long like most of them.\n\n", i + 1);
  long_text += "Dear Sam, Hello world. Bye";
  auto inside = measure(display, folder / "inside", testing::page_with_text_area(0, long_text),
                        "Paragraph 1 ", reads, inserted);
  if (inside) print("text area holding 1,500 paragraphs (read and search)", *inside);

  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return below && inside ? 0 : 1;
}
