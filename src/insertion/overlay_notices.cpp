/*
 * Shows short notices about learned dictionary entries on the overlay and takes them down again.
 * State lives in OverlayFields, reached through the notifier's with_fields; changes are made there
 * and passed to present() afterwards. Showing a notice raises a serial number and starts a
 * detached timer, which hides the notice only if serial and payload are still the same. A notice
 * can also carry the learning it speaks of, so that withdrawing the learning removes the notice.
 * One notifier can be registered for callers elsewhere in the process.
 */
#include "insertion/overlay_notices.h"

#include <fmt/format.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

#include "core/guarded.h"
#include "core/log.h"
#include "core/text.h"
#include "core/thread.h"
#include "insertion/log_text.h"

namespace torvel::insertion {
namespace {

// Atomic because timer threads read it while another thread may set it. A timer reads it once,
// just before sleeping, so a later change does not affect a sleep already begun.
std::atomic<std::int64_t> notice_lifetime_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kDictionaryNoticeLifetime).count()};

struct NotifierRegistry {
  std::mutex mutex;
  std::optional<OverlayNotifier> notifier;
};

// Never deleted, so threads that outlive main can still use the registry and its mutex.
NotifierRegistry& registry() {
  static auto* slot = new NotifierRegistry();
  return *slot;
}

// Stays at the largest value instead of wrapping to 0, so a serial never goes back to a number
// used by an early notice.
std::uint64_t saturating_increment(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

}  // namespace

// The idle look, not visible. Hiding or dismissing a notice puts this payload in its place.
OverlayPayload build_overlay_payload() {
  OverlayPayload payload;
  payload.visible = false;
  payload.accent_tone = "listening";
  payload.status_text = "Ready";
  payload.headline_text = "Hold Ctrl + Super to talk";
  payload.detail_text = "Torvel stays tucked near the bottom edge while dictation is idle.";
  payload.badge_text = "Idle";
  payload.engine_text = "Speech model";
  payload.hotkey_text = "Ctrl + Super";
  return payload;
}

OverlayPayload dictionary_notice_payload(std::string_view message,
                                         settings::OverlayPosition position) {
  OverlayPayload payload;
  payload.visible = true;
  payload.accent_tone = "success";
  payload.status_text = std::string(kDictionaryNoticeStatus);
  payload.headline_text = std::string(trim(message));
  payload.detail_text = "Torvel will use this the next time you dictate.";
  payload.badge_text = "Learned";
  payload.position = position;
  return payload;
}

bool is_dictionary_notice(const OverlayPayload& payload) {
  // Both marks are needed, as the "success" tone alone could belong to a payload that is not a
  // dictionary notice.
  return payload.accent_tone == "success" && payload.status_text == kDictionaryNoticeStatus;
}

std::string headline_for_log(const OverlayPayload& payload) {
  // The headline of a dictionary notice contains the user's words, so it is logged as a
  // fingerprint. The status text alone decides, whatever the tone.
  return payload.status_text == kDictionaryNoticeStatus
             ? text_log_fingerprint(payload.headline_text)
             : payload.headline_text;
}

bool refresh_may_replace(const OverlayPayload& current, const OverlayPayload& next) {
  // Anything may replace an overlay that is hidden or shows something else. While a notice is up,
  // only a visible payload with something to tell gets through: listening, processing, the action
  // bar, an error, lost focus or another notice. An idle refresh is held back, so it does not cut
  // the notice short.
  if (!(current.visible && is_dictionary_notice(current))) return true;
  return next.visible && (next.is_listening || next.is_processing || next.is_action_bar_visible ||
                          next.accent_tone == "error" || next.accent_tone == "focusLost" ||
                          is_dictionary_notice(next));
}

OverlayNotifier standalone_overlay_notifier(std::function<void(const OverlayChange&)> present) {
  // Shared ownership, so copies of the notifier, such as the one a timer thread holds, work on the
  // same fields and keep them alive.
  auto fields = std::make_shared<Guarded<OverlayFields>>("Overlay controller");
  return OverlayNotifier{
      [fields](const std::function<void(OverlayFields&)>& fn) { return fields->with(fn); },
      std::move(present)};
}

void update_overlay(const OverlayNotifier& notifier, OverlayPayload payload, bool click_through) {
  // The payload is copied into the change first, because the lambda below moves the original into
  // the fields.
  OverlayChange change{payload, click_through, {}, true};
  auto swapped = notifier.with_fields([&](OverlayFields& fields) {
    change.previous = std::exchange(fields.last_payload, std::move(payload));
    change.previous_click_through = std::exchange(fields.ignore_cursor, click_through);
  });
  if (!swapped) return;
  // Called after with_fields has returned, so present() does not run inside the access to the
  // fields.
  if (notifier.present) notifier.present(change);
}

std::optional<NoticeLearning> learning_named_by_notice(std::string_view message) {
  const std::string_view text = trim(message);
  constexpr std::string_view kLearned = "Learned: ";
  constexpr std::string_view kAdded = "Added: ";
  constexpr std::string_view kArrow = " -> ";
  if (text.starts_with(kLearned)) {
    const std::string_view pair = text.substr(kLearned.size());
    // The first arrow splits the pair: "Learned: a -> b -> c" gives from "a" and to "b -> c". A
    // missing arrow or an empty side means that the message names no learning.
    const std::size_t arrow = pair.find(kArrow);
    if (arrow == std::string_view::npos) return std::nullopt;
    const std::string_view from = trim(pair.substr(0, arrow));
    const std::string_view to = trim(pair.substr(arrow + kArrow.size()));
    if (from.empty() || to.empty()) return std::nullopt;
    return NoticeLearning{settings::ReplacementEntry{std::string(from), std::string(to), true},
                          std::nullopt};
  }
  if (text.starts_with(kAdded)) {
    const std::string_view word = trim(text.substr(kAdded.size()));
    if (word.empty()) return std::nullopt;
    return NoticeLearning{settings::VocabularyEntry{std::string(word), true}, std::nullopt};
  }
  return std::nullopt;
}

void show_overlay_message(const OverlayNotifier& notifier, std::string_view message) {
  show_overlay_message(notifier, message, learning_named_by_notice(message));
}

namespace {

// Puts the resting payload up in place of a notice, so that its timer leaves the overlay alone.
void dismiss_notice(const OverlayNotifier& notifier) {
  log_diagnostic_info("overlay dictionary message dismissed");
  (void)notifier.with_fields([](OverlayFields& fields) {
    // The raised serial no longer matches the one the notice's timer holds, so that timer finds
    // nothing to hide when it wakes.
    fields.dictionary_message_serial = saturating_increment(fields.dictionary_message_serial);
  });
  update_overlay(notifier, build_overlay_payload(), true);
}

}  // namespace

bool withdraw_overlay_learning(const OverlayNotifier& notifier, const NoticeLearning& learning) {
  bool shown = false;
  (void)notifier.with_fields([&](OverlayFields& fields) {
    // An empty notice_learning also compares unequal, so an overlay without a learning is left
    // alone.
    if (fields.notice_learning != learning) return;
    fields.notice_learning.reset();
    // The overlay may have moved on since the notice was shown. The learning is then forgotten all
    // the same, but the current payload stays and the result is false.
    shown = fields.last_payload.visible && is_dictionary_notice(fields.last_payload);
  });
  if (shown) dismiss_notice(notifier);
  return shown;
}

// Returns a copy, so the caller needs no access to the fields afterwards. It is empty when no
// learning is stored or the fields cannot be reached.
std::optional<NoticeLearning> shown_notice_learning(const OverlayNotifier& notifier) {
  std::optional<NoticeLearning> learning;
  (void)notifier.with_fields([&](OverlayFields& fields) { learning = fields.notice_learning; });
  return learning;
}

void show_overlay_message(const OverlayNotifier& notifier, std::string_view message,
                          std::optional<NoticeLearning> learning) {
  std::string trimmed(trim(message));
  if (trimmed.empty()) {
    log_diagnostic_info("overlay dictionary message skipped: empty message");
    return;
  }
  log_diagnostic_info("overlay dictionary message rendering headline=" +
                      text_log_fingerprint(trimmed));
  auto position = settings::OverlayPosition::BottomCenter;
  (void)notifier.with_fields([&](OverlayFields& fields) { position = fields.overlay_position; });
  // The timer later compares this whole payload with the one on the overlay, so it is built once
  // and used for both.
  OverlayPayload notice = dictionary_notice_payload(trimmed, position);

  // The new generation and the notice become current together, so a timer never sees one
  // without the other.
  std::uint64_t generation = 0;
  OverlayChange change{notice, false, {}, true};
  auto swapped = notifier.with_fields([&](OverlayFields& fields) {
    fields.dictionary_message_serial = saturating_increment(fields.dictionary_message_serial);
    generation = fields.dictionary_message_serial;
    fields.notice_learning = std::move(learning);
    change.previous = std::exchange(fields.last_payload, notice);
    change.previous_click_through = std::exchange(fields.ignore_cursor, false);
  });
  if (swapped && notifier.present) notifier.present(change);

  // Everything is captured by value because the thread is detached and runs on after this function
  // has returned.
  auto timer = spawn_named_thread("Torvel.Overlay.DictionaryTimer", [notifier, generation, notice] {
    std::this_thread::sleep_for(std::chrono::milliseconds(notice_lifetime_ms.load()));
    if (hide_overlay_message_if_current(notifier, generation, notice)) {
      log_diagnostic_info("overlay dictionary message hidden after timeout");
    } else {
      log_diagnostic_info("overlay dictionary message hide skipped: overlay payload changed");
    }
  });
  // Without a timer the notice is still shown, but nothing hides it after the set time.
  if (!timer) {
    log_diagnostic_info("overlay dictionary message timer thread spawn failed error=" +
                        timer.error().message);
    return;
  }
  timer->detach();
}

bool hide_overlay_message_if_current(const OverlayNotifier& notifier, std::uint64_t generation,
                                     const OverlayPayload& notice) {
  bool hide = false;
  OverlayChange change{build_overlay_payload(), true, {}, false};
  auto checked = notifier.with_fields([&](OverlayFields& fields) {
    // Both tests are needed. Two notices with the same text have equal payloads and differ only in
    // serial, say 4 and 5, so the timer of 4 must not hide 5. An ordinary overlay update leaves
    // the serial alone but changes the payload.
    hide = fields.dictionary_message_serial == generation && fields.last_payload == notice;
    if (!hide) return;
    change.previous = std::exchange(fields.last_payload, change.payload);
    change.previous_click_through = std::exchange(fields.ignore_cursor, true);
  });
  if (!checked || !hide) return false;
  if (notifier.present) notifier.present(change);
  return true;
}

void register_dictionary_notifier(OverlayNotifier notifier) {
  auto& slot = registry();
  std::lock_guard lock(slot.mutex);
  // A later registration replaces the earlier one.
  slot.notifier = std::move(notifier);
}

Result<OverlayNotifier> registered_dictionary_notifier() {
  auto& slot = registry();
  std::lock_guard lock(slot.mutex);
  if (!slot.notifier) return fail("overlay is not registered", ErrorKind::NotFound);
  // Returns a copy made under the lock, so the caller uses the notifier without holding the
  // registry's mutex.
  return *slot.notifier;
}

void set_dictionary_notice_lifetime_for_tests(std::chrono::milliseconds lifetime) {
  notice_lifetime_ms = lifetime.count();
}

}  // namespace torvel::insertion
