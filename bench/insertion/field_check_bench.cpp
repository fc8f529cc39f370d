// The password check of a dictation's field, timed from its ask to its answer, while another
// dictation's watch keeps reading an editor's long document through the accessibility bus (as a
// post-insertion watch does several times a second); and one read of that document, 2,000 lines
// long. Real GTK windows on a private display: a password entry, and mousepad.
// Runs itself again in a private D-Bus session on a private display, like the desktop tests.
// Usage: torvel_field_check_bench [checks]

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "fixtures/accessible_desktop.h"
#include "fixtures/private_display.h"
#include "insertion/desktop.h"
#include "insertion/desktop_session.h"
#include "insertion/target.h"

namespace {

using namespace torvel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void print(const char* name, std::vector<double> figures) {
  if (figures.empty()) {
    fmt::print("{}: nothing measured\n", name);
    return;
  }
  std::sort(figures.begin(), figures.end());
  const auto at = [&](double share) {
    return figures[std::min(figures.size() - 1, static_cast<std::size_t>(share * figures.size()))];
  };
  fmt::print("{}: {} runs, median {:.2f} ms, p90 {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms\n", name,
             figures.size(), at(0.5), at(0.9), at(0.99), figures.back());
}

// The window of process `pid` once it is shown.
platform::WindowHandle window_of(const insertion::Desktop& desktop, int pid,
                                 std::string_view title) {
  for (int i = 0; i < 600; ++i) {
    const auto front = desktop.windows->active_window();
    if (front != 0 &&
        desktop.windows->window_process_id(front) == static_cast<std::uint32_t>(pid)) {
      auto name = desktop.windows->window_title(front);
      if (name && name->find(title) != std::string::npos) return front;
    }
    std::this_thread::sleep_for(100ms);
  }
  return 0;
}

bool bring_to_front(const insertion::Desktop& desktop, platform::WindowHandle window) {
  for (int i = 0; i < 300; ++i) {
    if (desktop.windows->active_window() == window) return true;
    (void)desktop.windows->activate_window(window);
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto outer = torvel::testing::run_main_in_accessibility_session(argc, argv)) return *outer;
  const int checks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  torvel::testing::PrivateDisplay display;
  if (auto started = display.start({.window_manager = true, .until_process_ends = true});
      !started) {
    fmt::print(stderr, "{}\n", started.error().message);
    return 1;
  }
  setenv("DISPLAY", display.name().c_str(), 1);
  char folder_template[] = "/tmp/torvel-check-bench-XXXXXX";
  const fs::path folder = ::mkdtemp(folder_template);
  {
    std::ofstream document(folder / "letter.txt");
    for (int i = 0; i < 2000; ++i)
      document << fmt::format("Line {} of the letter, a few words long like most of them.\n",
                              i + 1);
  }
  auto made = insertion::current_desktop();
  if (!made) {
    fmt::print(stderr, "{}\n", made.error().message);
    return 1;
  }
  const insertion::Desktop desktop = *made;

  auto editor = torvel::testing::start_on_display(
      display.name(), "mousepad", {(folder / "letter.txt").string()}, folder / "home");
  if (!editor) {
    fmt::print(stderr, "{}\n", editor.error().message);
    return 1;
  }
  const auto editor_window = window_of(desktop, editor->pid(), "letter");
  insertion::EntryWindow secret("", true);
  if (editor_window == 0 || secret.window() == 0) {
    fmt::print(stderr, "the windows never showed\n");
    return 1;
  }
  const auto editor_pid = static_cast<std::uint32_t>(editor->pid());

  // One read of the document, with the editor in front.
  std::vector<double> reads;
  if (bring_to_front(desktop, editor_window)) {
    for (int i = 0; i < 30; ++i) {
      const auto start = Clock::now();
      auto text = desktop.accessibility->focused_text(editor_window, editor_pid);
      if (text && text->text.size() > 100000) reads.push_back(ms_since(start));
      std::this_thread::sleep_for(50ms);
    }
  }
  print("one read of a 2,000-line field", reads);

  // The password entry in front; the watch of the dictation before reads the editor meanwhile.
  if (!bring_to_front(desktop, secret.window())) {
    fmt::print(stderr, "the password entry never came to the front\n");
    return 1;
  }
  std::atomic<bool> stop{false};
  std::atomic<int> watch_reads{0};
  std::thread watch([&] {
    while (!stop) {
      (void)desktop.accessibility->focused_text(editor_window, editor_pid);
      ++watch_reads;
      std::this_thread::sleep_for(20ms);
    }
  });
  std::vector<double> answered;
  int wrong = 0;
  const auto secret_pid = desktop.windows->window_process_id(secret.window());
  for (int i = 0; i < checks; ++i) {
    std::string field;
    const auto start = Clock::now();
    const auto answer = desktop.accessibility->focused_password_field(
        secret.window(), secret_pid, insertion::kPasswordCheckLimit, field);
    answered.push_back(ms_since(start));
    if (answer != platform::PasswordCheck::Password) ++wrong;
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + i % 17));
  }
  stop = true;
  watch.join();
  print("password check while a watch reads the editor", answered);
  fmt::print("checks not answered \"a password field\": {} of {}; watch reads meanwhile: {}\n",
             wrong, checks, watch_reads.load());
  editor->terminate(5s);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
