// Shortcuts and the keyboard hook know a letter key by its place on the keyboard, on a display of
// the test's own whose layout the test sets with setxkbmap: with a Russian layout the key where R
// sits on a US keyboard types a Cyrillic letter, yet Ctrl+Alt+KeyR and a hotkey on R still mean
// that key, before and after the layout changes.

#include <gtest/gtest.h>

// Xlib after GoogleTest: its macros clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/private_display.h"
#include "platform/global_shortcut.h"
#include "platform/keyboard_monitor.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_key_positions.h"

namespace torvel::platform {
namespace {

using namespace std::chrono_literals;

// The key codes of Xvfb's keymap (evdev's: the kernel's code plus 8) at the places of R, A and 1
// on a US keyboard.
constexpr int kKeyCodeOfR = 27;
constexpr int kKeyCodeOfA = 38;
constexpr int kKeyCodeOf1 = 10;

class X11KeyPlacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/setxkbmap")) GTEST_SKIP() << "setxkbmap is missing";
    auto started = display_.start();
    if (!started) GTEST_SKIP() << started.error().message;
    setenv("DISPLAY", display_.name().c_str(), 1);
    auto opened = x11::open_x_display();
    ASSERT_TRUE(opened) << opened.error().message;
    typist_ = std::move(*opened);
  }

  void layout(const std::string& name) {
    ASSERT_TRUE(display_.run("setxkbmap", {name}).has_value()) << name;
    // The clients read the notices of the change before the next key.
    std::this_thread::sleep_for(300ms);
  }

  // Presses and releases the key with that code, Ctrl and Alt held when asked, through XTest.
  void press(int keycode, bool ctrl_alt = false) {
    Display* display = typist_.get();
    const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    if (ctrl_alt) {
      XTestFakeKeyEvent(display, ctrl, True, CurrentTime);
      XTestFakeKeyEvent(display, alt, True, CurrentTime);
    }
    XTestFakeKeyEvent(display, static_cast<unsigned int>(keycode), True, CurrentTime);
    XTestFakeKeyEvent(display, static_cast<unsigned int>(keycode), False, CurrentTime);
    if (ctrl_alt) {
      XTestFakeKeyEvent(display, alt, False, CurrentTime);
      XTestFakeKeyEvent(display, ctrl, False, CurrentTime);
    }
    XSync(display, False);
  }

  testing::PrivateDisplay display_;
  x11::XConnection typist_;
};

// What a handler or a hook was told, with a wait for it under the lock.
template <typename Event>
struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event> events;

  void add(Event event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    changed.notify_all();
  }
  std::vector<Event> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return events.size() >= count; });
    return events;
  }
  void clear() {
    std::lock_guard lock(mutex);
    events.clear();
  }
};

TEST_F(X11KeyPlacesTest, AShortcutIsTheKeyAtItsPlaceWhateverTheLayout) {
  struct Case {
    const char* registered_under;
    const char* pressed_under;
  };
  const std::vector<Case> cases = {
      {"ru", "ru"}, {"us", "ru"}, {"ru", "us"}, {"de", "ru"}, {"us,ru", "ru"}};
  const Shortcut ctrl_alt_r{true, false, true, "KeyR"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.registered_under) + " then " + c.pressed_under);
    layout(c.registered_under);
    Heard<std::pair<Shortcut, ShortcutState>> heard;
    auto service =
        make_x11_global_shortcuts([&heard](const Shortcut& shortcut, ShortcutState state) {
          heard.add({shortcut, state});
        });
    ASSERT_TRUE(service) << service.error().message;
    const auto registered = (*service)->register_shortcut(ctrl_alt_r);
    ASSERT_TRUE(registered) << registered.error().message;
    if (std::string(c.pressed_under) != c.registered_under) layout(c.pressed_under);
    press(kKeyCodeOfR, true);
    const auto events = heard.wait_for(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, ctrl_alt_r);
    EXPECT_EQ(events[0].second, ShortcutState::Pressed);
    EXPECT_EQ(events[1].second, ShortcutState::Released);
    // Another letter's key does not fire it.
    press(kKeyCodeOfA, true);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(heard.wait_for(0).size(), 2u);
  }
}

TEST_F(X11KeyPlacesTest, TheKeyboardHookNamesALetterKeyByItsPlace) {
  struct Case {
    const char* started_under;
    const char* pressed_under;
    int keycode;
    int virtual_key;
  };
  const std::vector<Case> cases = {
      {"us", "us", kKeyCodeOfR, 'R'}, {"ru", "ru", kKeyCodeOfR, 'R'},
      {"ru", "ru", kKeyCodeOfA, 'A'}, {"ru", "ru", kKeyCodeOf1, '1'},
      {"us", "ru", kKeyCodeOfR, 'R'}, {"ru", "us", kKeyCodeOfA, 'A'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.started_under) + " then " + c.pressed_under + " key code " +
                 std::to_string(c.keycode));
    layout(c.started_under);
    auto monitor = open_xinput_keyboard_monitor();
    ASSERT_TRUE(monitor) << monitor.error().message;
    Heard<KeyboardKeyEvent> heard;
    std::thread hook(
        [&] { (*monitor)->run([&heard](const KeyboardKeyEvent& key) { heard.add(key); }); });
    if (std::string(c.pressed_under) != c.started_under) layout(c.pressed_under);
    std::this_thread::sleep_for(200ms);  // the hook listens
    press(c.keycode);
    const auto events = heard.wait_for(2);
    (*monitor)->stop();
    hook.join();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].virtual_key, c.virtual_key);
    EXPECT_TRUE(events[0].down);
    EXPECT_EQ(events[1].virtual_key, c.virtual_key);
    EXPECT_FALSE(events[1].down);
  }
}

// On a layout that moves letters (a German keyboard swaps Y and Z, a French one A and Q and moves
// M), a shortcut is the key that types its letter, as the keyboard hook names that key: a hotkey
// recorded by pressing the key labelled Z means that key in both. Only a layout without the letter
// falls back to its place.
TEST_F(X11KeyPlacesTest, AShortcutAndTheHookMeanTheKeyThatTypesTheLetter) {
  struct Case {
    const char* registered_under;
    const char* pressed_under;
    const char* key;
    int fires;       // the key code that fires the shortcut
    int stays_idle;  // the key code of the letter's place elsewhere
  };
  constexpr int kAD01 = 24, kAD06 = 29, kAC01 = 38, kAC10 = 47, kAB01 = 52, kAB07 = 58;
  const std::vector<Case> cases = {
      {"de", "de", "KeyZ", kAD06, kAB01},
      {"de", "de", "KeyY", kAB01, kAD06},
      {"fr", "fr", "KeyA", kAD01, kAC01},
      {"fr", "fr", "KeyM", kAC10, kAB07},
      {"us", "us", "KeyZ", kAB01, kAD06},
      {"ru", "ru", "KeyZ", kAB01, kAD06},
      // The layout changes while it runs: the shortcut moves to the key that now types it.
      {"us", "de", "KeyZ", kAD06, kAB01},
      {"de", "us", "KeyZ", kAB01, kAD06},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.registered_under) + " then " + c.pressed_under + " " + c.key);
    layout(c.registered_under);
    Heard<std::pair<Shortcut, ShortcutState>> heard;
    auto service =
        make_x11_global_shortcuts([&heard](const Shortcut& shortcut, ShortcutState state) {
          heard.add({shortcut, state});
        });
    ASSERT_TRUE(service) << service.error().message;
    const Shortcut shortcut{true, false, true, c.key};
    const auto registered = (*service)->register_shortcut(shortcut);
    ASSERT_TRUE(registered) << registered.error().message;
    if (std::string(c.pressed_under) != c.registered_under) layout(c.pressed_under);
    auto monitor = open_xinput_keyboard_monitor();
    ASSERT_TRUE(monitor) << monitor.error().message;
    Heard<KeyboardKeyEvent> keys;
    std::thread hook(
        [&] { (*monitor)->run([&keys](const KeyboardKeyEvent& key) { keys.add(key); }); });
    std::this_thread::sleep_for(200ms);  // the hook listens
    press(c.stays_idle, true);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(heard.wait_for(0).empty()) << "fired by key code " << c.stays_idle;
    heard.clear();
    press(c.fires, true);
    const auto events = heard.wait_for(2);
    std::this_thread::sleep_for(200ms);
    (*monitor)->stop();
    hook.join();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, shortcut);
    EXPECT_EQ(events[0].second, ShortcutState::Pressed);
    EXPECT_EQ(events[1].second, ShortcutState::Released);
    // The hook names the key that fired by the shortcut's letter, and no other key so.
    std::vector<int> pressed_letters;
    for (const auto& key : keys.wait_for(0)) {
      if (key.down && key.virtual_key >= 'A' && key.virtual_key <= 'Z')
        pressed_letters.push_back(key.virtual_key);
    }
    ASSERT_FALSE(pressed_letters.empty());
    EXPECT_EQ(pressed_letters.back(), c.key[3]);
    EXPECT_EQ(std::count(pressed_letters.begin(), pressed_letters.end(), c.key[3]), 1);
  }
}

TEST(KeyPlaces, LettersDigitsAndFunctionKeysHaveTheirUsPlace) {
  struct Case {
    int virtual_key;
    std::optional<std::string_view> place;
  };
  const std::vector<Case> cases = {
      {'Q', "AD01"},       {'R', "AD04"},        {'P', "AD10"},        {'A', "AC01"},
      {'L', "AC09"},       {'Z', "AB01"},        {'M', "AB07"},        {'1', "AE01"},
      {'9', "AE09"},       {'0', "AE10"},        {0x70, "FK01"},       {0x7B, "FK12"},
      {0x87, "FK24"},      {0x5B, std::nullopt}, {0x20, std::nullopt}, {-1, std::nullopt},
      {300, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(x11::key_position_of_virtual_key(c.virtual_key), c.place) << c.virtual_key;
    if (c.place) {
      EXPECT_EQ(x11::virtual_key_at_key_position(*c.place), c.virtual_key);
    }
  }
  EXPECT_EQ(x11::virtual_key_at_key_position("LCTL"), std::nullopt);
  EXPECT_EQ(x11::virtual_key_at_key_position(""), std::nullopt);
}

}  // namespace
}  // namespace torvel::platform
