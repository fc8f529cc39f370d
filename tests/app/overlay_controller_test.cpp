/*
 * Drives the overlay controller against a fake app with one fake monitor and checks what reaches
 * the pill and mascot windows: events, size, place, visibility and whether clicks fall through.
 * State goes in by three routes: a dictation state through render_overlay, a notice through the
 * notifier, or a presentation or placement handed over directly. All three share the controller's
 * stored payload and its presenter, so a test's steps depend on the ones before them. The log is
 * written to a temporary folder, and several tests read it back to tell a deliberate skip from a
 * silent one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "app/app_config.h"
#include "app/apply_settings.h"
#include "app/desktop_runtime.h"
#include "app/overlay_controller.h"
#include "app/overlay_windows.h"
#include "core/log.h"
#include "fixtures/temp_data_folder.h"
#include "shell/fake/fake_app.h"

namespace torvel::app {
namespace {

using settings::AppSettings;
using shell::FakeApp;
using shell::FakeWindow;

// Fields other than the state keep their defaults, so a test adds pending text or a transcript
// only where it matters.
OverlayDictationState in_state(std::string state) {
  OverlayDictationState dictation;
  dictation.state = std::move(state);
  return dictation;
}

// The controller is built together with the fixture, before SetUp creates the windows, so nothing
// may be rendered until SetUp is done. It is declared after app_ because its initializer uses
// app_.
class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here leaves SetUp at once, and gtest then skips the test body, so no test
    // runs without its log.
    ASSERT_TRUE(install_log_file(folder_.file("torvel.log")).has_value());
    // One 1920 x 1080 monitor with a 40-pixel panel at the bottom; the pointer in its middle.
    app_.screens = {{{0, 0}, {1920, 1080}, true, {0, 0}, {1920, 1040}, 1.0}};
    // The pointer has to be on a monitor: the pill is placed on the one below it and stays where
    // it is when there is none.
    app_.cursor = shell::Position{960, 540};
    app_.create_window(overlay_window_config());
    app_.create_window(mascot_window_config());
  }
  // Runs before the fixture's members are destroyed, so the sink lets go of the log while its
  // folder still exists.
  void TearDown() override { uninstall_log_sink(); }

  // Reads the whole file again at each call, so lines logged since the last call are included.
  // Text up to and including the marker is cut, which lets tests compare bare messages; a line
  // without the marker is kept whole.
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
  // The lookup is dereferenced unchecked, which holds only once SetUp has created the windows.
  FakeWindow& pill() { return *app_.fake_window(kOverlayWindowLabel); }
  FakeWindow& mascot() { return *app_.fake_window(kMascotWindowLabel); }
  std::size_t pill_events() { return pill().events.size(); }

  testing::TempDataFolder folder_;
  FakeApp app_;
  OverlayController overlay_ = make_overlay_controller(app_);
  AppSettings settings_;
};

TEST_F(OverlayTest, HiddenUnchangedRenderDoesNothingAndVisibleOneIsPresentedAgain) {
  render_overlay(overlay_, settings_, in_state("Idle"), false);
  EXPECT_EQ(pill_events(), 1u);  // the engine name differs from the resting payload
  // Emptied so that the check below sees only what the second, identical render does.
  pill().calls.clear();
  render_overlay(overlay_, settings_, in_state("Idle"), false);
  EXPECT_EQ(pill_events(), 1u);
  EXPECT_TRUE(pill().calls.empty());

  render_overlay(overlay_, settings_, in_state("Listening"), false);
  render_overlay(overlay_, settings_, in_state("Listening"), false);
  // One event from the first idle render plus one for each listening render: equal payloads are
  // sent again while the pill is visible.
  EXPECT_EQ(pill_events(), 3u);
  EXPECT_TRUE(pill().visible);
  EXPECT_TRUE(pill().ignores_cursor);
  ASSERT_EQ(pill().events.back().first, "overlay-state");
  EXPECT_NE(pill().events.back().second.find(R"("statusText":"Listening")"), std::string::npos);
  // Placed at the bottom centre of the fake monitor's work area for a 340 x 72 pill.
  EXPECT_EQ(pill().config.size, (shell::Size{340, 72}));
  // x is (1920 - 340) / 2 = 790. y is 1040 - 72 - 12 = 956, measured from the top of the panel and
  // not from the screen's edge.
  EXPECT_EQ(pill().config.position, (shell::Position{790, 956}));
}

TEST_F(OverlayTest, ShownPillIsToldOnceEachTimeItAppears) {
  int told = 0;
  // The callback counts changes from hidden to shown, so switching from listening to processing
  // must not raise the count.
  watch_overlay_shown(overlay_, [&] { ++told; });
  EXPECT_FALSE(overlay_visible(overlay_));
  render_overlay(overlay_, settings_, in_state("Idle"), false);
  EXPECT_EQ(told, 0);
  render_overlay(overlay_, settings_, in_state("Listening"), false);
  EXPECT_TRUE(overlay_visible(overlay_));
  EXPECT_EQ(told, 1);
  render_overlay(overlay_, settings_, in_state("Processing"), false);
  EXPECT_EQ(told, 1);  // already shown
  render_overlay(overlay_, settings_, in_state("Idle"), false);
  EXPECT_FALSE(overlay_visible(overlay_));
  // A notice shows the pill through the notifier, not through a render.
  ipc::OverlayPayload notice = current_overlay_payload(overlay_);
  // Only the visible flag differs from the idle payload rendered just before.
  notice.visible = true;
  insertion::update_overlay(overlay_notifier(overlay_), notice, true);
  EXPECT_TRUE(overlay_visible(overlay_));
  EXPECT_EQ(told, 2);
}

TEST_F(OverlayTest, PillFollowsTheConfiguredPlaceAndTakesClicksOnlyWithButtons) {
  settings_.overlay_position = settings::OverlayPosition::TopRight;
  settings_.overlay_appearance = settings::OverlayAppearance::Minimal;
  OverlayDictationState pending = in_state("Idle");
  // Waiting text brings the buttons, which override the minimal appearance chosen above and make
  // the window take clicks.
  pending.pending_final_text = "text";
  pending.pending_text_available = true;
  render_overlay(overlay_, settings_, pending, false);
  const auto payload = current_overlay_payload(overlay_);
  EXPECT_EQ(payload.appearance, settings::OverlayAppearance::Full);  // buttons need the full pill
  EXPECT_EQ(payload.position, settings::OverlayPosition::TopRight);
  EXPECT_FALSE(pill().ignores_cursor);
  // The pill with buttons is 540 wide, so x is 1920 - 540 - 12 = 1368, and y is the same 12-pixel
  // margin from the top.
  EXPECT_EQ(pill().config.position, (shell::Position{1920 - 540 - 12, 12}));

  // Hiding must also restore click-through, as the pending pill had turned it off.
  render_overlay(overlay_, settings_, in_state("Idle"), false);
  EXPECT_FALSE(pill().visible);
  EXPECT_TRUE(pill().ignores_cursor);
}

// A dictation shows the listening pill first: the hidden window already has its size, from the
// start and after any other pill, so showing it resizes nothing and the page's first picture after
// the show is of the right size.
TEST_F(OverlayTest, HiddenPillWaitsAtTheListeningPillsSize) {
  EXPECT_EQ(overlay_window_config().size, (shell::Size{340, 72}));
  OverlayDictationState pending = in_state("Idle");
  pending.pending_final_text = "text";
  pending.pending_text_available = true;
  render_overlay(overlay_, settings_, pending, false);
  // Makes sure the window really left the listening size, or the return to it below would prove
  // nothing.
  EXPECT_EQ(pill().config.size, (shell::Size{540, 270}));

  render_overlay(overlay_, settings_, in_state("Idle"), false);
  EXPECT_FALSE(pill().visible);
  EXPECT_EQ(pill().config.size, (shell::Size{340, 72}));

  render_overlay(overlay_, settings_, in_state("Listening"), false);
  EXPECT_TRUE(pill().visible);
  EXPECT_EQ(pill().config.size, (shell::Size{340, 72}));
}

// A visible pill that turns into a card of another size takes that size together with the card's
// place: a window moved to the new place at the old size would show the earlier state there.
TEST_F(OverlayTest, VisiblePillTakesTheNewStatesSizeWithItsPlace) {
  const auto no_microphone = [] {
    OverlayDictationState state = in_state("NoMicrophone");
    state.last_transcript = OverlayTranscript{"unix-ms:1", ""};
    return state;
  };
  const auto failed = [] {
    OverlayDictationState state = in_state("Error");
    state.pending_final_text = "text";
    return state;
  };
  struct Case {
    const char* name;
    std::function<OverlayDictationState()> next;
  };
  const Case cases[] = {
      {"no microphone", no_microphone},
      {"error", failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Going through idle and listening puts each case at the same start: a visible pill of 340 x
    // 72. Otherwise the second case would begin from the first one's card.
    render_overlay(overlay_, settings_, in_state("Idle"), false);
    render_overlay(overlay_, settings_, in_state("Listening"), false);
    render_overlay(overlay_, settings_, c.next(), false);
    ASSERT_TRUE(pill().visible);
    const shell::Size size = overlay_size_for_state(current_overlay_payload(overlay_));
    // A card of the listening size would pass the size check without any resize, so the sizes have
    // to differ.
    EXPECT_NE(size, listening_overlay_size());
    EXPECT_EQ(pill().config.size, size);
    // The place follows from the new size: centred, with 12 pixels above the panel. A 540 x 270
    // card, for instance, would stand at (690, 758).
    EXPECT_EQ(pill().config.position,
              (shell::Position{(1920 - size.width) / 2, 1040 - 12 - size.height}));
  }
}

TEST_F(OverlayTest, AlwaysVisibleIdlePillStaysClickThrough) {
  // Keeps the idle pill on screen. It has no buttons, so it must still let clicks through.
  settings_.overlay_always_visible = true;
  render_overlay(overlay_, settings_, in_state("Idle"), false);
  const auto payload = current_overlay_payload(overlay_);
  EXPECT_TRUE(payload.visible);
  EXPECT_EQ(payload.accent_tone, "idle");
  EXPECT_EQ(payload.status_text, "Idle");
  EXPECT_EQ(payload.badge_text, "Idle");
  EXPECT_EQ(payload.headline_text, "");
  EXPECT_TRUE(pill().visible);
  EXPECT_TRUE(pill().ignores_cursor);
}

TEST_F(OverlayTest, DictionaryNoticeSurvivesPassiveRefreshes) {
  ipc::OverlayPayload notice = build_overlay_payload();
  notice.visible = true;
  notice.accent_tone = "success";
  notice.status_text = "Dictionary updated";
  insertion::update_overlay(overlay_notifier(overlay_), notice, false);
  // Unlike the idle pill, the notice takes clicks although no text is pending.
  EXPECT_FALSE(pill().ignores_cursor);

  // An idle render counts as passive and leaves the notice in place; the processing render below
  // replaces it.
  render_overlay(overlay_, settings_, in_state("Idle"), false);
  EXPECT_EQ(current_overlay_payload(overlay_).status_text, "Dictionary updated");
  EXPECT_EQ(messages().back(), "overlay dictionary message kept during passive overlay refresh");

  render_overlay(overlay_, settings_, in_state("Processing"), false);
  EXPECT_EQ(current_overlay_payload(overlay_).status_text, "Transcribing");
}

TEST_F(OverlayTest, RecipeOverlaySuspendsRenders) {
  (*overlay_.state->lock())->fields.recipe_overlay_active = true;
  // The flag above was set through a temporary lock that ends with its statement, so this render
  // can take the lock itself.
  render_overlay(overlay_, settings_, in_state("Listening"), false);
  EXPECT_FALSE(current_overlay_payload(overlay_).visible);
  EXPECT_TRUE(pill().events.empty());
}

TEST_F(OverlayTest, PoisonedLockRendersNothingAndPagesGetTheRestingPayloads) {
  try {
    // The exception unwinds while this lock is held, which is what poisons it for later callers.
    auto held = overlay_.state->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // With the state unreadable nothing is sent, and the getters below fall back to hidden payloads
  // instead of failing.
  render_overlay(overlay_, settings_, in_state("Listening"), false);
  EXPECT_TRUE(pill().events.empty());
  EXPECT_FALSE(current_overlay_payload(overlay_).visible);
  EXPECT_EQ(current_mascot_payload(overlay_), hidden_mascot_payload());
}

TEST_F(OverlayTest, LatePresentationNeverCoversANewerOne) {
  auto visible = build_overlay_payload();
  visible.visible = true;
  visible.status_text = "Listening";
  // The first value is the sequence number. This presentation shows the pill, while the older one
  // below would hide it.
  OverlayPresentation newer{
      2,   visible, hidden_mascot_payload(), true, build_overlay_payload(), hidden_mascot_payload(),
      true};
  OverlayPresentation older{
      1,   build_overlay_payload(), hidden_mascot_payload(), true, visible, hidden_mascot_payload(),
      true};
  present_overlay(app_, overlay_.presenter, newer);
  // Sequence 1 arrives after 2 was applied, so it is dropped whole: no event is sent and the pill
  // stays visible.
  present_overlay(app_, overlay_.presenter, older);
  EXPECT_TRUE(pill().visible);
  EXPECT_EQ(pill_events(), 1u);
  EXPECT_EQ(messages().back(), "overlay presentation skipped sequence=1 applied=2");
}

TEST_F(OverlayTest, NoticePresentedLateNeverCoversTheNewerPayload) {
  const auto notifier = overlay_notifier(overlay_);
  auto notice = build_overlay_payload();
  notice.visible = true;
  notice.accent_tone = "success";
  notice.status_text = "Dictionary updated";
  insertion::OverlayChange late{notice, false, build_overlay_payload(), true};
  // The notice was stored, then a newer payload; the notice's presentation arrives last.
  ASSERT_TRUE(notifier.with_fields(
      [&](insertion::OverlayFields& fields) { fields.last_payload = notice; }));
  // The stored payload is now the resting one and no longer matches the notice, so the late
  // presentation must be dropped.
  insertion::update_overlay(notifier, build_overlay_payload(), true);
  const auto events = pill_events();
  notifier.present(late);
  EXPECT_EQ(pill_events(), events);
  EXPECT_FALSE(pill().visible);
}

TEST_F(OverlayTest, MascotShowsAndHidesWithItsSetting) {
  settings_.mascot_enabled = true;
  render_overlay(overlay_, settings_, in_state("Idle"), false);
  EXPECT_TRUE(mascot().visible);
  EXPECT_FALSE(mascot().ignores_cursor);
  EXPECT_EQ(mascot().config.size, (shell::Size{248, 138}));
  // The mascot keeps 18 pixels from the work area's corner: 1920 - 248 - 18 = 1654 and 1040 - 138
  // - 18 = 884.
  EXPECT_EQ(mascot().config.position, (shell::Position{1654, 884}));
  // Dragged elsewhere, it keeps its place while it stays visible.
  mascot().config.position = shell::Position{5, 5};
  // Rendering a new state while the mascot is visible must not put it back in its corner.
  render_overlay(overlay_, settings_, in_state("Listening"), false);
  EXPECT_EQ(mascot().config.position, (shell::Position{5, 5}));

  settings_.mascot_enabled = false;
  render_overlay(overlay_, settings_, in_state("Idle"), false);
  EXPECT_FALSE(mascot().visible);
  EXPECT_TRUE(mascot().ignores_cursor);
  const auto lines = messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "render_mascot hiding mascot because visibility turned off"),
            lines.end());
}

TEST_F(OverlayTest, SamePlaceMovesNothing) {
  // A presenter of its own remembers no earlier place, so the first call is sure to move the
  // window and log it.
  OverlayPresenter presenter;
  position_overlay(app_, presenter, pill(), {340, 72}, settings::OverlayAppearance::Full,
                   settings::OverlayPosition::BottomCenter, true);
  EXPECT_EQ(messages().back(),
            "overlay positioned x=790 y=956 anchor=BottomCenter appearance=Full monitor_left=0 "
            "monitor_top=0 monitor_right=1920 monitor_bottom=1040 scale=1.00");
  pill().config.position = shell::Position{1, 1};  // moved by other means
  const auto logged = messages().size();
  // The same request is skipped by what the presenter remembers, not by where the window is: it
  // stays at (1, 1) and nothing is logged.
  position_overlay(app_, presenter, pill(), {340, 72}, settings::OverlayAppearance::Full,
                   settings::OverlayPosition::BottomCenter, true);
  EXPECT_EQ(pill().config.position, (shell::Position{1, 1}));
  EXPECT_EQ(messages().size(), logged);
}

TEST_F(OverlayTest, PillGoesToTheMonitorUnderThePointer) {
  // A second monitor to the right of the first, without a panel, so its work area is its full
  // height.
  app_.screens.push_back({{1920, 0}, {1280, 1024}, false, {1920, 0}, {1280, 1024}, 1.0});
  app_.cursor = shell::Position{2500, 500};
  render_overlay(overlay_, settings_, in_state("Listening"), false);
  // x is 1920 + (1280 - 340) / 2 = 2390 and y is 1024 - 72 - 12 = 940.
  EXPECT_EQ(pill().config.position, (shell::Position{1920 + 470, 1024 - 72 - 12}));
  // No monitor under the pointer: the pill keeps its place.
  app_.cursor = shell::Position{-50, -50};
  // A fresh presenter cannot skip the call as a repeat, so the unchanged place is due to the
  // missing monitor.
  OverlayPresenter presenter;
  position_overlay(app_, presenter, pill(), {340, 72}, settings::OverlayAppearance::Full,
                   settings::OverlayPosition::TopLeft, true);
  EXPECT_EQ(pill().config.position, (shell::Position{1920 + 470, 1024 - 72 - 12}));
}

// The flag needs three things at once: post-processing enabled, a runtime that belongs to the
// provider, and the warming state. The names need not be equal, as "local" belongs with
// "local-helper".
TEST(OverlayWarming, NeedsAMatchingRuntimeThatIsWarming) {
  AppSettings enabled;
  enabled.ai_post_processing.enabled = true;
  EXPECT_TRUE(overlay_warming_flag(enabled, "ollama", "ollama", "warming"));
  EXPECT_TRUE(overlay_warming_flag(enabled, "local", "local-helper", "warming"));
  EXPECT_FALSE(overlay_warming_flag(enabled, "local", "ollama", "warming"));
  EXPECT_FALSE(overlay_warming_flag(enabled, "azure", "azure-openai", "warming"));
  EXPECT_FALSE(overlay_warming_flag(enabled, "ollama", "ollama", "ready"));
  // Default settings leave post-processing off, so even a matching runtime that is warming gives
  // false.
  EXPECT_FALSE(overlay_warming_flag(AppSettings{}, "ollama", "ollama", "warming"));
}

}  // namespace
}  // namespace torvel::app
