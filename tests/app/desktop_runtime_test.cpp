/*
 * Checks how the desktop runtime starts, releases and takes new settings, with a fake shell and
 * fake dictation threads in place of real windows, a keyboard hook and audio. The fake callbacks
 * write to one list of steps, which is how the tests compare the order of starting and stopping.
 * Outcomes that show only in the log are read back from a log file in a temporary folder. The
 * tests of changed settings build on the same fixture: they start a runtime first, apply settings
 * to it and count how often the emit callback runs.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/app_config.h"
#include "app/apply_settings.h"
#include "app/desktop_runtime.h"
#include "core/log.h"
#include "fixtures/temp_data_folder.h"
#include "shell/fake/fake_app.h"

namespace torvel::app {
namespace {

using settings::AppSettings;
using shell::FakeApp;

// Stand-ins for the dictation module's threads that record what happens to them.
struct FakeDictation {
  std::vector<std::string> steps;
  // Holds only hotkeys handed over after the start; the one the hook starts with appears in
  // `steps` instead.
  std::vector<settings::HotkeyConfig> hotkeys_set;
  std::optional<std::string> hook_failure;
  std::optional<std::string> controller_failure;
  // Stays empty until the controller has started, so it also tells whether the start got that far.
  std::optional<ControllerLoopContext> context;

  // The callbacks capture `this`, so this object must outlive every runtime started with them.
  DictationThreads threads() {
    DictationThreads threads;
    threads.start_keyboard_hook =
        [this](const settings::HotkeyConfig& hotkey) -> Result<KeyboardHookHandle> {
      // Recorded before the failure check, so a refused hook leaves this step as well.
      steps.push_back("hook started vk=" + std::to_string(hotkey.virtual_key));
      if (hook_failure) return fail(*hook_failure);
      // The flag is shared by all copies of the stop function, so stopping twice, or through two
      // copies, records one step.
      auto stopped = std::make_shared<bool>(false);
      return KeyboardHookHandle{
          [this](const settings::HotkeyConfig& next) { hotkeys_set.push_back(next); },
          [this, stopped] {
            if (std::exchange(*stopped, true)) return;
            steps.push_back("hook stopped");
          }};
    };
    threads.start_controller = [this](ControllerLoopContext loop) -> Result<NamedThread> {
      if (controller_failure) return fail(*controller_failure);
      context = loop;
      // Stands in for the controller loop: it looks at the shared flag every 5 ms and records its
      // end only once the flag is cleared. A release that did not wait for it could put this step
      // after the hook's.
      return spawn_named_thread("Torvel.Shell.DesktopRuntime", [this, running = loop.running] {
        while (running->load())
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        steps.push_back("controller ended");
      });
    };
    // The two restore callbacks write different texts, so a test can tell which of them a release
    // chose.
    threads.restore_after_dictation = [this] { steps.push_back("audio restored"); };
    threads.restore_system_audio = [this] { steps.push_back("audio unmuted, media left paused"); };
    return threads;
  }
};

class DesktopRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_log_file(folder_.file("torvel.log")).has_value());
    // One 1920 x 1080 monitor with a 40-pixel panel at the bottom; the pointer in its middle.
    app_.screens = {{{0, 0}, {1920, 1080}, true, {0, 0}, {1920, 1040}, 1.0}};
    app_.cursor = shell::Position{960, 540};
  }
  // Runs before the members are destroyed, so the log sink is gone before the folder that holds
  // its file.
  void TearDown() override { uninstall_log_sink(); }

  // Returns the log's lines with everything up to and including "[INFO] " cut off, so tests need
  // not know the prefix. A line without that marker is kept whole.
  std::vector<std::string> messages() const {
    std::vector<std::string> lines;
    std::istringstream in(folder_.read("torvel.log"));
    for (std::string line; std::getline(in, line);) {
      const std::string marker = "[INFO] ";
      const auto at = line.find(marker);
      lines.push_back(at == std::string::npos ? line : line.substr(at + marker.size()));
    }
    return lines;
  }
  // Compares whole messages, so a line that merely contains the text does not count.
  bool logged(std::string_view line) const {
    const auto lines = messages();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Without a loader the runtime starts with hotkey 91, the value in the steps that several tests
  // below expect.
  Result<std::shared_ptr<DesktopRuntime>> start(RuntimeSettingsLoader loader = {}) {
    return start_desktop_runtime(app_, dictation_.threads(), loader);
  }

  testing::TempDataFolder folder_;
  FakeApp app_;
  FakeDictation dictation_;
};

TEST_F(DesktopRuntimeTest, BuildsHiddenClickThroughWindowsAndStartsBothThreads) {
  AppSettings saved;
  // 0x7B is 123, the number in the step and the log line below. It differs from the 91 of a start
  // without a loader, so it shows that the loaded settings reached the hook.
  saved.hotkey.virtual_key = 0x7B;
  auto runtime = start([saved] { return Result<AppSettings>(saved); });
  ASSERT_TRUE(runtime) << runtime.error().message;
  auto* pill = app_.fake_window(kOverlayWindowLabel);
  auto* mascot = app_.fake_window(kMascotWindowLabel);
  ASSERT_TRUE(pill && mascot);
  EXPECT_FALSE(pill->visible);
  EXPECT_TRUE(pill->ignores_cursor);
  EXPECT_FALSE(mascot->visible);
  for (auto* window : {pill, mascot}) {
    EXPECT_FALSE(window->config.focused);
    EXPECT_FALSE(window->config.decorations);
    EXPECT_TRUE(window->config.transparent);
    EXPECT_TRUE(window->config.always_on_top);
    EXPECT_TRUE(window->config.skip_taskbar);
    EXPECT_FALSE(window->config.resizable);
  }
  EXPECT_EQ(pill->config.title, "Torvel Overlay");
  EXPECT_EQ(pill->config.page, "overlay.html");
  EXPECT_EQ(mascot->config.title, "Torvy");
  EXPECT_EQ(mascot->config.page, "mascot.html");
  EXPECT_EQ(mascot->config.init_script.size(), 114u);
  EXPECT_EQ(mascot->config.size, (shell::Size{248, 138}));
  // Measured from the work area, not the whole screen: 1920 - 248 - 18 = 1654 and 1040 - 138 - 18
  // = 884, a margin of 18 pixels at the right and above the panel.
  EXPECT_EQ(mascot->config.position, (shell::Position{1654, 884}));
  // Across, (1920 - 540) / 2 = 690; down, 1040 - 270 - 12 = 758, so 12 pixels stay free above the
  // panel.
  EXPECT_EQ(pill->config.position, (shell::Position{690, 758}));  // 540 x 270, bottom centre
  EXPECT_EQ(dictation_.steps, std::vector<std::string>{"hook started vk=123"});
  EXPECT_TRUE(
      logged("desktop runtime native settings hotkey_vk=123 mode=0 ctrl=true "
             "shift=false alt=false"));
  EXPECT_TRUE(logged("desktop runtime hotkey installed"));
  EXPECT_TRUE(logged("dictionary overlay notifier registered"));
  EXPECT_EQ((*(*runtime)->settings->lock())->hotkey.virtual_key, 0x7B);
  ASSERT_TRUE(dictation_.context.has_value());
  EXPECT_TRUE(dictation_.context->hook.has_value());

  // The test calls the page-load callback itself, as the fake shell loads no page.
  mascot->config.on_page_load("started", "torvel://localhost/mascot.html");
  EXPECT_EQ(messages().back(), "mascot page load event=started url=torvel://localhost/mascot.html");
}

// The audio is restored last, when neither thread can act any more. A second release and the
// destructor must both find nothing left to do, so the count stays at four.
TEST_F(DesktopRuntimeTest, ReleaseStopsControllerThenHookThenRestoresOnce) {
  auto runtime = start();
  ASSERT_TRUE(runtime);
  (*runtime)->release();
  EXPECT_EQ(dictation_.steps, (std::vector<std::string>{"hook started vk=91", "controller ended",
                                                        "hook stopped", "audio restored"}));
  (*runtime)->release();
  runtime->reset();  // the destructor releases nothing more
  EXPECT_EQ(dictation_.steps.size(), 4u);
  EXPECT_NE(app_.window(kOverlayWindowLabel), nullptr);  // the windows stay
}

// The choice is made before the release, which then runs one restore callback in place of the
// other, never both.
TEST_F(DesktopRuntimeTest, LeavingMediaPausedRestoresOnlyTheAudioAfterTheThreadsStop) {
  auto runtime = start();
  ASSERT_TRUE(runtime);
  (*runtime)->leave_media_paused();
  (*runtime)->release();
  EXPECT_EQ(dictation_.steps,
            (std::vector<std::string>{"hook started vk=91", "controller ended", "hook stopped",
                                      "audio unmuted, media left paused"}));
}

// The window made beforehand is visible, while the runtime builds its own hidden. Still visible
// and with no recorded calls, it was neither replaced nor adjusted.
TEST_F(DesktopRuntimeTest, ExistingWindowsAreLeftAlone) {
  shell::WindowConfig custom = overlay_window_config();
  custom.visible = true;
  app_.create_window(custom);
  ASSERT_TRUE(start());
  auto* pill = app_.fake_window(kOverlayWindowLabel);
  EXPECT_TRUE(pill->visible);
  EXPECT_TRUE(pill->calls.empty());
}

// The overlay is required, so its error becomes the result of the start. The empty step list shows
// that it is built before the hook starts.
TEST_F(DesktopRuntimeTest, FailingOverlayBuildFailsBeforeAnythingElse) {
  app_.create_failures[std::string(kOverlayWindowLabel)] = "no display";
  auto runtime = start();
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error().message, "no display");
  EXPECT_EQ(app_.window(kMascotWindowLabel), nullptr);
  EXPECT_TRUE(dictation_.steps.empty());
}

// Unlike the overlay, the mascot is optional: its error goes to the log, and the hook and
// controller start as usual.
TEST_F(DesktopRuntimeTest, FailingMascotBuildStillGivesAWholeRuntime) {
  app_.create_failures[std::string(kMascotWindowLabel)] = "mascot broke";
  auto runtime = start();
  ASSERT_TRUE(runtime);
  EXPECT_TRUE(logged("mascot window prebuild failed during startup error=mascot broke"));
  EXPECT_TRUE((*runtime)->hotkey_hook.has_value());
  EXPECT_TRUE(dictation_.context.has_value());
}

// Two failures at once, in the loader and in the hook, and neither fails the start. The controller
// still runs, but its context holds no hook.
TEST_F(DesktopRuntimeTest, HookFailureLeavesTheRuntimeWithoutAHotkey) {
  dictation_.hook_failure = "Unable to install the keyboard hook.";
  auto runtime = start([] { return Result<AppSettings>(fail("settings unreadable")); });
  ASSERT_TRUE(runtime);
  EXPECT_FALSE((*runtime)->hotkey_hook.has_value());
  EXPECT_TRUE(
      logged("desktop runtime hotkey install failed error=Unable to install the keyboard "
             "hook."));
  // Unreadable settings start from the defaults, without a log line.
  EXPECT_EQ(**(*runtime)->settings->lock(), settings::default_app_settings());
  EXPECT_FALSE(dictation_.context->hook.has_value());
}

// The hook is already running when the controller fails, so the start has to stop it before it
// returns the error. No audio step follows.
TEST_F(DesktopRuntimeTest, ControllerFailureStopsTheHookAndFailsTheStart) {
  dictation_.controller_failure = "Resource temporarily unavailable";
  auto runtime = start();
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error().message, "Resource temporarily unavailable");
  EXPECT_EQ(dictation_.steps, (std::vector<std::string>{"hook started vk=91", "hook stopped"}));
}

// Starts each test from a running runtime with default-constructed settings, which are what the
// first applied settings are compared with.
class ApplySettingsTest : public DesktopRuntimeTest {
 protected:
  void SetUp() override {
    DesktopRuntimeTest::SetUp();
    auto started = start([] { return Result<AppSettings>(AppSettings{}); });
    ASSERT_TRUE(started);
    runtime_ = *started;
  }
  void TearDown() override {
    // Released before the base class removes the log sink, so the controller thread has ended
    // while the log is still in place.
    runtime_->release();
    DesktopRuntimeTest::TearDown();
  }
  // Applies settings with a default overlay state and an emit callback that succeeds and counts
  // its calls.
  Result<void> apply(const AppSettings& settings) {
    return apply_settings_to_runtime(*runtime_, settings, OverlayDictationState{}, false, [this] {
      ++emitted_;
      return Result<void>{};
    });
  }

  std::shared_ptr<DesktopRuntime> runtime_;
  int emitted_ = 0;
};

// The first call changes mascot_enabled, and that alone sends the hotkey to the hook again. The
// second finds equal settings, so the count stays at one, yet the emit callback runs both times.
TEST_F(ApplySettingsTest, SameSettingsTwiceChangeNothingButStillRedrawAndEmit) {
  AppSettings next;
  next.mascot_enabled = true;
  ASSERT_TRUE(apply(next));
  ASSERT_TRUE(apply(next));
  EXPECT_EQ(emitted_, 2);
  EXPECT_EQ(dictation_.hotkeys_set.size(), 1u);
  EXPECT_TRUE((*runtime_->settings->lock())->mascot_enabled);
  EXPECT_TRUE(app_.fake_window(kMascotWindowLabel)->visible);
}

TEST_F(ApplySettingsTest, HotkeyChangeReachesTheHook) {
  AppSettings next;
  next.hotkey.mode = settings::kHotkeyModeToggle;
  ASSERT_TRUE(apply(next));
  ASSERT_EQ(dictation_.hotkeys_set.size(), 1u);
  EXPECT_EQ(dictation_.hotkeys_set[0].mode, settings::kHotkeyModeToggle);
}

// NaN is not equal to itself, so settings that hold one differ even from their own copy, and both
// calls reach the hook. Lists are compared in order: swapping two recipes is a change, and the
// stored settings take the new order.
TEST_F(ApplySettingsTest, NaNAndReorderedListsCountAsChanges) {
  AppSettings nan;
  nan.vad_threshold = std::nanf("");
  ASSERT_TRUE(apply(nan));
  ASSERT_TRUE(apply(nan));
  EXPECT_EQ(dictation_.hotkeys_set.size(), 2u);

  AppSettings recipes;
  recipes.recipes = {{"a", "A", "", "p"}, {"b", "B", "", "q"}};
  ASSERT_TRUE(apply(recipes));
  std::swap(recipes.recipes[0], recipes.recipes[1]);
  ASSERT_TRUE(apply(recipes));
  EXPECT_EQ((*runtime_->settings->lock())->recipes[0].id, "b");
}

TEST_F(ApplySettingsTest, PoisonedSettingsLockStillRedrawsAndEmits) {
  try {
    // The exception leaves the block while the guard is held, and that is what poisons the lock.
    auto held = runtime_->settings->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  AppSettings next;
  next.overlay_always_visible = true;
  ASSERT_TRUE(apply(next));
  EXPECT_EQ(emitted_, 1);
  // With the lock poisoned the hook gets no new hotkey. The overlay still becomes visible, so the
  // redraw works from the settings passed in.
  EXPECT_TRUE(dictation_.hotkeys_set.empty());
  EXPECT_TRUE(app_.fake_window(kOverlayWindowLabel)->visible);
}

TEST_F(ApplySettingsTest, EmitFailureIsTheResult) {
  // Called directly because the emit callback in apply() cannot fail.
  auto result = apply_settings_to_runtime(*runtime_, AppSettings{}, OverlayDictationState{}, false,
                                          [] { return Result<void>(fail("no pages")); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "no pages");
}

}  // namespace
}  // namespace torvel::app
