/*
 * Defines the two drawing payloads and the tables that give their JSON keys and enumeration words.
 * Each payload is a complete picture rather than a change to an earlier one, and its default is
 * hidden. Fields and enumerators are listed once in the type and again in its table, so both
 * places must be changed together.
 */
#pragma once

// What the overlay pill and the mascot pages draw. The desktop runtime builds them; the commands
// `load_overlay_state` and `load_mascot_state` and the `overlay-state` / `mascot-state` messages
// carry them.

#include <optional>
#include <string>

#include "core/json/record.h"
#include "settings/app_settings.h"
#include "settings/wire/wire_tables.h"

namespace torvel::ipc {

// Holds ready-made texts and flags. The flags are independent of one another, so nothing in the
// type stops listening and processing from both being true.
struct OverlayPayload {
  bool visible = false;
  std::string accent_tone;
  std::string status_text;
  std::string headline_text;
  std::string detail_text;
  std::string transcript_text;
  std::string badge_text;
  std::string engine_text;
  std::string hotkey_text;
  bool has_transcript = false;
  bool is_listening = false;
  bool is_processing = false;
  bool is_action_bar_visible = false;
  // Null means there is no level, which is different from a level of 0.
  std::optional<double> signal_level;
  settings::OverlayAppearance appearance = settings::OverlayAppearance::Full;
  settings::OverlayPosition position = settings::OverlayPosition::BottomCenter;

  // Compares the signal level as a double, so two payloads that differ only slightly in level are
  // unequal.
  bool operator==(const OverlayPayload&) const = default;
};

// Travels as the lower-case words in the table below, not as numbers, so reordering the
// enumerators does not change the JSON.
enum class MascotState { Idle, Listening, Processing, Success, Error, Sleeping };

// The bubble has its own visibility flag, apart from the mascot's, and its text can stay filled
// while it is hidden.
struct MascotPayload {
  bool visible = false;
  MascotState state = MascotState::Idle;
  bool bubble_visible = false;
  std::string bubble_text;
  std::string bubble_tone;

  bool operator==(const MascotPayload&) const = default;
};

std::string overlay_payload_json(const OverlayPayload& payload);
std::string mascot_payload_json(const MascotPayload& payload);

}  // namespace torvel::ipc

namespace torvel::json {

template <>
struct Table<ipc::OverlayPayload> {
  using T = ipc::OverlayPayload;
  static constexpr auto table = record<T>(
      "struct OverlayPayload", required("visible", &T::visible),
      required("accentTone", &T::accent_tone), required("statusText", &T::status_text),
      required("headlineText", &T::headline_text), required("detailText", &T::detail_text),
      required("transcriptText", &T::transcript_text), required("badgeText", &T::badge_text),
      required("engineText", &T::engine_text), required("hotkeyText", &T::hotkey_text),
      required("hasTranscript", &T::has_transcript), required("isListening", &T::is_listening),
      required("isProcessing", &T::is_processing),
      required("isActionBarVisible", &T::is_action_bar_visible),
      required("signalLevel", &T::signal_level), required("appearance", &T::appearance),
      required("position", &T::position));
};

// Pairs each enumerator with its word. A new state needs a row here to have a word in JSON.
template <>
struct Table<ipc::MascotState> {
  static constexpr auto table = enumeration<ipc::MascotState>({
      {"idle", ipc::MascotState::Idle},
      {"listening", ipc::MascotState::Listening},
      {"processing", ipc::MascotState::Processing},
      {"success", ipc::MascotState::Success},
      {"error", ipc::MascotState::Error},
      {"sleeping", ipc::MascotState::Sleeping},
  });
};

// The state key takes its value from the enumeration table above, so Idle is written as "idle".
template <>
struct Table<ipc::MascotPayload> {
  using T = ipc::MascotPayload;
  static constexpr auto table =
      record<T>("struct MascotPayload", required("visible", &T::visible),
                required("state", &T::state), required("bubbleVisible", &T::bubble_visible),
                required("bubbleText", &T::bubble_text), required("bubbleTone", &T::bubble_tone));
};

}  // namespace torvel::json
