// The clipboard's change mark: the same while nothing takes or leaves the selection, another as
// soon as a program (Torvel included) takes it or its owner goes away.

// GoogleTest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Kept after GoogleTest.
#include "on_private_display.h"
#include "platform/clipboard.h"
#include "platform/linux/x11_display.h"

namespace torvel::platform {
namespace {

// Another program taking the clipboard through a connection and window of its own (it never
// answers a request: the mark does not ask the owner anything).
class OtherOwner {
 public:
  bool open() {
    auto opened = x11::open_x_display();
    if (!opened) return false;
    connection_ = std::move(*opened);
    window_ = make_window();
    return true;
  }

  void take() { take_with(window_); }
  // Takes it with a new window, which then goes away: the selection is left without an owner.
  void take_and_close_the_window() {
    const Window window = make_window();
    take_with(window);
    XDestroyWindow(connection_.get(), window);
    XSync(connection_.get(), False);
  }

 private:
  Window make_window() {
    return XCreateSimpleWindow(connection_.get(), connection_.root(), 0, 0, 1, 1, 0, 0, 0);
  }
  void take_with(Window window) {
    Display* d = connection_.get();
    XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), window, CurrentTime);
    XSync(d, False);
  }

  x11::XConnection connection_;
  Window window_ = 0;
};

class X11ClipboardChangeMark : public testing::OnPrivateDisplay {
 protected:
  void SetUp() override {
    OnPrivateDisplay::SetUp();
    if (IsSkipped()) return;
    auto made = make_x11_clipboard();
    ASSERT_TRUE(made) << made.error().message;
    clipboard = std::move(*made);
    ASSERT_TRUE(other.open());
  }
  std::unique_ptr<Clipboard> clipboard;
  OtherOwner other;
};

TEST_F(X11ClipboardChangeMark, ChangesExactlyWhenTheSelectionChangesHands) {
  struct Row {
    std::string name;
    std::function<void()> act;
    bool changed;
  };
  const std::vector<Row> rows = {
      {"Torvel puts text up", [&] { ASSERT_TRUE(clipboard->set_text("one")); }, true},
      {"Torvel's contents are read",
       [&] {
         auto text = clipboard->read_text();
         ASSERT_TRUE(text);
         EXPECT_EQ(*text, "one");
         ASSERT_TRUE(clipboard->snapshot());
       },
       false},
      {"Torvel puts other text up", [&] { ASSERT_TRUE(clipboard->set_text("two")); }, true},
      {"another program takes it", [&] { other.take(); }, true},
      {"nothing happens", [] {}, false},
      {"the same program takes it again", [&] { other.take(); }, true},
      {"its owner's window goes away", [&] { other.take_and_close_the_window(); }, true},
      {"Torvel puts back saved contents",
       [&] {
         ASSERT_TRUE(
             clipboard->restore(ClipboardSnapshot{{{"UTF8_STRING", "UTF8_STRING", 8, "saved"}}}));
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = clipboard->change_mark();
    ASSERT_TRUE(before.has_value());
    row.act();
    const auto after = clipboard->change_mark();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after != *before, row.changed);
  }
}

}  // namespace
}  // namespace torvel::platform
