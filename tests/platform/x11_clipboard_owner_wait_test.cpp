// The thread that answers for Torvel's selection sleeps until an event or a command comes while
// nothing is pending, and wakes on its own only for a deadline it really has: contents to put
// back once their reader has gone quiet.

// GoogleTest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

// Kept after GoogleTest.
#include "fixtures/thread_switches.h"
#include "on_private_display.h"
#include "platform/clipboard.h"
#include "x11_reader.h"

namespace torvel::platform {
namespace {

using namespace std::chrono_literals;

// Context switches of this process's clipboard-owner threads, by thread id.
std::map<std::string, long> owner_thread_switches() {
  std::map<std::string, long> switches;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // The kernel keeps the first 15 bytes of "Torvel.Clipboard.Owner".
    if (name != "Torvel.Clipboar") continue;
    switches[task.path().filename().string()] = testing::thread_switches(task.path()).value_or(-1);
  }
  return switches;
}

// The clipboard's text as another program reads it, through a connection of its own; nothing
// when the owner refuses or does not answer within a second.
std::optional<std::string> text_read_by_another_program() {
  Reader reader(1s);
  if (!reader.open()) return std::nullopt;
  return reader.ask("UTF8_STRING");
}

class X11ClipboardOwnerWait : public testing::OnPrivateDisplay {};

TEST_F(X11ClipboardOwnerWait, TheOwnerThreadSleepsWhileNothingIsPending) {
  struct Case {
    const char* name;
    std::function<void(Clipboard&)> before;
  };
  const Case cases[] = {
      {"owning nothing", [](Clipboard&) {}},
      {"owning the user's text",
       [](Clipboard& clipboard) { ASSERT_TRUE(clipboard.set_text("held words")); }},
      {"after pasted contents went back",
       [](Clipboard& clipboard) {
         ASSERT_TRUE(clipboard.set_text("the user's own words"));
         auto users = clipboard.snapshot();
         ASSERT_TRUE(users) << users.error().message;
         ASSERT_TRUE(clipboard.set_text("dictated words", ClipboardUse::Transient));
         ASSERT_TRUE(clipboard.restore_when_quiet(*users, ClientIdentity{}, 50ms, 5s));
         // Nobody reads: the user's words are back once the quiet time is over, put back by
         // the owner thread's own deadline.
         std::this_thread::sleep_for(300ms);
         EXPECT_EQ(text_read_by_another_program(), "the user's own words");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = make_x11_clipboard();
    ASSERT_TRUE(made) << made.error().message;
    Clipboard& clipboard = **made;
    c.before(clipboard);
    // What the set-up sent settles first.
    std::this_thread::sleep_for(100ms);
    const auto before = owner_thread_switches();
    ASSERT_FALSE(before.empty());
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(owner_thread_switches(), before);
  }
}

// With contents waiting to go back and no reader, the owner thread wakes for their deadline.
TEST_F(X11ClipboardOwnerWait, PendingContentsGoBackWithoutAnyRequest) {
  struct Case {
    const char* name;
    std::chrono::milliseconds quiet;
    std::chrono::milliseconds limit;
  };
  const Case cases[] = {
      {"the reader's quiet time ends first", 100ms, 5s},
      {"the limit comes first", 5s, 150ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = make_x11_clipboard();
    ASSERT_TRUE(made) << made.error().message;
    Clipboard& clipboard = **made;
    ASSERT_TRUE(clipboard.set_text("the user's own words"));
    auto users = clipboard.snapshot();
    ASSERT_TRUE(users) << users.error().message;
    ASSERT_TRUE(clipboard.set_text("dictated words", ClipboardUse::Transient));
    ASSERT_TRUE(
        clipboard.restore_when_quiet(*users, ClientIdentity{0x7e570000, 4242}, c.quiet, c.limit));
    // The first request comes well after the contents were due back: it finds them back.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(text_read_by_another_program(), "the user's own words");
  }
}

}  // namespace
}  // namespace torvel::platform
