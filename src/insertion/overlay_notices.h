#pragma once

// Content put into the overlay pill from outside the dictation loop: the idle payload, the
// "Dictionary updated" notice with its 12-second hide timer, and the one operation that swaps the
// overlay's payload and presents it.
//
// The desktop runtime owns the overlay controller: it keeps `OverlayFields` inside the state its
// lock guards and gives `OverlayNotifier` a way to reach them and to present a change.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "insertion/learned_entry_store.h"
#include "ipc/overlay_records.h"
#include "settings/app_settings.h"

namespace torvel::insertion {

// What the overlay page draws (ipc/overlay_records.h).
using OverlayPayload = ipc::OverlayPayload;

inline constexpr std::string_view kDictionaryNoticeStatus = "Dictionary updated";
inline constexpr std::chrono::seconds kDictionaryNoticeLifetime{12};

// The resting payload, the same whatever the settings.
OverlayPayload build_overlay_payload();
// The notice for a learned entry (headline = the trimmed message).
OverlayPayload dictionary_notice_payload(std::string_view message,
                                         settings::OverlayPosition position);
bool is_dictionary_notice(const OverlayPayload& payload);
// The headline as a log line may show it: a learned entry's notice quotes the user's dictated
// words, so it gets their fingerprint; the other headlines are the program's own texts.
std::string headline_for_log(const OverlayPayload& payload);

// The learning a dictionary notice shows: the entry as saved and, when the learning updated an
// entry, that entry's value before. The notice's Undo takes back exactly this.
struct NoticeLearning {
  settings::UserDictionaryEntry entry;
  std::optional<settings::UserDictionaryEntry> replaces;
  // What its save did to the stored rows, when known.
  std::optional<LearnedRowsChange> saved;

  bool operator==(const NoticeLearning&) const = default;
};

// The learning a notice's headline names ("Learned: {from} -> {to}", "Added: {word}"), as a new
// learned entry; nothing for any other text.
std::optional<NoticeLearning> learning_named_by_notice(std::string_view message);

// The members of the overlay controller's state that notices and recipes read and write.
struct OverlayFields {
  OverlayPayload last_payload = build_overlay_payload();
  bool ignore_cursor = true;  // click-through
  std::uint64_t dictionary_message_serial = 0;
  // What the newest notice showed, until its Undo takes it back or a newer notice comes.
  std::optional<NoticeLearning> notice_learning;
  bool recipe_overlay_active = false;
  settings::OverlayPosition overlay_position = settings::OverlayPosition::BottomCenter;
};

// Whether the regular overlay refresh may replace what is shown by `next`: a dictionary notice
// gives way only to a visible payload that listens, processes, shows the action bar, reports an
// error or lost focus, or is itself a notice. Anything may replace other payloads.
bool refresh_may_replace(const OverlayPayload& current, const OverlayPayload& next);

// A payload change to present: the new values and the ones they replace.
struct OverlayChange {
  OverlayPayload payload;
  bool click_through = true;
  OverlayPayload previous;
  bool previous_click_through = true;
};

// The handle background threads reach the overlay through; copies share the controller.
struct OverlayNotifier {
  // Runs the function on the fields under the controller's lock; fails when it is poisoned.
  std::function<Result<void>(const std::function<void(OverlayFields&)>&)> with_fields;
  // Presents a change (emits the payloads, applies size, position and click-through); called
  // without the lock.
  std::function<void(const OverlayChange&)> present;
};

// A notifier over fields of its own (for tests and tools without a desktop runtime).
OverlayNotifier standalone_overlay_notifier(std::function<void(const OverlayChange&)> present);

// Makes the payload the current one and presents it; a poisoned lock presents nothing.
void update_overlay(const OverlayNotifier& notifier, OverlayPayload payload, bool click_through);

// Shows the notice and starts its hide timer ("Torvel.Overlay.DictionaryTimer"). The learning it
// shows is `learning`, or without it the one its headline names.
void show_overlay_message(const OverlayNotifier& notifier, std::string_view message);
void show_overlay_message(const OverlayNotifier& notifier, std::string_view message,
                          std::optional<NoticeLearning> learning);
// A learning taken back by other means than the Undo: it is no longer the notice's to undo, and
// its notice, while still shown, goes. Returns whether that notice was dismissed.
bool withdraw_overlay_learning(const OverlayNotifier& notifier, const NoticeLearning& learning);
// What the newest notice showed, while it is still the notice's to undo.
std::optional<NoticeLearning> shown_notice_learning(const OverlayNotifier& notifier);
// The timer's check: hides the notice when it is still the one shown, deciding and swapping in one
// hold of the lock. Returns whether it hid it.
bool hide_overlay_message_if_current(const OverlayNotifier& notifier, std::uint64_t generation,
                                     const OverlayPayload& notice);

// The process-wide notifier the desktop runtime registers at start.
void register_dictionary_notifier(OverlayNotifier notifier);
// Fails with ErrorKind::NotFound when none is registered.
Result<OverlayNotifier> registered_dictionary_notifier();

// How long the hide timer sleeps; tests shorten it.
void set_dictionary_notice_lifetime_for_tests(std::chrono::milliseconds lifetime);

}  // namespace torvel::insertion
