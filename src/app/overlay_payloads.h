#pragma once

// What the overlay pill and the mascot show for a dictation state: the payload composition, the
// mascot's mood and bubble, and the size the pill needs for a payload. Pure functions over the
// overlay state record, so the whole table of states can be checked without windows.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "insertion/overlay_notices.h"
#include "ipc/overlay_records.h"
#include "settings/app_settings.h"
#include "shell/app.h"

namespace torvel::app {

using OverlayClock = std::chrono::steady_clock;

// How long each card stays up once drawn; it goes at the first drawing after that.
inline constexpr std::chrono::milliseconds kResultDisplay{2600};
inline constexpr std::chrono::milliseconds kNoSpeechDisplay{2600};
inline constexpr std::chrono::milliseconds kNoMicrophoneDisplay{3200};

// The members of the dictation state the overlay reads.
struct OverlayTranscript {
  std::string timestamp_utc;  // "unix-ms:<milliseconds>"
  std::string text;           // the result, or the failure message
};

struct OverlayDictationState {
  std::string state = "Idle";
  std::optional<double> signal_level;
  std::string pending_final_text;
  bool pending_text_available = false;
  std::optional<OverlayTranscript> last_transcript;
  // Why a password's text is pending when its typing said so ("stopped because the focus
  // moved"); shown in place of the usual words. Never holds the text itself.
  std::string pending_reason;
};

// The overlay controller's memory, behind one lock (see overlay_controller.h). `fields` are the
// members the notices and recipes share (the current payload, click-through, the notice serial,
// the recipe flag and the configured position).
struct OverlayState {
  insertion::OverlayFields fields;
  std::string result_text;
  ipc::MascotPayload last_mascot{false, ipc::MascotState::Idle, false, "", "idle"};
  std::optional<std::string> result_key;
  OverlayClock::time_point last_activity_at = OverlayClock::now();
  std::optional<OverlayClock::time_point> result_shown_until;
  bool mascot_enabled = false;
  // Advanced by every stored presentation, so a late one can never override a newer one.
  std::uint64_t presentation_sequence = 0;
};

using insertion::build_overlay_payload;
using insertion::is_dictionary_notice;
using insertion::kDictionaryNoticeStatus;

// The mascot payload for a page without a runtime, or behind a poisoned lock.
ipc::MascotPayload hidden_mascot_payload();

// "Ctrl + Super" for the default hotkey.
std::string overlay_hotkey_text(const settings::HotkeyConfig& hotkey);
// "Parakeet", "Whisper", "Elvar Fast V2 Beta", "Speech model", or the engine text trimmed.
std::string overlay_engine_name(const settings::AppSettings& settings);
// Clamped to 0..1 in steps of 0.05; nothing when absent or not finite.
std::optional<double> overlay_signal_level(std::optional<double> level);

// Chooses the payload for the dictation state; reads and updates the result members of `state`.
ipc::OverlayPayload compose_overlay_payload(OverlayState& state,
                                            const settings::AppSettings& settings,
                                            const OverlayDictationState& dictation, bool warming,
                                            OverlayClock::time_point now = OverlayClock::now());

// The mascot's payload for an overlay payload; updates `last_activity_at`.
ipc::MascotPayload build_mascot_payload(OverlayState& state, const ipc::OverlayPayload& payload,
                                        OverlayClock::time_point now = OverlayClock::now());

// Equal over all sixteen fields; a NaN level equals nothing.
bool overlay_payload_eq(const ipc::OverlayPayload& a, const ipc::OverlayPayload& b);

// The pill's window size, in logical pixels, for what the payload shows.
shell::Size overlay_size_for_state(const ipc::OverlayPayload& payload);
// The size of the pill a dictation starts with, the listening one: the hidden pill's window waits
// at it.
shell::Size listening_overlay_size();

}  // namespace torvel::app
