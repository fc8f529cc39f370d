// Typing a password into a real GTK password entry on the test display: the keys stop as soon
// as another window takes the focus, and no character stays in the keyboard map when the typing
// program is killed (the next start gives back what the record names).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "desktop_session.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_data_folder.h"
#include "insertion/insert_text.h"
#include "platform/lent_key_record.h"

// Last: Xlib's macros would clash with names in the headers above.
#include <X11/Xlib.h>

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kDevtool = fs::path(TORVEL_TEST_BUILD_DIR) / "tools/devtool/torvel_devtool";

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Sets the keyboard layout of the test display, and puts the US one back at the end.
class Layout {
 public:
  explicit Layout(const std::string& name) { ok_ = set(name); }
  ~Layout() { (void)set("us"); }
  bool ok() const { return ok_; }

 private:
  static bool set(const std::string& name) {
    return testing::run_on_display(std::getenv("DISPLAY"), "setxkbmap", {name}).has_value();
  }
  bool ok_ = false;
};

// The characters of `text` (ASCII) that some key code of the display's keyboard map gives, as
// any X client reads the map.
std::set<char> bound_characters(const std::string& text) {
  std::set<char> bound;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return {'?'};
  int min_code = 0;
  int max_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  int per_code = 0;
  KeySym* map =
      XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  for (int i = 0; map != nullptr && i < (max_code - min_code + 1) * per_code; ++i) {
    for (char c : text) {
      if (map[i] == static_cast<KeySym>(static_cast<unsigned char>(c))) bound.insert(c);
    }
  }
  if (map != nullptr) XFree(map);
  XCloseDisplay(d);
  return bound;
}

TEST(DesktopPasswordTyping, AWindowThatTakesTheFocusHalfwayGetsNoKeys) {
  TORVEL_REQUIRE_DISPLAY();
  auto made = current_desktop();
  ASSERT_TRUE(made) << made.error().message;
  const Desktop desktop = *made;
  // Each of the characters goes through a lent key code, and there are more of them than spare key
  // codes: the typing lasts long enough for the thief to arrive halfway.
  const std::string password =
      "ab一二三四五六七八九十百千万円年月日時分秒東西南北上下左右前後山川田林森花草木水火土金石雨雪"
      "風空海天";
  EntryWindow entry("", true);
  ASSERT_NE(entry.window(), 0u);
  InsertionTarget target = capture_foreground_window(desktop);
  ASSERT_EQ(target.hwnd, entry.window());
  target.password_field = true;

  // Once a few characters have arrived, another window opens and takes the focus.
  std::optional<EntryWindow> thief;
  std::atomic<bool> stolen = false;
  std::thread helper([&] {
    if (!wait_until([&] { return entry.ask("text").size() >= 4; }, 60s)) return;
    thief.emplace("");
    stolen = true;
  });
  std::string untyped;
  auto outcome = insert_text(desktop, password, target, &untyped);
  helper.join();
  ASSERT_TRUE(stolen);
  ASSERT_NE(thief->window(), 0u);
  ASSERT_FALSE(outcome) << "the whole password was typed before the focus moved";
  EXPECT_EQ(outcome.error().message, kPasswordTypingStopped);
  EXPECT_EQ(thief->text(), "");
  const std::string typed = entry.text();
  EXPECT_GE(typed.size(), 4u);
  EXPECT_EQ(typed + untyped, password);
  thief->close();
  entry.close();
}

// kill -9 while the devtool types a password under a layout that lacks its letters, at several
// points: right after the start and after each of a few characters has arrived (a lent key code is
// then still bound to it). The next start gives back whatever the record names; afterwards no
// character of the password is in the keyboard map, and ordinary typing is exact.
TEST(DesktopPasswordTyping, KillingTheTypingLeavesNoCharacterInTheKeyboardMap) {
  TORVEL_REQUIRE_DISPLAY();
  if (!fs::exists(kDevtool)) GTEST_SKIP() << "torvel_devtool is not built";
  if (!fs::exists("/usr/bin/setxkbmap")) GTEST_SKIP() << "needs setxkbmap";
  Layout layout("ru");
  ASSERT_TRUE(layout.ok());
  const std::string password = "Tr0ub4dor&3";
  // The characters the Russian layout lacks: each is typed through a lent key code.
  std::set<char> lacking(password.begin(), password.end());
  for (char c : bound_characters(password))
    lacking.erase(c);
  ASSERT_TRUE(lacking.contains('T') && lacking.contains('&'));

  struct Case {
    const char* name;
    std::size_t arrived;  // characters in the entry when the devtool is killed
    std::chrono::milliseconds after;
  };
  const Case cases[] = {
      {"at the start", 0, 150ms},
      {"after the first character", 1, 0ms},
      {"after three characters", 3, 0ms},
      {"after six characters", 6, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDataFolder folder;
    const fs::path record = platform::lent_key_record_for_display(
        folder.file("Torvel/lent-keys.json"), std::getenv("DISPLAY"));
    EntryWindow entry("", true);
    ASSERT_NE(entry.window(), 0u);
    ChildProcessOptions options;
    options.program = kDevtool;
    options.arguments = {"insert", "--text", password, "--password"};
    options.environment = {{"APPDATA", folder.path().string()}};
    auto typing = ChildProcess::start(std::move(options));
    ASSERT_TRUE(typing) << typing.error().message;
    ASSERT_TRUE(wait_until([&] { return entry.ask("text").size() >= c.arrived; }, 30s));
    std::this_thread::sleep_for(c.after);
    ASSERT_FALSE(typing->try_wait()) << "the typing ended before the kill";
    typing->kill();
    // Whatever is still lent is named in the record, which is the user's alone.
    std::set<char> left;
    for (char ch : bound_characters(password)) {
      if (lacking.contains(ch)) left.insert(ch);
    }
    if (!left.empty()) {
      struct stat info {};
      EXPECT_EQ(::stat(record.c_str(), &info), 0) << "a lent key code is not recorded";
      if (fs::exists(record)) {
        EXPECT_EQ(info.st_mode & 0777, 0600u);
      }
    }
    entry.close();

    // The next start gives back the lent key codes before it types.
    EntryWindow next("", true);
    ASSERT_NE(next.window(), 0u);
    testing::ProgramOptions again;
    again.args = {"insert", "--text", "Tr0ub 42", "--password"};
    again.env = {{"APPDATA", folder.path().string()}};
    auto run = testing::run_program(kDevtool, again);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(next.text(), "Tr0ub 42");
    std::set<char> still;
    for (char ch : bound_characters(password)) {
      if (lacking.contains(ch)) still.insert(ch);
    }
    EXPECT_EQ(still, std::set<char>{});
    EXPECT_FALSE(fs::exists(record));
    next.close();
  }
}

// Two runs type a password at once on one display, under a layout that lacks most of their
// characters, each with its data folder of its own or both with one: they take turns, so neither
// takes a code the other lent for what the code held before. Afterwards no character of either
// password is in the keyboard map, no record is left, and each password arrived whole, one after
// the other.
TEST(DesktopPasswordTyping, TwoRunsTypingAtOnceLeaveNoCharacterInTheKeyboardMap) {
  TORVEL_REQUIRE_DISPLAY();
  if (!fs::exists(kDevtool)) GTEST_SKIP() << "torvel_devtool is not built";
  if (!fs::exists("/usr/bin/setxkbmap")) GTEST_SKIP() << "needs setxkbmap";
  Layout layout("ru");
  ASSERT_TRUE(layout.ok());
  const std::string first = "Tr0ub4dor&3";
  const std::string second = "Wq9!zXk#Pv";
  std::set<char> lacking(first.begin(), first.end());
  lacking.insert(second.begin(), second.end());
  for (char c : bound_characters(first + second))
    lacking.erase(c);
  ASSERT_TRUE(lacking.contains('T') && lacking.contains('W'));

  for (const bool one_folder : {false, true}) {
    SCOPED_TRACE(one_folder ? "one data folder" : "a data folder each");
    testing::TempDataFolder folders[2];
    EntryWindow entry("", true);
    ASSERT_NE(entry.window(), 0u);
    std::vector<ChildProcess> runs;
    for (int i = 0; i < 2; ++i) {
      ChildProcessOptions options;
      options.program = kDevtool;
      options.arguments = {"insert", "--text", i == 0 ? first : second, "--password"};
      options.environment = {{"APPDATA", folders[one_folder ? 0 : i].path().string()}};
      auto run = ChildProcess::start(std::move(options));
      ASSERT_TRUE(run) << run.error().message;
      runs.push_back(std::move(*run));
    }
    for (auto& run : runs) {
      const auto status = run.wait_for(120s);
      ASSERT_TRUE(status) << "a typing run did not end";
      EXPECT_TRUE(status->success());
    }
    const std::string typed = entry.text();
    EXPECT_TRUE(typed == first + second || typed == second + first) << typed;
    std::set<char> left;
    for (char ch : bound_characters(first + second)) {
      if (lacking.contains(ch)) left.insert(ch);
    }
    EXPECT_EQ(left, std::set<char>{});
    for (const auto& folder : folders) {
      const auto base = folder.file("Torvel/lent-keys.json");
      EXPECT_FALSE(fs::exists(platform::lent_key_record_for_display(base, std::getenv("DISPLAY"))));
      EXPECT_FALSE(fs::exists(base));
    }
    entry.close();
  }
}

}  // namespace
}  // namespace torvel::insertion
