/*
 * Checks where the recipe picker window is placed, how it is shown and hidden, and which window
 * becomes the target of the next run. Placement is tested as plain arithmetic over monitors,
 * cursor and overlay pill; the window tests drive the same code through a fake app that records
 * the calls made on its window. Opening reads the settings, places the window, shows it and gives
 * it the focus, and hiding also drops an instruction still being recorded. The recording, the
 * registered app and the saved target live outside the fixtures, so tests that set them also clear
 * them.
 */
#include "insertion/recipe_picker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include <unistd.h>

#include "fake_desktop.h"
#include "insertion/instructions.h"
#include "insertion/selection_prompt.h"
#include "shell/fake/fake_app.h"

namespace torvel::insertion {
namespace {

using settings::OverlayPosition;
using shell::Monitor;

const Monitor kFullHd{{0, 0}, {1920, 1080}, true};

// The expected numbers follow from a picker of 360 by 330 and a margin of 12, both multiplied by
// the scale. Bottom-center on 1920x1080 gives x = (1920 - 360) / 2 = 780 and y = 1080 - 12 - 330 =
// 738. A pill on the same monitor pushes the picker away with another 12 between them: above a
// pill at 996 it lands on 996 - 12 - 330 = 654, and below one at 12 with height 52 on 12 + 52 + 12
// = 76. A pill on another monitor changes nothing.
TEST(RecipePickerPlacement, Cases) {
  struct Case {
    std::string name;
    PickerScreen screen;
    PickerPlacement expected;
  };
  const Case cases[] = {
      {"bottom-center, pill elsewhere",
       {1.0,
        OverlayPosition::BottomCenter,
        500,
        500,
        {kFullHd, Monitor{{1920, 0}, {1920, 1080}, false}},
        PixelRect{2300, 996, 340, 72}},
       {780, 738, false}},
      {"bottom-center above the pill",
       {1.0, OverlayPosition::BottomCenter, 500, 500, {kFullHd}, PixelRect{790, 996, 340, 72}},
       {780, 654, true}},
      {"top-left below the pill",
       {1.0, OverlayPosition::TopLeft, 5, 5, {kFullHd}, PixelRect{12, 12, 112, 52}},
       {12, 76, true}},
      {"top-right corner",
       {1.0, OverlayPosition::TopRight, 5, 5, {kFullHd}, std::nullopt},
       {1920 - 12 - 360, 12, false}},
      {"scale 1.5",
       {1.5, OverlayPosition::BottomLeft, 5, 5, {kFullHd}, std::nullopt},
       {18, 1080 - 18 - 495, false}},
      // Smaller than the picker: the second clamp wins, left and top may lie outside.
      {"tiny monitor",
       {1.0, OverlayPosition::TopLeft, 5, 5, {Monitor{{0, 0}, {300, 200}, true}}, std::nullopt},
       {300 - 12 - 360, 200 - 12 - 330, false}},
      {"cursor outside every monitor",
       {1.0,
        OverlayPosition::TopLeft,
        -50,
        -50,
        {Monitor{{1920, 0}, {1280, 800}, false}, Monitor{{0, 0}, {1920, 1080}, true}},
        std::nullopt},
       {12, 12, false}},
      {"second monitor under the cursor",
       {1.0,
        OverlayPosition::TopLeft,
        2000,
        10,
        {kFullHd, Monitor{{1920, 0}, {1280, 800}, false}},
        std::nullopt},
       {1932, 12, false}},
  };
  for (const auto& c : cases) {
    auto placement = place_recipe_picker(c.screen);
    ASSERT_TRUE(placement) << c.name;
    EXPECT_EQ(*placement, c.expected) << c.name;
  }
  // A default PickerScreen lists no monitors, so there is nothing to fall back on and the call
  // fails instead of returning a made-up position.
  EXPECT_EQ(place_recipe_picker(PickerScreen{}).error().message, "no monitor available for cursor");
}

TEST(RecipePickerPlacement, RoundingAndOverlayTest) {
  // Halves round away from zero, NaN becomes 0, and a value too large for 32 bits stops at the
  // largest one instead of overflowing.
  EXPECT_EQ(round_pixels(2.5), 3);
  EXPECT_EQ(round_pixels(-2.5), -3);
  EXPECT_EQ(round_pixels(std::nan("")), 0);
  EXPECT_EQ(round_pixels(1e12), std::numeric_limits<std::int32_t>::max());
  const PixelRect monitor{0, 0, 100, 100};
  // This pill spans 90 to 130 on a monitor that ends at 100, so it does not count as being there.
  // The next one ends exactly at 100 and still does.
  EXPECT_EQ(overlay_rect_on_monitor(monitor, PixelRect{90, 90, 40, 40}), std::nullopt);
  EXPECT_EQ(overlay_rect_on_monitor(monitor, PixelRect{80, 80, 20, 20}),
            (PixelRect{80, 80, 20, 20}));
  EXPECT_EQ(overlay_rect_on_monitor(monitor, std::nullopt), std::nullopt);
}

class RecipePickerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.screens = {kFullHd};
    app.cursor = shell::Position{100, 100};
  }
  SettingsReader reader() {
    // The settings are copied out when the reader is called, not when it is made, so a test can
    // change them between two openings. The lambda holds the fixture's address and must not
    // outlive it.
    return [this]() -> Result<settings::AppSettings> { return settings; };
  }
  shell::FakeApp app;
  settings::AppSettings settings = settings::default_app_settings();
};

TEST_F(RecipePickerWindowTest, HotkeyTogglesAndTheWindowIsBuiltOnce) {
  on_recipe_picker_hotkey(app, true, reader());
  auto* picker = app.fake_window(kRecipePickerLabel);
  ASSERT_NE(picker, nullptr);
  EXPECT_TRUE(picker->visible);
  EXPECT_EQ(picker->config.title, "Torvel Recipes");
  EXPECT_EQ(picker->config.page, "recipe_picker.html");
  EXPECT_FALSE(picker->config.decorations);
  EXPECT_TRUE(picker->config.transparent);
  EXPECT_TRUE(picker->config.always_on_top);
  EXPECT_TRUE(picker->config.skip_taskbar);
  EXPECT_EQ(picker->config.position, (shell::Position{780, 738}));
  on_recipe_picker_hotkey(app, false, reader());  // a release does nothing
  EXPECT_TRUE(picker->visible);
  on_recipe_picker_hotkey(app, true, reader());
  EXPECT_FALSE(picker->visible);
  // The second press hid the window but left it in the app, ready for the next opening.
  EXPECT_EQ(app.windows.size(), 1u);
}

// A picker that closes while Space is held leaves no microphone running: nothing could finish
// that recording any more.
TEST_F(RecipePickerWindowTest, ClosingThePickerStopsAnInstructionBeingRecorded) {
  ASSERT_TRUE(open_recipe_picker(app, reader()));
  InstructionServices services;
  services.read_settings = [] {
    return Result<settings::AppSettings>(settings::default_app_settings());
  };
  int discarded = 0;
  // A recording is a pair of callbacks, one that finishes it and one that throws it away.
  // Finishing fails here, so the count can rise through the second callback alone.
  services.start_microphone = [&](const std::string&) -> Result<InstructionRecording> {
    return InstructionRecording{
        []() -> Result<InstructionAudio> { return fail("never finished here"); },
        [&] { ++discarded; }};
  };
  ASSERT_TRUE(start_instruction_recording(services));
  ASSERT_TRUE(hide_recipe_picker(app));
  EXPECT_EQ(discarded, 1);
  EXPECT_EQ(finish_instruction_recording(services).error().message,
            "No instruction is being recorded.");
  ASSERT_TRUE(hide_recipe_picker(app));  // closed again: nothing more to stop
  EXPECT_EQ(discarded, 1);
}

TEST_F(RecipePickerWindowTest, OpenPlacesAVisiblePickerAgainAndRefocuses) {
  ASSERT_TRUE(open_recipe_picker(app, reader()));
  auto* picker = app.fake_window(kRecipePickerLabel);
  // Drops the calls of the first opening, so that the comparison below sees those of the second
  // one.
  picker->calls.clear();
  settings.overlay_position = settings::OverlayPosition::TopLeft;
  ASSERT_TRUE(open_recipe_picker(app, reader()));
  EXPECT_TRUE(picker->visible);
  EXPECT_EQ(picker->config.position, (shell::Position{12, 12}));
  // The order matters: moving the window before showing it keeps it from appearing at the old
  // place first.
  EXPECT_EQ(picker->calls, (std::vector<std::string>{"set_position", "show", "set_focus"}));
}

TEST_F(RecipePickerWindowTest, RecipesTurnedOffAndPlacementFailures) {
  settings.recipes_enabled = false;
  EXPECT_EQ(open_recipe_picker(app, reader()).error().message,
            "Recipes are turned off in Torvel settings.");
  // The hotkey has no result to return, so the refusal shows in that no window was built.
  on_recipe_picker_hotkey(app, true, reader());
  EXPECT_EQ(app.window(kRecipePickerLabel), nullptr);

  // Without a cursor position the picker still shows where it is.
  settings.recipes_enabled = true;
  app.cursor.reset();
  ASSERT_TRUE(open_recipe_picker(app, reader()));
  EXPECT_TRUE(app.fake_window(kRecipePickerLabel)->visible);
  EXPECT_EQ(app.fake_window(kRecipePickerLabel)->config.position, std::nullopt);
}

TEST_F(RecipePickerWindowTest, WorkersHideTheRegisteredPicker) {
  EXPECT_TRUE(hide_registered_recipe_picker());  // none registered: nothing to hide
  ASSERT_TRUE(open_recipe_picker(app, reader()));
  register_recipe_picker_app(&app);
  // Starts out as a failure, so the check below passes only if the worker really stored a result.
  Result<void> hidden = fail("not run");
  std::thread worker([&] { hidden = hide_registered_recipe_picker(); });
  worker.join();
  // The registration holds a pointer to the fixture's app, so it is cleared before the app is
  // destroyed.
  register_recipe_picker_app(nullptr);
  EXPECT_TRUE(hidden);
  EXPECT_FALSE(app.fake_window(kRecipePickerLabel)->visible);
}

TEST_F(RecipePickerWindowTest, CancelBeforeAnyShowSucceeds) {
  EXPECT_TRUE(cancel_recipe_picker(app));
  ASSERT_TRUE(open_recipe_picker(app, reader()));
  app.fake_window(kRecipePickerLabel)->failure = "gone";
  EXPECT_EQ(cancel_recipe_picker(app).error().message, "Failed to hide recipe picker: gone");
}

TEST(RecipePickerTarget, TheWindowInFrontWhenThePickerOpensIsTheNextRunsTarget) {
  // Windows 7 and 8 get the test's own process id, which makes them Torvel's own. Their titles
  // alone tell the main window, a valid target, from the picker, which is not.
  const auto self = static_cast<std::uint32_t>(getpid());
  FakeDesktop fake;
  fake.windows.windows[5] = {100, "Notes", "/usr/bin/gedit", std::nullopt};
  fake.windows.windows[6] = {200, "Page", "/opt/google/chrome/chrome", "https://example.org/"};
  fake.windows.windows[7] = {self, "Torvel", "/usr/bin/torvel_voice", std::nullopt};
  fake.windows.windows[8] = {self, std::string(kRecipePickerTitle), "/usr/bin/torvel_voice",
                             std::nullopt};
  struct Step {
    const char* name;
    platform::WindowHandle front;
    std::optional<platform::WindowHandle> target;  // saved afterwards; nothing: none saved
  };
  // The steps build on each other: what one leaves saved is the starting point of the next. The
  // picker is in front twice, once with window 7 saved, which stays, and once after the target was
  // forgotten, which stays empty.
  const Step steps[] = {
      {"another program's window", 5, 5},
      {"a browser, whose address is not read on the main thread", 6, 6},
      {"Torvel's own main window", 7, 7},
      {"the picker itself keeps the window it was opened over", 8, 7},
      {"no window in front forgets the earlier one", 0, std::nullopt},
      {"the picker again, with nothing saved", 8, std::nullopt},
      {"another program's window after that", 5, 5},
  };
  forget_selection_target();
  for (const auto& step : steps) {
    fake.windows.active = step.front;
    remember_window_behind_picker(fake.desktop());
    auto saved = remembered_selection_target();
    ASSERT_EQ(saved.has_value(), step.target.has_value()) << step.name;
    if (saved) {
      EXPECT_EQ(saved->hwnd, *step.target) << step.name;
      EXPECT_EQ(saved->process_id, fake.windows.windows[*step.target].process_id) << step.name;
    }
  }
  // Window 6 has an address that could have been read, so the zero shows that remembering a
  // browser window skips it.
  EXPECT_EQ(fake.accessibility.address_reads, 0);
  forget_selection_target();
}

}  // namespace
}  // namespace torvel::insertion
