// Pasting into a real GTK window on the test display, with the clipboard checked by xclip.

#include <gtest/gtest.h>

#include <thread>

#include "desktop_session.h"
#include "insertion/insert_text.h"

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;

class DesktopInsertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TORVEL_REQUIRE_DISPLAY();
    auto made = current_desktop();
    ASSERT_TRUE(made) << made.error().message;
    desktop = *made;
  }
  // An xclip still serving the clipboard would keep the private X server alive: take it over.
  void TearDown() override {
    if (desktop.clipboard != nullptr) (void)desktop.clipboard->set_text("");
  }
  Desktop desktop;
};

TEST_F(DesktopInsertTest, PastesAtTheCaretAndGivesTheTextBack) {
  EntryWindow window("hello ");
  ASSERT_NE(window.window(), 0u);
  ASSERT_TRUE(xclip_put("UTF8_STRING", "earlier text"));
  auto target = capture_foreground_window(desktop);
  ASSERT_EQ(target.hwnd, window.window());
  EXPECT_EQ(target.process_name, "torvel_entry_window");
  EXPECT_EQ(target.window_title, "Torvel entry test");

  auto outcome = insert_text(desktop, "world", target);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->paste_taken);
  EXPECT_TRUE(outcome->clipboard_restored);
  EXPECT_EQ(window.text(), "hello world");
  EXPECT_EQ(xclip_get("UTF8_STRING"), "earlier text");
}

TEST_F(DesktopInsertTest, AnImageOnTheClipboardComesBackByteForByte) {
  EntryWindow window("");
  ASSERT_NE(window.window(), 0u);
  std::string image("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 5000; ++i)
    image.push_back(static_cast<char>(i * 7));
  ASSERT_TRUE(xclip_put("image/png", image));

  auto outcome = insert_text(desktop, "caption", capture_foreground_window(desktop));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->clipboard_restored);
  EXPECT_EQ(window.text(), "caption");
  const std::string back = xclip_get("image/png");
  EXPECT_EQ(back.size(), image.size());
  EXPECT_TRUE(back == image);
  EXPECT_NE(xclip_get("TARGETS").find("image/png"), std::string::npos);
}

TEST_F(DesktopInsertTest, AClosedTargetFailsAndTheClipboardStays) {
  EntryWindow window("x");
  ASSERT_NE(window.window(), 0u);
  auto target = capture_foreground_window(desktop);
  ASSERT_EQ(target.hwnd, window.window());
  window.close();
  ASSERT_TRUE(xclip_put("UTF8_STRING", "still here"));

  auto outcome = insert_text(desktop, "lost", target);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(
      outcome.error().message,
      "Captured insertion target is no longer a valid window. hwnd=" + std::to_string(target.hwnd));
  EXPECT_EQ(xclip_get("UTF8_STRING"), "still here");
}

}  // namespace
}  // namespace torvel::insertion
