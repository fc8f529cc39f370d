// The password check of a dictation's field (the focused field's role asked of the accessibility
// bus, as every dictation asks it before it records), timed from its ask to its answer, in each
// toolkit's own window: GTK 3, GTK 4, Qt 5, a WebKitGTK page, Chromium and Firefox ESR, with the
// focus in the password field and then in the ordinary one. Prints the median and p99 per toolkit
// and field, and how the answers fell. One private display and accessibility bus; the windows one
// after another.
// Usage: torvel_toolkit_password_check_bench [checks] [toolkit ...]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "fixtures/accessible_desktop.h"
#include "fixtures/private_display.h"
#include "fixtures/toolkit_windows.h"
#include "insertion/desktop.h"
#include "insertion/target.h"

namespace {

using namespace torvel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* answer_name(platform::PasswordCheck answer) {
  switch (answer) {
    case platform::PasswordCheck::NotPassword:
      return "not a password";
    case platform::PasswordCheck::Password:
      return "password";
    case platform::PasswordCheck::NotExposed:
      return "not exposed";
    case platform::PasswordCheck::NoAnswer:
      return "no answer";
  }
  return "?";
}

// Times `checks` checks of the focused field of the window in front, once it answers `settled`
// (or after 20 s without it).
void measure(const insertion::Desktop& desktop, const std::string& name, int checks,
             platform::PasswordCheck settled) {
  const auto deadline = Clock::now() + 20s;
  platform::WindowHandle window = 0;
  std::uint32_t pid = 0;
  for (;;) {
    const auto front = insertion::capture_window_in_front(desktop);
    window = front.hwnd;
    pid = front.process_id;
    std::string field;
    if (window != 0 && desktop.accessibility->focused_password_field(
                           window, pid, insertion::kPasswordCheckLimit, field) == settled) {
      break;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(100ms);
  }
  std::vector<double> figures;
  std::map<std::string, int> answers;
  for (int i = 0; i < checks; ++i) {
    std::string field;
    const auto start = Clock::now();
    const auto answer = desktop.accessibility->focused_password_field(
        window, pid, insertion::kPasswordCheckLimit, field);
    figures.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ++answers[answer_name(answer)];
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + i % 17));
  }
  std::sort(figures.begin(), figures.end());
  const auto at = [&](double share) {
    return figures[std::min(figures.size() - 1, static_cast<std::size_t>(share * figures.size()))];
  };
  std::string tally;
  for (const auto& [answer, count] : answers)
    tally += fmt::format("{}{} {}", tally.empty() ? "" : ", ", count, answer);
  fmt::print("{}: {} checks, median {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms; answers: {}\n", name,
             figures.size(), at(0.5), at(0.99), figures.back(), tally);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto outer = torvel::testing::run_main_in_accessibility_session(argc, argv)) return *outer;
  const int checks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  std::vector<std::string> wanted(argv + std::min(argc, 2), argv + argc);
  // The bridge on, as on a user's desktop.
  unsetenv("NO_AT_BRIDGE");
  torvel::testing::PrivateDisplay display;
  if (auto started = display.start({.window_manager = true, .until_process_ends = true});
      !started) {
    fmt::print(stderr, "{}\n", started.error().message);
    return 1;
  }
  setenv("DISPLAY", display.name().c_str(), 1);
  char folder_template[] = "/tmp/torvel-toolkit-check-XXXXXX";
  const fs::path folder = ::mkdtemp(folder_template);
  auto made = insertion::current_desktop();
  if (!made) {
    fmt::print(stderr, "{}\n", made.error().message);
    return 1;
  }
  const insertion::Desktop desktop = *made;
  fmt::print("cores: {}\n", std::thread::hardware_concurrency());
  for (const auto& toolkit : torvel::testing::toolkit_table()) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), toolkit.name) == wanted.end())
      continue;
    torvel::testing::ToolkitWindow window(toolkit, folder);
    if (!window.error().empty()) {
      fmt::print("{}: {}\n", toolkit.name, window.error());
      continue;
    }
    if (window.ask("focus password") == "focused") {
      measure(desktop, toolkit.name + " password field", checks, platform::PasswordCheck::Password);
    }
    if (window.ask("focus plain") == "focused") {
      measure(desktop, toolkit.name + " ordinary field", checks,
              platform::PasswordCheck::NotPassword);
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
