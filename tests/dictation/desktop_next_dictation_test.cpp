// A dictation ends once the window has taken its text, not when the window has stopped reading
// it: a next dictation started right after the first text shows is accepted, and both texts land
// exactly, in a GTK entry and in Chromium on a private display with openbox. The dictation runs
// through the real commands and pipeline over fake services; only the paste is real.

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "dictation/dictation_commands.h"
#include "fake_world.h"
#include "insertion/desktop_apps.h"
#include "insertion/desktop_session.h"
#include "insertion/insert_text.h"

// Last: Xlib's macros would clash with names in the headers above.
#include <X11/Xlib.h>

namespace torvel::dictation {
namespace {

using namespace std::chrono_literals;

// A window's title read straight from the server: at once, where starting xdotool on a busy
// machine would see the text only long after it showed.
std::string window_title(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                     XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &left,
                     &data);
  std::string title(reinterpret_cast<const char*>(data), data != nullptr ? items : 0);
  if (data != nullptr) XFree(data);
  return title;
}

// What the application shows, and whether that is exactly a text.
struct ShownText {
  std::function<std::string()> now;
  std::function<bool(const std::string&)> holds;
};

class NextDictationTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "openbox", "xclip", "xdotool"}) {
      if (!::torvel::testing::find_program(program)) GTEST_SKIP() << "needs " << program;
    }
    if (GetParam() == "chromium" && !std::filesystem::exists("/usr/bin/chromium")) {
      GTEST_SKIP() << "needs /usr/bin/chromium";
    }
    ASSERT_TRUE(display_.start({.window_manager = true}));
    if (const char* earlier = std::getenv("DISPLAY")) earlier_display_ = earlier;
    setenv("DISPLAY", display_.name().c_str(), 1);
    char pattern[] = "/tmp/torvel-next-dictation.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    auto opened = x11_.open();
    ASSERT_TRUE(opened) << opened.error().message;
    desktop_ = *opened;
  }
  void TearDown() override {
    if (title_display_ != nullptr) XCloseDisplay(title_display_);
    entry_.reset();
    browser_.reset();
    if (earlier_display_) setenv("DISPLAY", earlier_display_->c_str(), 1);
    // Chromium's helper processes may still write into its profile as they end.
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // Starts the application; how to read what it shows.
  ShownText start_application() {
    if (GetParam() == "entry") {
      entry_.emplace("");
      if (entry_->window() == 0) return {};
      return {[this] { return entry_->ask("text"); },
              [this](const std::string& text) { return entry_->ask("text") == text; }};
    }
    insertion::apps::AppSpec spec;
    for (const auto& app : insertion::apps::app_table())
      if (app.name == "chromium") spec = app;
    browser_.emplace(spec, folder_ / "chromium");
    if (browser_->wait_for_window(desktop_, display_.name()) == 0) return {};
    title_display_ = XOpenDisplay(nullptr);
    if (title_display_ == nullptr) return {};
    const Window window = browser_->window();
    // The page puts its text's length and hash into the title.
    return {[this, window] { return window_title(title_display_, window); },
            [this, window](const std::string& text) {
              std::size_t units = 0;
              const std::string hash = insertion::apps::utf16_fnv(text, units);
              return window_title(title_display_, window)
                  .starts_with("n=" + std::to_string(units) + " h=" + hash + " ");
            }};
  }

  ::torvel::testing::PrivateDisplay display_;
  std::optional<std::string> earlier_display_;
  std::filesystem::path folder_;
  insertion::apps::X11Desktop x11_;
  insertion::Desktop desktop_;
  std::optional<insertion::EntryWindow> entry_;
  std::optional<insertion::apps::RunningApp> browser_;
  Display* title_display_ = nullptr;
};

TEST_P(NextDictationTest, ASecondDictationRightAfterTheFirstTextShowsLandsExactly) {
  const ShownText shown = start_application();
  ASSERT_TRUE(shown.now) << GetParam() << " did not show a window in front";
  ASSERT_TRUE(insertion::apps::put_clipboard_text("copied before"));

  testing::FakeWorld world;
  world.foreground = insertion::capture_foreground_window(desktop_);
  std::mutex mutex;
  std::vector<std::string> pasted;
  world.context.ports.insert_text = [&](const std::string& text,
                                        InsertionTarget target) -> Result<void> {
    {
      std::lock_guard lock(mutex);
      pasted.push_back(text);
    }
    auto inserted = insertion::insert_text(desktop_, text, std::move(target));
    if (!inserted) return fail(inserted.error());
    return {};
  };
  auto pasted_text = [&](std::size_t count) {
    std::lock_guard lock(mutex);
    std::string joined;
    for (std::size_t i = 0; i < count && i < pasted.size(); ++i)
      joined += pasted[i];
    return pasted.size() >= count ? std::optional<std::string>(joined) : std::nullopt;
  };

  world.transcript = "first words";
  ASSERT_TRUE(start_dictation_command(world.context));
  auto first =
      std::async(std::launch::async, [&] { return stop_dictation_command(world.context, true); });
  // Watched closely: the next dictation starts 100 ms after the text shows.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool first_shown = false;
  while (!first_shown && std::chrono::steady_clock::now() < deadline) {
    auto text = pasted_text(1);
    first_shown = text && shown.holds(*text);
    if (!first_shown) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(first_shown) << GetParam() << " shows " << shown.now();

  std::this_thread::sleep_for(100ms);
  world.transcript = "second words";
  auto started = start_dictation_command(world.context);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(started->controller.state, "Listening");
  auto second = stop_dictation_command(world.context, true);
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  auto first_done = first.get();
  ASSERT_TRUE(first_done) << first_done.error().message;
  EXPECT_EQ(first_done->controller.state, "Idle");
  EXPECT_EQ(second->controller.state, "Idle");

  const auto both = pasted_text(2);
  ASSERT_TRUE(both);
  EXPECT_TRUE(insertion::apps::wait_until([&] { return shown.holds(*both); }, 15s))
      << GetParam() << " shows " << shown.now();
  EXPECT_EQ(insertion::xclip_get_once("UTF8_STRING", "copied before"), "copied before");
}

INSTANTIATE_TEST_SUITE_P(GtkAndChromium, NextDictationTest,
                         ::testing::Values(std::string("entry"), std::string("chromium")),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace torvel::dictation
