// Pasting into Debian's own applications on a private display with openbox, with a clipboard
// manager (CopyQ) reading every new clipboard in the background: the text arrives exactly, the
// clipboard comes back exactly, and a paste the application never fetched is an error that leaves
// the text on the clipboard.

#include <gtest/gtest.h>

#include "desktop_apps.h"
#include "desktop_session.h"
#include "fixtures/clipboard_managers.h"
#include "insertion/insert_text.h"
#include "insertion/paste.h"
#include "insertion/selection_prompt.h"

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;
using apps::AppSpec;
using apps::RunningApp;

// Exactly 10,000 characters (code points) of lines with tabs and non-ASCII letters.
std::string ten_thousand_characters() {
  std::string rows;
  for (int line = 0; rows.size() < 20000; ++line)
    rows += "Zeile " + std::to_string(line) + "\tgrüße — ok\n";
  std::string text;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < rows.size() && chars < 10000; ++chars) {
    const auto lead = static_cast<unsigned char>(rows[i]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    text += rows.substr(i, length);
    i += length;
  }
  return text;
}

// One application on a display of its own with openbox, optionally with CopyQ.
class AppSession {
 public:
  // Empty on success, else why the session could not start; `skip` is set when a program is
  // missing.
  std::string start(const AppSpec& spec, bool with_manager, bool& skip,
                    const std::vector<std::string>& keyboard_layout = {}) {
    skip = false;
    for (const char* program : {"Xvfb", "openbox", "xclip", "xdotool"}) {
      if (!testing::find_program(program)) {
        skip = true;
        return std::string("needs ") + program;
      }
    }
    if (!std::filesystem::exists("/usr/bin/" + spec.program)) {
      skip = true;
      return "needs /usr/bin/" + spec.program;
    }
    if (auto started = display_.start({.window_manager = true}); !started) {
      return started.error().message;
    }
    if (const char* earlier = std::getenv("DISPLAY")) earlier_display_ = earlier;
    setenv("DISPLAY", display_.name().c_str(), 1);
    if (!keyboard_layout.empty() && !display_.run("setxkbmap", keyboard_layout)) {
      return "setxkbmap failed";
    }
    char pattern[] = "/tmp/torvel-apps.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return "no temporary folder";
    folder_ = pattern;
    if (with_manager && std::filesystem::exists("/usr/bin/copyq")) {
      manager_.emplace();
      if (auto started = manager_->start(folder_ / "copyq"); !started) {
        return started.error().message;
      }
    }
    auto opened = x11_.open();
    if (!opened) return opened.error().message;
    desktop_ = *opened;
    app_ = std::make_unique<RunningApp>(spec, folder_ / "app");
    if (!app_->error().empty()) return app_->error();
    if (app_->wait_for_window(desktop_, display_.name()) == 0) {
      return spec.name + " did not show a window in front";
    }
    target_ = capture_foreground_window(desktop_);
    if (target_.hwnd != app_->window()) return "the captured window is not the application's";
    return {};
  }

  ~AppSession() {
    app_.reset();
    manager_.reset();
    // Tests after this one in the same process use the display they had.
    if (earlier_display_) setenv("DISPLAY", earlier_display_->c_str(), 1);
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  const Desktop& desktop() const { return desktop_; }
  const InsertionTarget& target() const { return target_; }
  RunningApp& app() { return *app_; }
  testing::PrivateDisplay& display() { return display_; }

 private:
  testing::PrivateDisplay display_;
  std::optional<std::string> earlier_display_;
  std::filesystem::path folder_;
  apps::X11Desktop x11_;
  Desktop desktop_;
  std::optional<testing::CopyQ> manager_;
  std::unique_ptr<RunningApp> app_;
  InsertionTarget target_;
};

}  // namespace
}  // namespace torvel::insertion

namespace torvel::insertion::apps {
// Test names and messages show the application's name, not the bytes of its description.
void PrintTo(const AppSpec& spec, std::ostream* out) {
  *out << spec.name;
}
}  // namespace torvel::insertion::apps

namespace torvel::insertion {
namespace {

class AppPasteTest : public ::testing::TestWithParam<AppSpec> {
 protected:
  void SetUp() override {
    bool skip = false;
    const std::string error = session_.start(GetParam(), true, skip);
    if (skip) GTEST_SKIP() << error;
    ASSERT_TRUE(error.empty()) << error;
    desktop_ = session_.desktop();
    target_ = session_.target();
  }

  AppSession session_;
  Desktop desktop_;
  InsertionTarget target_;
};

// Many pastes in a row, right after each other as dictations come; Unicode, tabs, line breaks
// and 10,000 characters arrive exactly. The earlier clipboard text comes back once the
// application has stopped reading the pasted one, after the first paste and after the row.
TEST_P(AppPasteTest, EveryPasteArrivesExactlyAndTheClipboardComesBack) {
  std::vector<std::string> texts = {
      "Grüße aus Köln — naïve café ✓ 日本語 😀\tzweite Spalte\nneue Zeile\n"};
  for (int i = 0; i < 8; ++i)
    texts.push_back("paste " + std::to_string(i) + " of a row\n");
  texts.push_back(ten_thousand_characters());
  std::string expected;
  std::string watches;
  const std::string first = "copied before the row";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const bool last = i + 1 == texts.size();
    const std::string earlier = last ? "copied before the last paste" : first;
    // The user's copy comes once the row is done; a copy while the application is still
    // reading a paste would change the text it gets.
    if (last) {
      ASSERT_EQ(xclip_get_once("UTF8_STRING", first), first) << GetParam().name << " row";
    }
    if (i == 0 || last) {
      ASSERT_TRUE(apps::put_clipboard_text(earlier));
    }
    auto outcome = insert_text(desktop_, texts[i], target_);
    ASSERT_TRUE(outcome) << GetParam().name << " paste " << i << ": " << outcome.error().message;
    EXPECT_TRUE(outcome->paste_taken);
    EXPECT_TRUE(outcome->clipboard_restored);
    expected += texts[i];
    // What each paste's watch saw, for the report when the application's text comes out short.
    watches += "paste " + std::to_string(i) + " (" + std::to_string(texts[i].size()) +
               " bytes): " + describe_watch(outcome->watch) + "\n";
    if (i == 0 || last) {
      EXPECT_EQ(xclip_get_once("UTF8_STRING", earlier), earlier)
          << GetParam().name << " paste " << i;
    }
  }
  std::string seen;
  EXPECT_TRUE(session_.app().holds(desktop_, expected, &seen))
      << GetParam().name << " holds " << seen.size() << " bytes, wanted " << expected.size()
      << ":\n"
      << seen.substr(0, 400) << "\n"
      << watches;
}

// Once the earlier clipboard has come back, the user's own paste in the application pastes it,
// not the dictation again.
TEST_P(AppPasteTest, AHandPasteAfterTheEarlierClipboardCameBackPastesIt) {
  const auto route = paste_route_for(desktop_.windows->window_class(target_.hwnd));
  if (route == PasteRoute::ShiftInsertPrimary) GTEST_SKIP() << "pastes PRIMARY by hand";
  // On this display Mousepad pastes nothing on bare paste keys, even from xclip's own clipboard.
  if (GetParam().name == "mousepad") GTEST_SKIP() << "takes no bare paste keys here";
  ASSERT_TRUE(apps::put_clipboard_text("copied by hand"));
  auto outcome = insert_text(desktop_, "dictated words ", target_);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->paste_taken);
  ASSERT_EQ(xclip_get_once("UTF8_STRING", "copied by hand"), "copied by hand");
  ASSERT_EQ(desktop_.input->send_chord(paste_chord(route)), paste_chord(route).events());
  desktop_.input->release_keys();
  std::string seen;
  EXPECT_TRUE(session_.app().holds(desktop_, "dictated words copied by hand", &seen))
      << GetParam().name << " holds " << seen << "; the clipboard is "
      << (desktop_.clipboard->owned_by_us() ? "Torvel's" : "another program's") << ", holding \""
      << xclip_get("UTF8_STRING") << "\"; asked of Torvel since the contents came back: "
      << describe_requests(desktop_.clipboard->requests(), session_.app().process_id());
}

// An image larger than one X request goes out in pieces and comes back byte for byte. (Without
// the clipboard manager: xclip, which puts the image up, serves one request at a time, and a
// manager's long read of it would hold up the test's own reads.)
class AppImageTest : public AppPasteTest {
 protected:
  void SetUp() override {
    bool skip = false;
    const std::string error = session_.start(GetParam(), false, skip);
    if (skip) GTEST_SKIP() << error;
    ASSERT_TRUE(error.empty()) << error;
    desktop_ = session_.desktop();
    target_ = session_.target();
  }
};

TEST_P(AppImageTest, AnImageOnTheClipboardComesBackInFull) {
  std::string image("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; image.size() < 3'000'000; ++i)
    image.push_back(static_cast<char>((i * 131) ^ (i >> 7)));
  ASSERT_TRUE(xclip_put("image/png", image));
  auto outcome = insert_text(desktop_, "caption\n", target_);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->clipboard_restored);
  ASSERT_TRUE(clipboard_offers("image/png"));
  const std::string back = xclip_get("image/png");
  EXPECT_EQ(back.size(), image.size());
  EXPECT_TRUE(back == image);
  EXPECT_TRUE(session_.app().holds(desktop_, "caption\n"));
}

// With the hotkey's Super key still held the keys do not paste (except where the application
// ignores Super): never a success without the text, and the text stays on the clipboard.
TEST_P(AppPasteTest, APasteTheApplicationNeverFetchedIsAnErrorAndStaysOnTheClipboard) {
  ASSERT_TRUE(apps::put_clipboard_text("copied before"));
  ASSERT_TRUE(session_.display().run("xdotool", {"keydown", "super"}));
  auto outcome = insert_text(desktop_, "held super\n", target_);
  ASSERT_TRUE(session_.display().run("xdotool", {"keyup", "super"}));
  if (GetParam().pastes_with_super_held) {
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(xclip_get_once("UTF8_STRING", "copied before"), "copied before");
    EXPECT_TRUE(session_.app().holds(desktop_, "held super\n"));
    return;
  }
  ASSERT_FALSE(outcome) << GetParam().name << " reported a paste as done";
  EXPECT_NE(outcome.error().message.find("did not take the pasted text"), std::string::npos)
      << outcome.error().message;
  EXPECT_EQ(xclip_get("UTF8_STRING"), "held super\n");
  std::string seen;
  EXPECT_TRUE(session_.app().holds(desktop_, GetParam().keys_left_unpasted, &seen))
      << ::testing::PrintToString(seen);
}

INSTANTIATE_TEST_SUITE_P(DebianApps, AppPasteTest, ::testing::ValuesIn(apps::app_table()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(DebianApps, AppImageTest, ::testing::ValuesIn(apps::app_table()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace torvel::insertion

namespace torvel::insertion {
namespace {

// A recipe over text selected in a terminal reads the selection from PRIMARY and pastes the
// answer with the terminal's own keys; Ctrl+C, which would interrupt the program running there,
// is never pressed.
class TerminalRecipeTest : public ::testing::TestWithParam<AppSpec> {};

TEST_P(TerminalRecipeTest, RunsOverTheSelectionWithoutInterruptingTheProgram) {
  AppSession session;
  bool skip = false;
  const std::string error = session.start(GetParam(), false, skip);
  if (skip) GTEST_SKIP() << error;
  ASSERT_TRUE(error.empty()) << error;
  const Desktop& desktop = session.desktop();
  std::vector<std::string> inputs;
  RecipeServices services;
  services.read_settings = [] {
    return Result<settings::AppSettings>(settings::default_app_settings());
  };
  services.run_model = [&](const RecipeModelRequest& request) -> Result<std::string> {
    inputs.push_back(request.raw_text);
    return std::string("LOUD WORDS");
  };
  remember_selection_target(session.target());

  // Nothing selected in the terminal (another program owns PRIMARY): no keys at all.
  ASSERT_TRUE(apps::xclip_put_primary("elsewhere"));
  auto nothing = run_prompt_on_selection(desktop, services, "Shout", "Make it loud.");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message,
            "No text was selected. Highlight some text and try the recipe again.");

  // The shown line selected with a triple click.
  const std::string window = std::to_string(session.target().hwnd);
  ASSERT_TRUE(session.display().run("xdotool", {"mousemove", "--window", window, "12", "10",
                                                "click", "--repeat", "3", "--delay", "80", "1"}));
  ASSERT_TRUE(apps::put_clipboard_text("copied before"));
  auto result = run_prompt_on_selection(desktop, services, "Shout", "Make it loud.");
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(inputs, std::vector<std::string>{"quiet words"});
  EXPECT_TRUE(session.app().holds(desktop, "LOUD WORDS"));
  EXPECT_FALSE(session.app().interrupted());
  EXPECT_EQ(xclip_get_once("UTF8_STRING", "copied before"), "copied before");
}

std::vector<AppSpec> terminals() {
  std::vector<AppSpec> out;
  for (const auto& app : apps::app_table()) {
    if (app.readback == apps::Readback::TerminalFile) out.push_back(app);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(DebianTerminals, TerminalRecipeTest, ::testing::ValuesIn(terminals()),
                         [](const auto& info) { return info.param.name; });

// A keyboard layout without a Latin group has no key that types "v" (nor "s" for the editor's
// save): the keys are found in any group of the layout, or a spare key is lent for the press.
// The paste goes to a GTK editor and to xterm (Shift+Insert) under a Russian-only layout.
class OtherLayoutPasteTest : public ::testing::TestWithParam<AppSpec> {};

TEST_P(OtherLayoutPasteTest, PastesUnderALayoutWithoutLatinLetters) {
  if (!testing::find_program("setxkbmap")) GTEST_SKIP() << "needs setxkbmap";
  AppSession session;
  bool skip = false;
  const std::string error = session.start(GetParam(), false, skip, {"ru"});
  if (skip) GTEST_SKIP() << error;
  ASSERT_TRUE(error.empty()) << error;
  std::string expected;
  for (const std::string text : {"привет, мир\n", "second line\n", "третья\tстрока\n"}) {
    auto outcome = insert_text(session.desktop(), text, session.target());
    ASSERT_TRUE(outcome) << GetParam().name << ": " << outcome.error().message;
    EXPECT_TRUE(outcome->paste_taken);
    expected += text;
  }
  std::string seen;
  EXPECT_TRUE(session.app().holds(session.desktop(), expected, &seen))
      << GetParam().name << " holds:\n"
      << seen;
}

std::vector<AppSpec> other_layout_apps() {
  std::vector<AppSpec> out;
  for (const auto& app : apps::app_table()) {
    if (app.name == "mousepad" || app.name == "xterm") out.push_back(app);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(RussianLayout, OtherLayoutPasteTest,
                         ::testing::ValuesIn(other_layout_apps()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace torvel::insertion
