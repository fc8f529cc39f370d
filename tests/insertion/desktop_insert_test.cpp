// Pasting into a real GTK window on the test display, with the clipboard checked by xclip.

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop_session.h"
#include "fixtures/clipboard_managers.h"
#include "insertion/clipboard_save.h"
#include "insertion/insert_text.h"

// Last: Xlib's macros would clash with names in the headers above.
#include <X11/Xlib.h>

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
  EXPECT_EQ(xclip_get_once("UTF8_STRING", "earlier text"), "earlier text");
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
  ASSERT_TRUE(clipboard_offers("image/png"));
  const std::string back = xclip_get("image/png");
  EXPECT_EQ(back.size(), image.size());
  EXPECT_TRUE(back == image);
}

// The clipboard is saved when the dictation starts; the paste puts that copy back whole when
// nothing took the clipboard in between: an image byte for byte, a password with its marks.
TEST_F(DesktopInsertTest, TheCopySavedAtTheStartComesBackWhenTheClipboardStayed) {
  std::string image("\x89PNG\r\n\x1a\n", 8);
  image.append(3000, '\x5a');
  struct Row {
    std::string name;
    std::function<bool()> put_up;
    std::vector<std::pair<std::string, std::string>> expected;  // format, bytes
  };
  const std::vector<Row> rows = {
      {"an image", [&] { return xclip_put("image/png", image); }, {{"image/png", image}}},
      {"a password",
       [&] {
         return desktop.clipboard->set_text("SAVED-SECRET-4711", platform::ClipboardUse::Secret)
             .has_value();
       },
       {{"UTF8_STRING", "SAVED-SECRET-4711"},
        {platform::kPasswordManagerHintTarget, "secret"},
        {platform::kCopyQHiddenTarget, "1"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EntryWindow window("");
    ASSERT_NE(window.window(), 0u);
    ASSERT_TRUE(row.put_up());
    auto target = capture_foreground_window(desktop);
    start_clipboard_save(desktop, target);

    auto outcome = insert_text(desktop, "caption", target);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->clipboard_saved_early);
    EXPECT_TRUE(outcome->clipboard_restored);
    EXPECT_EQ(window.text(), "caption");
    desktop.clipboard->wait_for_pending_restore(20s);
    for (const auto& [format, bytes] : row.expected) {
      ASSERT_TRUE(clipboard_offers(format)) << format;
      EXPECT_TRUE(xclip_get(format) == bytes) << format;
    }
  }
}

// Contents put up while the dictation ran (by another program, or by Torvel itself, whose window
// owned the clipboard before) are what the user gets back, not the copy saved at the start.
TEST_F(DesktopInsertTest, ContentsCopiedDuringTheDictationAreWhatComesBack) {
  struct Row {
    std::string name;
    std::function<bool()> copy_meanwhile;
  };
  const std::vector<Row> rows = {
      {"another program", [] { return xclip_put("UTF8_STRING", "copied during the dictation"); }},
      {"Torvel",
       [&] { return desktop.clipboard->set_text("copied during the dictation").has_value(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EntryWindow window("");
    ASSERT_NE(window.window(), 0u);
    ASSERT_TRUE(row.name == "Torvel" ? desktop.clipboard->set_text("earlier text").has_value()
                                     : xclip_put("UTF8_STRING", "earlier text"));
    auto target = capture_foreground_window(desktop);
    start_clipboard_save(desktop, target);
    // Once the save has ended (it held the earlier text), the clipboard changes; the paste gets
    // the saved copy all the same.
    EarlySelections early = take_clipboard_save(target);
    ASSERT_TRUE(early.clipboard);
    ASSERT_FALSE(early.clipboard->contents.formats.empty());
    EXPECT_EQ(early.clipboard->contents.formats.front().bytes, "earlier text");
    ASSERT_TRUE(row.copy_meanwhile());
    target.clipboard_save.saved = std::make_shared<Channel<EarlySelections>>();
    target.clipboard_save.saved->send(std::move(early));
    target.clipboard_save.saved->close();

    auto outcome = insert_text(desktop, "dictated", target);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(outcome->clipboard_saved_early);
    EXPECT_EQ(window.text(), "dictated");
    EXPECT_EQ(xclip_get_once("UTF8_STRING", "copied during the dictation"),
              "copied during the dictation");
  }
}

// Reads the clipboard's text through a connection of this process, as the pasting program does.
std::optional<std::string> read_clipboard_as(Display* display, Window window) {
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom property = XInternAtom(display, "TORVEL_TEST_READ", False);
  XConvertSelection(display, clipboard, XInternAtom(display, "UTF8_STRING", False), property,
                    window, CurrentTime);
  XFlush(display);
  for (int i = 0; i < 500; ++i) {
    XEvent event;
    if (XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
      if (event.xselection.property == None) return std::nullopt;
      Atom type = None;
      int format = 0;
      unsigned long items = 0;
      unsigned long left = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type,
                         &format, &items, &left, &data);
      std::string text(reinterpret_cast<const char*>(data), items);
      if (data != nullptr) XFree(data);
      return text;
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// A program that pastes in steps reads again after a pause: it still gets the pasted text, and
// the earlier contents come back once it has been quiet. Others reading meanwhile change
// nothing; what the user copies meanwhile stays.
TEST_F(DesktopInsertTest, TheEarlierContentsWaitUntilThePastingProgramIsDone) {
  Display* reader = XOpenDisplay(nullptr);
  ASSERT_NE(reader, nullptr);
  const Window window = XCreateSimpleWindow(reader, DefaultRootWindow(reader), 0, 0, 1, 1, 0, 0, 0);
  const platform::ClientIdentity identity{0, static_cast<std::uint32_t>(getpid())};
  const platform::ClipboardSnapshot earlier{
      {platform::ClipboardFormat{"UTF8_STRING", "UTF8_STRING", 8, "earlier text"}}};
  platform::Clipboard& clipboard = *desktop.clipboard;

  ASSERT_TRUE(clipboard.set_text("pasted text", platform::ClipboardUse::Transient));
  // The quiet period is long beside the steps' 400 ms, which a busy machine stretches (each
  // step also starts xclip).
  ASSERT_TRUE(clipboard.restore_when_quiet(earlier, identity, 2500ms, 20s));
  // What a dictation starting now saves is what the user had.
  auto saved = clipboard.snapshot();
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, earlier);
  for (int step = 0; step < 4; ++step) {
    EXPECT_EQ(read_clipboard_as(reader, window), "pasted text") << "step " << step;
    EXPECT_EQ(xclip_get("UTF8_STRING"), "pasted text") << "step " << step;
    std::this_thread::sleep_for(400ms);
  }
  EXPECT_EQ(xclip_get_once("UTF8_STRING", "earlier text"), "earlier text");

  ASSERT_TRUE(clipboard.set_text("pasted again", platform::ClipboardUse::Transient));
  ASSERT_TRUE(clipboard.restore_when_quiet(earlier, identity, 1500ms, 20s));
  ASSERT_TRUE(xclip_put("UTF8_STRING", "copied by the user"));
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(xclip_get("UTF8_STRING"), "copied by the user");
  XCloseDisplay(reader);
}

// The text a program has just pasted stays while that program keeps reading it (a browser checks
// it again after its page's read): Torvel's next contents wait until it has been quiet, however
// soon they come, and then take the clipboard.
TEST_F(DesktopInsertTest, TheNextContentsWaitUntilTheReaderOfThePasteIsQuiet) {
  Display* reader = XOpenDisplay(nullptr);
  ASSERT_NE(reader, nullptr);
  const Window window = XCreateSimpleWindow(reader, DefaultRootWindow(reader), 0, 0, 1, 1, 0, 0, 0);
  const platform::ClientIdentity identity{0, static_cast<std::uint32_t>(getpid())};
  platform::Clipboard& clipboard = *desktop.clipboard;

  ASSERT_TRUE(clipboard.set_text("pasted text", platform::ClipboardUse::Transient));
  clipboard.hold_for_reader(identity, 1500ms, 20s);
  std::vector<std::optional<std::string>> reads;
  std::thread rereads([&] {
    for (int step = 0; step < 4; ++step) {
      reads.push_back(read_clipboard_as(reader, window));
      std::this_thread::sleep_for(300ms);
    }
  });
  std::this_thread::sleep_for(100ms);
  // The next dictation's text, while the reader is still at it.
  ASSERT_TRUE(clipboard.set_text("next text", platform::ClipboardUse::Transient));
  rereads.join();
  EXPECT_EQ(reads, std::vector<std::optional<std::string>>(4, "pasted text"));
  EXPECT_EQ(xclip_get("UTF8_STRING"), "next text");
  EXPECT_EQ(read_clipboard_as(reader, window), "next text");
  XCloseDisplay(reader);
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
  EXPECT_EQ(outcome.error().message,
            "The window you dictated into has closed. Copy the text or dismiss it.");
  EXPECT_EQ(xclip_get("UTF8_STRING"), "still here");
}

TEST_F(DesktopInsertTest, DevtoolInsertPastesIntoTheWindowInFront) {
  const std::filesystem::path devtool =
      std::filesystem::path(TORVEL_TEST_BUILD_DIR) / "tools/devtool/torvel_devtool";
  if (!std::filesystem::exists(devtool)) GTEST_SKIP() << "torvel_devtool is not built";
  EntryWindow window("say ");
  ASSERT_NE(window.window(), 0u);
  testing::ProgramOptions options;
  options.args = {"insert", "--text", "cheese"};
  auto run = testing::run_program(devtool, options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\"inserted\":true,\"pasteTaken\":true,\"clipboardRestored\":true,"
            "\"typed\":false,\"keys\":\"Ctrl+V\",\"hwnd\":" +
                std::to_string(window.window()) + "}\n");
  EXPECT_EQ(window.text(), "say cheese");

  options.args = {"target"};
  auto target = testing::run_program(devtool, options);
  ASSERT_EQ(target.exit_code, 0) << target.err;
  EXPECT_NE(target.out.find("\"processName\":\"torvel_entry_window\""), std::string::npos)
      << target.out;
}

// On the way out the clipboard Torvel owns (the earlier contents it put back, here an image
// larger than one X request) goes to the clipboard manager, which serves it after the program
// has gone.
TEST_F(DesktopInsertTest, QuittingHandsTheClipboardToTheClipboardManager) {
  const std::filesystem::path devtool =
      std::filesystem::path(TORVEL_TEST_BUILD_DIR) / "tools/devtool/torvel_devtool";
  if (!std::filesystem::exists(devtool)) GTEST_SKIP() << "torvel_devtool is not built";
  // Xfce's settings daemon is the desktop's clipboard manager.
  if (!std::filesystem::exists("/usr/bin/xfsettingsd")) GTEST_SKIP() << "needs xfsettingsd";
  char folder[] = "/tmp/torvel-clipboard-manager.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::optional<testing::XfceClipboardManager> manager;
  manager.emplace();
  auto started = manager->start(folder);
  ASSERT_TRUE(started) << started.error().message;

  EntryWindow window("");
  ASSERT_NE(window.window(), 0u);
  std::string image("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; image.size() < 2'500'000; ++i)
    image.push_back(static_cast<char>(i * 31 + (i >> 9)));
  ASSERT_TRUE(xclip_put("image/png", image));
  testing::ProgramOptions options;
  options.args = {"insert", "--text", "caption", "--hand-over"};
  auto run = testing::run_program(devtool, options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(window.text(), "caption");
  // The devtool has ended: what the clipboard serves now comes from the manager.
  const std::string back = xclip_get("image/png");
  EXPECT_EQ(back.size(), image.size());
  EXPECT_TRUE(back == image);
  manager.reset();
  std::filesystem::remove_all(folder);
}

// Another window took the focus after the capture: the paste still goes to the captured one,
// brought back to the front by the window manager when there is one, else by the X server.
class DesktopRefocusTest : public DesktopInsertTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DesktopRefocusTest, PastesIntoTheCapturedWindowAfterAnotherTookTheFocus) {
  std::optional<ChildProcess> window_manager;
  if (GetParam()) {
    if (!std::filesystem::exists("/usr/bin/openbox")) GTEST_SKIP() << "needs /usr/bin/openbox";
    ChildProcessOptions options;
    options.program = "/usr/bin/openbox";
    auto started = ChildProcess::start(std::move(options));
    ASSERT_TRUE(started) << started.error().message;
    window_manager.emplace(std::move(*started));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // until it manages the screen
  }
  // The manager reports the active window a moment after the window took the focus.
  auto becomes_active = [&](std::uint64_t window) {
    for (int i = 0; i < 60 && desktop.windows->active_window() != window; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return desktop.windows->active_window() == window;
  };
  EntryWindow first("first ");
  ASSERT_NE(first.window(), 0u);
  ASSERT_TRUE(becomes_active(first.window()));
  const auto target = capture_foreground_window(desktop);
  EntryWindow second("second ");
  ASSERT_NE(second.window(), 0u);
  ASSERT_TRUE(becomes_active(second.window()));

  auto outcome = insert_text(desktop, "text", target);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(first.text(), "first text");
  EXPECT_EQ(second.text(), "second ");
  if (window_manager) window_manager->terminate(std::chrono::seconds(2));
}

INSTANTIATE_TEST_SUITE_P(WindowManager, DesktopRefocusTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Openbox" : "None"; });

}  // namespace
}  // namespace torvel::insertion
