// A clipboard manager reads marked contents one format after another: the text first, the mark
// a moment later. Whatever Torvel does in between (leaving with a password on the clipboard,
// putting the user's contents back after a paste) must not leave it with the text and no mark.

// GoogleTest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Kept after GoogleTest.
#include "on_private_display.h"
#include "platform/clipboard.h"
#include "x11_reader.h"

namespace torvel::platform {
namespace {

using namespace std::chrono_literals;

// The program ends as soon as its hand-over returns, and its contents with it.
std::future<Result<bool>> leave(std::unique_ptr<Clipboard>& program) {
  return std::async(std::launch::async, [&program] {
    auto handed = program->hand_over_to_manager(5s);
    program.reset();
    return handed;
  });
}

class X11ClipboardReaders : public testing::OnPrivateDisplay {
 protected:
  void SetUp() override {
    OnPrivateDisplay::SetUp();
    if (IsSkipped()) return;
    auto made = make_x11_clipboard();
    ASSERT_TRUE(made) << made.error().message;
    clipboard = std::move(*made);
    ASSERT_TRUE(reader.open());
  }
  std::unique_ptr<Clipboard> clipboard;
  Reader reader;
};

// The program leaves (the hand-over at its end) while a manager is between the password's text
// and its mark: the mark is still there, the text no longer is, also for a manager so busy that
// it pauses longer than the program's quiet before the mark.
TEST_F(X11ClipboardReaders, APasswordLeftMidReadStillGivesItsMark) {
  struct Row {
    std::string name;
    std::chrono::milliseconds pause;
  };
  const std::vector<Row> rows = {{"a manager reading on at once", 100ms},
                                 {"a manager pausing past the quiet", 900ms}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto made = make_x11_clipboard();
    ASSERT_TRUE(made) << made.error().message;
    std::unique_ptr<Clipboard> program = std::move(*made);
    ASSERT_TRUE(program->set_text("LEAVING-SECRET-31", ClipboardUse::Secret));
    ASSERT_EQ(reader.ask("UTF8_STRING"), "LEAVING-SECRET-31");
    auto leaving = leave(program);
    std::this_thread::sleep_for(row.pause);
    EXPECT_EQ(reader.ask(kCopyQHiddenTarget), "1");
    EXPECT_EQ(reader.ask(kPasswordManagerHintTarget), "secret");
    EXPECT_EQ(reader.ask("UTF8_STRING"), std::nullopt);
    auto handed = leaving.get();
    ASSERT_TRUE(handed) << handed.error().message;
    EXPECT_FALSE(*handed);
  }
}

// A manager that keeps every format asks for them in the listed order (Xfce's does), and reads on
// while the program leaves. Whatever text it got, it got every mark with it, also when it pauses
// past the program's quiet between two formats.
TEST_F(X11ClipboardReaders, AManagerKeepingEveryFormatInTurnHasTheMarksWithTheText) {
  struct Row {
    std::string name;
    std::chrono::milliseconds pause;
  };
  const std::vector<Row> rows = {{"a manager reading on at once", 50ms},
                                 {"a manager pausing past the quiet", 400ms}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto made = make_x11_clipboard();
    ASSERT_TRUE(made) << made.error().message;
    std::unique_ptr<Clipboard> program = std::move(*made);
    ASSERT_TRUE(program->set_text("WALKED-SECRET-58", ClipboardUse::Secret));
    const std::vector<std::string> listed = reader.formats();
    ASSERT_GT(listed.size(), 3u);
    std::map<std::string, std::string> kept;
    const auto keep = [&](const std::string& format) {
      if (auto bytes = reader.ask(format)) kept[format] = *bytes;
    };
    // Three formats in, the program leaves.
    for (std::size_t i = 0; i < 3; ++i)
      keep(listed[i]);
    auto leaving = leave(program);
    for (std::size_t i = 3; i < listed.size(); ++i) {
      std::this_thread::sleep_for(row.pause);
      keep(listed[i]);
    }
    auto handed = leaving.get();
    ASSERT_TRUE(handed) << handed.error().message;
    EXPECT_TRUE(kept.contains("UTF8_STRING") || kept.contains("STRING"));
    EXPECT_EQ(kept[kCopyQHiddenTarget], "1");
    EXPECT_EQ(kept[kPasswordManagerHintTarget], "secret");
  }
}

// A manager still holding the list of formats of the owner before asks with that owner's time:
// it gets nothing of a password put up since (it would take the text as unmarked), while an ask
// stamped now, or with no time, is answered.
TEST_F(X11ClipboardReaders, AnAskStampedBeforeThePasswordWasPutUpGetsNothing) {
  ASSERT_TRUE(clipboard->set_text("the user's own words"));
  const Time before = reader.server_time();
  // The password goes up at a later server time.
  while (reader.server_time() == before) {
  }
  ASSERT_TRUE(clipboard->set_text("STAMPED-SECRET-7", ClipboardUse::Secret));
  struct Row {
    std::string name;
    std::function<Time()> stamp;
    std::optional<std::string> text;
  };
  const std::vector<Row> rows = {
      {"stamped before", [&] { return before; }, std::nullopt},
      {"stamped now", [&] { return reader.server_time(); }, "STAMPED-SECRET-7"},
      {"with no time", [] { return Time{CurrentTime}; }, "STAMPED-SECRET-7"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(reader.ask("UTF8_STRING", row.stamp()), row.text);
  }
}

// A paste's contents go back to the user's once the target has been quiet; a manager reading the
// marked paste meanwhile, more slowly, still gets the paste's mark.
TEST_F(X11ClipboardReaders, ThePasteStaysMarkedWhileAnotherReaderIsPartWayThrough) {
  ASSERT_TRUE(clipboard->set_text("the user's own words"));
  auto users = clipboard->snapshot();
  ASSERT_TRUE(users) << users.error().message;
  ASSERT_TRUE(clipboard->set_text("dictated words", ClipboardUse::Transient));
  // A target that never asks again: only the other reader is left reading.
  const ClientIdentity target{0x7e570000, 4242};
  ASSERT_TRUE(clipboard->restore_when_quiet(*users, target, 200ms, 5s));
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(reader.ask("UTF8_STRING"), "dictated words");
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(reader.ask(kCopyQHiddenTarget), "1");
  // Once everybody is quiet, the user's contents are back, unmarked.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(reader.ask("UTF8_STRING"), "the user's own words");
  EXPECT_EQ(reader.ask(kCopyQHiddenTarget), std::nullopt);
}

// A paste's watch wakes on the target's request, and on the contents going to another program,
// not at the end of its limit.
TEST_F(X11ClipboardReaders, AWaitForARequestEndsWithTheRequestOrTheLoss) {
  struct Row {
    std::string name;
    std::function<void()> act;
    bool requested;
  };
  std::unique_ptr<Clipboard> other;
  const std::vector<Row> rows = {
      {"a read", [&] { EXPECT_EQ(reader.ask("UTF8_STRING"), "dictated words"); }, true},
      {"another owner",
       [&] {
         auto made = make_x11_clipboard();
         ASSERT_TRUE(made) << made.error().message;
         other = std::move(*made);
         ASSERT_TRUE(other->set_text("copied elsewhere"));
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(clipboard->set_text("dictated words", ClipboardUse::Transient));
    const std::size_t seen = clipboard->requests().size();
    auto waited = std::async(std::launch::async, [&] {
      return clipboard->wait_for_request(seen, std::chrono::minutes(10));
    });
    row.act();
    ASSERT_EQ(waited.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(waited.get());
    EXPECT_EQ(clipboard->requests().size() > seen, row.requested);
  }
}

}  // namespace
}  // namespace torvel::platform
