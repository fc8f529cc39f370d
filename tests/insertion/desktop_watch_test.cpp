// The post-insertion watch reading a real GTK entry through the accessibility bus. The test runs
// itself again inside a private D-Bus session (dbus-run-session), where the accessibility bus is
// started on demand, so nothing is shared with other tests.

#include <gtest/gtest.h>

#include <thread>

#include "desktop_session.h"
#include "insertion/post_watch.h"

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInnerMarker = "TORVEL_INSERTION_A11Y_SESSION";

TEST(DesktopWatch, LearnsAStableCorrectionReadThroughTheAccessibilityBus) {
  if (std::getenv(kInnerMarker) == nullptr) {
    if (!std::filesystem::exists("/usr/bin/dbus-run-session") ||
        !std::filesystem::exists("/usr/libexec/at-spi-bus-launcher")) {
      GTEST_SKIP() << "needs dbus-run-session and the accessibility bus launcher";
    }
    testing::ProgramOptions options;
    options.args = {"--", "/proc/self/exe"};
    options.args[1] = std::filesystem::read_symlink("/proc/self/exe").string();
    options.args.push_back("--gtest_filter=DesktopWatch.*");
    options.env[kInnerMarker] = "1";
    options.env["NO_AT_BRIDGE"] = "0";
    options.env["DISPLAY"] = std::nullopt;
    auto inner = testing::run_program("/usr/bin/dbus-run-session", options);
    EXPECT_EQ(inner.exit_code, 0) << inner.out << inner.err;
    EXPECT_NE(inner.out.find("[  PASSED  ] 1 test"), std::string::npos) << inner.out;
    return;
  }

  TORVEL_REQUIRE_DISPLAY();
  setenv("NO_AT_BRIDGE", "0", 1);  // the entry window must expose itself
  auto made = current_desktop();
  ASSERT_TRUE(made) << made.error().message;
  const Desktop desktop = *made;

  const std::string inserted = "Hello world.";
  EntryWindow window("Dear Sam, Hello world. Bye");
  ASSERT_NE(window.window(), 0u);
  const InsertionTarget target = capture_foreground_window(desktop);
  ASSERT_EQ(target.hwnd, window.window());

  WatchTimings timings;
  timings.poll_window = 8000ms;
  std::vector<std::pair<std::string, std::string>> learned;
  std::thread watch([&] {
    run_post_insertion_watch(
        desktop, inserted, target, timings,
        [&](std::string_view a, std::string_view b, const std::vector<std::string>&) {
          learned.emplace_back(std::string(a), std::string(b));
        });
  });
  std::this_thread::sleep_for(900ms);
  EXPECT_EQ(window.ask("set Dear Sam, Hello word. Bye"), "set");
  watch.join();

  ASSERT_EQ(learned.size(), 1u);
  EXPECT_EQ(learned[0].first, "Hello world.");
  EXPECT_EQ(learned[0].second, "Hello word.");
}

}  // namespace
}  // namespace torvel::insertion
