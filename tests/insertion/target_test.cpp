#include "insertion/target.h"

#include <gtest/gtest.h>

#include "fake_desktop.h"

namespace torvel::insertion {
namespace {

using Opt = std::optional<std::string>;

TEST(Target, ProcessStemTakesTheLastComponentWithoutItsLastExtension) {
  const std::pair<std::string, Opt> cases[] = {
      {"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", "chrome"},
      {"/usr/lib/chromium/chromium", "chromium"},
      {"/tmp/archive.tar.gz", "archive.tar"},
      {"/home/u/.hidden", ".hidden"},
      {"/a/..", ".."},
      {"/opt/app/   .exe", std::nullopt},
      {"/opt/app/", std::nullopt},
      {"name.", "name"},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(process_stem(path), expected) << path;
}

TEST(Target, OnlyTheFourBrowsersCount) {
  const std::pair<std::string, bool> cases[] = {
      {"Chrome", true},    {"  msedge ", true}, {"google chrome", true}, {"Microsoft Edge", true},
      {"chromium", false}, {"firefox", false},  {"brave", false},        {"", false},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(is_supported_browser(name), expected) << name;
}

TEST(Target, BrowserAddressOutputRules) {
  const std::pair<std::string, Opt> cases[] = {
      {"example.com/path", "example.com/path"},
      {"  https://example.com/a  ", "https://example.com/a"},
      {"file:///home/u/notes.txt", "file:///home/u/notes.txt"},
      {"localhost:3000", std::nullopt},
      {"HTTPS://example.com", std::nullopt},
      {"my page.com", std::nullopt},
      {"   ", std::nullopt},
      {"search?q=a.b", std::nullopt},
  };
  for (const auto& [output, expected] : cases) {
    EXPECT_EQ(accept_browser_address(output), expected) << output;
  }
}

TEST(Target, BrowserHostRules) {
  const std::pair<std::string, Opt> cases[] = {
      {"https://www.Example.COM.:8080/path?q=1#x", "example.com"},
      {"example.org", "example.org"},
      {"https://docs.example.net../a", "docs.example.net"},
      {"http://[::1]/", "::1"},
      {"file:///C:/notes.txt", std::nullopt},
      {"https://user:secret@host.example.com/", "host.example.com"},
      {"https://a@b@mail.example.com", "mail.example.com"},
      {"   ", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://my host.com/", std::nullopt},
      {"WWW.Site.org", "site.org"},
  };
  for (const auto& [url, expected] : cases)
    EXPECT_EQ(browser_host(url), expected) << url;
}

TEST(Target, NoWindowInFrontGivesAnEmptyTarget) {
  FakeDesktop fake;
  auto desktop = fake.desktop();
  auto target = capture_foreground_window(desktop);
  EXPECT_EQ(target, InsertionTarget{});
  EXPECT_EQ(capture_target_context(desktop, target), TargetContext{});
  EXPECT_EQ(fake.accessibility.address_reads, 0);
}

TEST(Target, CaptureReadsTheAddressOnlyForBrowsers) {
  FakeDesktop fake;
  fake.windows.windows[7] = {41, "  Inbox - Mail  ", "/opt/google/chrome/chrome",
                             "https://mail.example.com/u/0"};
  fake.windows.windows[9] = {42, "Editor", "/usr/bin/firefox", "https://example.org"};
  auto desktop = fake.desktop();

  fake.windows.active = 7;
  auto chrome = capture_foreground_window(desktop);
  EXPECT_EQ(chrome.process_name, "chrome");
  EXPECT_EQ(chrome.window_title, "Inbox - Mail");
  EXPECT_EQ(chrome.browser_url, "https://mail.example.com/u/0");
  EXPECT_EQ(chrome.process_id, 41u);
  EXPECT_EQ(capture_target_context(desktop, chrome).browser_host, "mail.example.com");

  fake.windows.active = 9;
  auto firefox = capture_foreground_window(desktop);
  EXPECT_EQ(firefox.browser_url, std::nullopt);
  EXPECT_EQ(fake.accessibility.address_reads, 1);

  // A target that already holds every text reads nothing live.
  const int reads = fake.accessibility.address_reads;
  auto context = capture_target_context(desktop, chrome);
  EXPECT_EQ(fake.accessibility.address_reads, reads);
  EXPECT_EQ(context.window_title, "Inbox - Mail");
}

TEST(Target, ADictationTargetKnowsWhetherItsFocusedFieldIsAPasswordField) {
  struct Case {
    const char* name;
    platform::WindowHandle front;
    platform::PasswordCheck answer;  // what the accessibility bus says
    bool password_field;
    int checks;
  };
  using enum platform::PasswordCheck;
  const Case cases[] = {
      {"a password field", 7, Password, true, 1},
      {"an ordinary field", 7, NotPassword, false, 1},
      // A slow or busy bus: the field may be a password field, and is handled as one.
      {"no answer in time counts as a password field", 7, NoAnswer, true, 1},
      // No bus at all, or a program not on it: nothing can ever be known, and ordinary dictation
      // stays ordinary.
      {"a field nothing can be known of counts as an ordinary field", 7, NotExposed, false, 1},
      {"no window in front asks nothing", 0, Password, false, 0},
  };
  for (const auto& c : cases) {
    FakeDesktop fake;
    fake.windows.windows[7] = {41, "Sign in", "/usr/bin/mousepad", std::nullopt};
    fake.windows.active = c.front;
    fake.accessibility.password_check = c.answer;
    const auto target = capture_dictation_target(fake.desktop());
    EXPECT_EQ(target.password_field, c.password_field) << c.name;
    EXPECT_EQ(fake.accessibility.password_checks, c.checks) << c.name;
    // Everything else is what the plain capture gives.
    EXPECT_EQ(target.password_unconfirmed, c.answer == NoAnswer && c.front != 0) << c.name;
    auto plain = capture_foreground_window(fake.desktop());
    plain.password_field = target.password_field;
    plain.password_unconfirmed = target.password_unconfirmed;
    EXPECT_EQ(target, plain) << c.name;
  }
}

// In a browser the password check goes first: it never waits behind the read of the address,
// which comes after it.
TEST(Target, InABrowserThePasswordCheckGoesBeforeTheAddress) {
  FakeDesktop fake;
  fake.windows.windows[7] = {41, "Sign in", "/opt/google/chrome/chrome",
                             "https://bank.example.com/login"};
  fake.windows.active = 7;
  fake.accessibility.password_check = platform::PasswordCheck::Password;
  const auto target = capture_dictation_target(fake.desktop());
  EXPECT_TRUE(target.password_field);
  EXPECT_EQ(target.browser_url, "https://bank.example.com/login");
  EXPECT_EQ(fake.accessibility.address_reads_before_check, 0);
  EXPECT_EQ(fake.accessibility.address_reads, 1);
}

// Asked again after the recording, only a field that now says it is no password field turns
// ordinary; a confirmed answer is asked nothing more.
TEST(TargetCapture, AnUnansweredPasswordCheckIsAskedAgainOnce) {
  using enum platform::PasswordCheck;
  struct Case {
    const char* name;
    bool unconfirmed;
    platform::PasswordCheck answer;
    bool password_field;
    bool still_unconfirmed;
    int checks;
  };
  const Case cases[] = {
      {"an ordinary field after all", true, NotPassword, false, false, 1},
      {"a password field after all", true, Password, true, false, 1},
      {"still no answer", true, NoAnswer, true, true, 1},
      {"still nothing known of the field", true, NotExposed, true, true, 1},
      {"a field that answered at the start", false, NotPassword, true, false, 0},
  };
  for (const auto& c : cases) {
    FakeDesktop fake;
    fake.accessibility.password_check = c.answer;
    fake.accessibility.field_id = ":1.42/org/a11y/atspi/accessible/7";
    InsertionTarget target;
    target.hwnd = 7;
    target.process_id = 41;
    target.password_field = true;
    target.password_unconfirmed = c.unconfirmed;
    const auto confirmed = confirm_password_target(fake.desktop(), target);
    EXPECT_EQ(confirmed.password_field, c.password_field) << c.name;
    EXPECT_EQ(confirmed.password_unconfirmed, c.still_unconfirmed) << c.name;
    EXPECT_EQ(fake.accessibility.password_checks, c.checks) << c.name;
    // A confirmed password field is followed by its own name on the bus while it is typed into.
    const bool named = c.unconfirmed && c.answer == Password;
    EXPECT_EQ(confirmed.password_field_id, named ? fake.accessibility.field_id : "") << c.name;
  }
}

}  // namespace
}  // namespace torvel::insertion
