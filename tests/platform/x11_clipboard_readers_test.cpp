// A clipboard manager reads marked contents one format after another: the text first, the mark
// a moment later. Whatever Torvel does in between (leaving with a password on the clipboard,
// putting the user's contents back after a paste) must not leave it with the text and no mark.

// GoogleTest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

// Kept after GoogleTest.
#include "on_private_display.h"
#include "platform/clipboard.h"
#include "platform/linux/x11_display.h"

namespace torvel::platform {
namespace {

using namespace std::chrono_literals;

// Another program reading the clipboard through a connection of its own.
class Reader {
 public:
  bool open() {
    auto opened = x11::open_x_display();
    if (!opened) return false;
    connection_ = std::move(*opened);
    window_ = XCreateSimpleWindow(connection_.get(), connection_.root(), 0, 0, 1, 1, 0, 0, 0);
    return true;
  }

  // What the owner gives for `target` now; nothing when it refuses or there is no owner.
  std::optional<std::string> ask(const std::string& target) {
    Display* d = connection_.get();
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom wanted = XInternAtom(d, target.c_str(), False);
    const Atom property = XInternAtom(d, "READER_TEST_PROPERTY", False);
    XConvertSelection(d, clipboard, wanted, property, window_, CurrentTime);
    XFlush(d);
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != SelectionNotify || event.xselection.target != wanted) continue;
        if (event.xselection.property == None) return std::nullopt;
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                           &items, &remaining, &data);
        std::string bytes(reinterpret_cast<const char*>(data), data != nullptr ? items : 0);
        if (data != nullptr) XFree(data);
        return bytes;
      }
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, 10);
    }
    return std::nullopt;
  }

 private:
  x11::XConnection connection_;
  Window window_ = 0;
};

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
// and its mark: the mark is still there, the text no longer is.
TEST_F(X11ClipboardReaders, APasswordLeftMidReadStillGivesItsMark) {
  ASSERT_TRUE(clipboard->set_text("LEAVING-SECRET-31", ClipboardUse::Secret));
  ASSERT_EQ(reader.ask("UTF8_STRING"), "LEAVING-SECRET-31");
  auto leaving =
      std::async(std::launch::async, [&] { return clipboard->hand_over_to_manager(5s); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(reader.ask(kCopyQHiddenTarget), "1");
  EXPECT_EQ(reader.ask(kPasswordManagerHintTarget), "secret");
  EXPECT_EQ(reader.ask("UTF8_STRING"), std::nullopt);
  auto handed = leaving.get();
  ASSERT_TRUE(handed) << handed.error().message;
  EXPECT_FALSE(*handed);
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

}  // namespace
}  // namespace torvel::platform
