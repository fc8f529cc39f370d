/*
 * Checks how the overlay chooses, shows and takes back its short dictionary notices. The plain
 * payload tests fix the idle and notice contents and which state a refresh may put over a notice.
 * The fixture tests send real notices through a notifier whose sink records each presentation,
 * then wait past a shortened lifetime to see whether a hide follows. A hide goes through only
 * while both the message serial and the last payload still match the notice it was meant for.
 */
#include "insertion/overlay_notices.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;

// Records what is presented; lets a test wait for a number of presentations.
struct Presented {
  // Guards the list because the hide arrives while the test thread sleeps or waits, so it comes
  // from another thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<OverlayChange> changes;

  // The returned function keeps a pointer to this object, so the object must outlive the notifier;
  // the tests declare it first for that reason.
  std::function<void(const OverlayChange&)> sink() {
    return [this](const OverlayChange& change) {
      std::lock_guard lock(mutex);
      changes.push_back(change);
      changed.notify_all();
    };
  }
  // Presentations made before the call count too, since the predicate looks at the list and not at
  // the wake-up. Returns false if the limit passes first.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = 3s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return changes.size() >= count; });
  }
  // Takes the mutex itself, so a caller already holding it must read the list directly instead.
  std::size_t size() {
    std::lock_guard lock(mutex);
    return changes.size();
  }
};

TEST(OverlayPayloads, OnlyActiveStatesReplaceANoticeOnRefresh) {
  const auto notice =
      dictionary_notice_payload("Added: X", settings::OverlayPosition::BottomCenter);
  // Starts from the idle payload and changes one thing besides visibility, so each case shows what
  // that field alone decides.
  auto visible = [](auto change) {
    OverlayPayload p = build_overlay_payload();
    p.visible = true;
    change(p);
    return p;
  };
  // Being visible is not enough to replace a notice, and the idle tone "listening" does not count
  // as activity; the tones "error" and "focusLost" do.
  const std::pair<OverlayPayload, bool> cases[] = {
      {build_overlay_payload(), false},
      {visible([](OverlayPayload&) {}), false},
      {visible([](OverlayPayload& p) { p.is_listening = true; }), true},
      {visible([](OverlayPayload& p) { p.is_processing = true; }), true},
      {visible([](OverlayPayload& p) { p.is_action_bar_visible = true; }), true},
      {visible([](OverlayPayload& p) { p.accent_tone = "error"; }), true},
      {visible([](OverlayPayload& p) { p.accent_tone = "focusLost"; }), true},
      {dictionary_notice_payload("Added: Y", settings::OverlayPosition::BottomCenter), true},
  };
  for (const auto& [next, replaces] : cases) {
    EXPECT_EQ(refresh_may_replace(notice, next), replaces) << next.accent_tone;
  }
  // With no notice showing there is nothing to protect, so even an idle payload may replace the
  // current one.
  EXPECT_TRUE(refresh_may_replace(build_overlay_payload(), build_overlay_payload()));
}

class OverlayNoticeTest : public ::testing::Test {
 protected:
  // Short enough for the sleeps of 250 and 300 ms below to outlast it.
  void SetUp() override { set_dictionary_notice_lifetime_for_tests(150ms); }
  void TearDown() override { set_dictionary_notice_lifetime_for_tests(12000ms); }
};

TEST(OverlayPayloads, IdlePayloadIsFixed) {
  const OverlayPayload idle = build_overlay_payload();
  EXPECT_FALSE(idle.visible);
  EXPECT_EQ(idle.accent_tone, "listening");
  EXPECT_EQ(idle.status_text, "Ready");
  EXPECT_EQ(idle.headline_text, "Hold Ctrl + Super to talk");
  EXPECT_EQ(idle.detail_text, "Torvel stays tucked near the bottom edge while dictation is idle.");
  EXPECT_EQ(idle.badge_text, "Idle");
  EXPECT_EQ(idle.engine_text, "Speech model");
  EXPECT_EQ(idle.hotkey_text, "Ctrl + Super");
  EXPECT_EQ(idle.signal_level, std::nullopt);
  EXPECT_EQ(idle.appearance, settings::OverlayAppearance::Full);
  EXPECT_EQ(idle.position, settings::OverlayPosition::BottomCenter);
  EXPECT_EQ(idle, build_overlay_payload());
}

TEST(OverlayPayloads, NoticeIsFullAppearanceAtTheControllersPosition) {
  auto notice =
      dictionary_notice_payload("  Learned: jon -> John ", settings::OverlayPosition::TopLeft);
  EXPECT_TRUE(notice.visible);
  EXPECT_TRUE(is_dictionary_notice(notice));
  EXPECT_EQ(notice.headline_text, "Learned: jon -> John");
  EXPECT_EQ(notice.detail_text, "Torvel will use this the next time you dictate.");
  EXPECT_EQ(notice.badge_text, "Learned");
  EXPECT_EQ(notice.appearance, settings::OverlayAppearance::Full);
  EXPECT_EQ(notice.position, settings::OverlayPosition::TopLeft);
  EXPECT_FALSE(is_dictionary_notice(build_overlay_payload()));
}

TEST_F(OverlayNoticeTest, NoticeHidesItselfAfterItsLifetime) {
  Presented presented;
  auto notifier = standalone_overlay_notifier(presented.sink());
  (void)notifier.with_fields(
      [](OverlayFields& f) { f.overlay_position = settings::OverlayPosition::TopRight; });
  show_overlay_message(notifier, "Added: Torvel");
  // The first presentation is the notice, the second its hide.
  ASSERT_TRUE(presented.wait_for(2));
  std::lock_guard lock(presented.mutex);
  EXPECT_EQ(presented.changes[0].payload.headline_text, "Added: Torvel");
  EXPECT_EQ(presented.changes[0].payload.position, settings::OverlayPosition::TopRight);
  EXPECT_FALSE(presented.changes[0].click_through);
  // The hide presents the plain idle payload, so the TopRight position set above is not carried
  // over.
  EXPECT_EQ(presented.changes[1].payload, build_overlay_payload());
  EXPECT_TRUE(presented.changes[1].click_through);
}

TEST_F(OverlayNoticeTest, OnlyTheNewestOfTwoEqualNoticesHides) {
  Presented presented;
  auto notifier = standalone_overlay_notifier(presented.sink());
  show_overlay_message(notifier, "Added: Torvel");
  // The first notice is due to hide at about 150 ms and the second at about 210 ms. Their payloads
  // are equal, so only the serial can tell the first timer that it is out of date.
  std::this_thread::sleep_for(60ms);
  show_overlay_message(notifier, "Added: Torvel");
  ASSERT_TRUE(presented.wait_for(3));
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(presented.size(), 3u);  // two notices, one hide
}

TEST_F(OverlayNoticeTest, APayloadThatTookOverIsLeftAlone) {
  Presented presented;
  auto notifier = standalone_overlay_notifier(presented.sink());
  show_overlay_message(notifier, "Added: Torvel");
  OverlayPayload listening = build_overlay_payload();
  listening.visible = true;
  listening.is_listening = true;
  update_overlay(notifier, listening, true);
  // Twice the notice's lifetime, so its timer has run out by the time the count is checked.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(presented.size(), 2u);
  OverlayPayload current;
  (void)notifier.with_fields([&](OverlayFields& f) { current = f.last_payload; });
  EXPECT_EQ(current, listening);
}

TEST_F(OverlayNoticeTest, TimerCheckComparesGenerationAndPayload) {
  Presented presented;
  auto notifier = standalone_overlay_notifier(presented.sink());
  auto notice = dictionary_notice_payload("Added: X", settings::OverlayPosition::BottomCenter);
  update_overlay(notifier, notice, false);
  (void)notifier.with_fields([](OverlayFields& f) { f.dictionary_message_serial = 4; });
  // The payload matches but serial 3 is older than the current 4, so nothing is hidden.
  EXPECT_FALSE(hide_overlay_message_if_current(notifier, 3, notice));
  EXPECT_TRUE(hide_overlay_message_if_current(notifier, 4, notice));
  // The serial still matches; this time the payload differs, because the hide left the idle one as
  // the last payload.
  EXPECT_FALSE(hide_overlay_message_if_current(notifier, 4, notice));  // already hidden
}

TEST_F(OverlayNoticeTest, BlankMessagesAndPoisonedLocksShowNothing) {
  Presented presented;
  auto notifier = standalone_overlay_notifier(presented.sink());
  show_overlay_message(notifier, "  \n ");
  EXPECT_EQ(presented.size(), 0u);

  // This accessor fails without running the callback, so neither call below can reach the fields,
  // and neither may present anything.
  OverlayNotifier poisoned{[](const std::function<void(OverlayFields&)>&) -> Result<void> {
                             return fail("Overlay controller lock was poisoned.",
                                         ErrorKind::Poisoned);
                           },
                           presented.sink()};
  show_overlay_message(poisoned, "Added: X");
  update_overlay(poisoned, build_overlay_payload(), true);
  // Outlasts the 150 ms lifetime, so a late hide would be counted as well.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(presented.size(), 0u);
}

}  // namespace
}  // namespace torvel::insertion
