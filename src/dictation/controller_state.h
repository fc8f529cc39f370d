#pragma once

// The dictation state as the pages, the overlay and the mascot see it, and the builders of every
// stored state. Each builder starts from a fresh idle state and changes only what its state needs.

#include <optional>
#include <string>
#include <string_view>

#include "dictation/debug_record.h"
#include "ipc/controller_records.h"

namespace torvel::dictation {

inline constexpr std::string_view kTransportCore = "native-core";
inline constexpr std::string_view kTransportDesktop = "native-desktop";

inline constexpr std::string_view kStateIdle = "Idle";
inline constexpr std::string_view kStateListening = "Listening";
inline constexpr std::string_view kStateProcessing = "Processing";
inline constexpr std::string_view kStateDetorveling = "Detorveling";
inline constexpr std::string_view kStateFocusLost = "FocusLost";
inline constexpr std::string_view kStateNoMicrophone = "NoMicrophone";
inline constexpr std::string_view kStateNoSpeech = "NoSpeech";
inline constexpr std::string_view kStateSetupRequired = "SetupRequired";
inline constexpr std::string_view kStateError = "Error";

using DictationMetrics = ipc::DictationMetrics;
using ProcessedTranscript = ipc::ProcessedTranscript;
using ControllerSnapshot = ipc::ControllerSnapshot;

// What the pages and the pill show in place of a dictation for a password field.
inline constexpr std::string_view kHiddenDictationText =
    "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// Messages of the states the controller sets itself.
inline constexpr std::string_view kNoActiveRecording = "No active native recording session.";
inline constexpr std::string_view kSetupRequiredPrefix =
    "Setup required before dictation can start: ";
inline constexpr std::string_view kStillWorking =
    "Torvel is still working on a dictation. Try again in a moment.";

ControllerSnapshot idle_controller_state();
ControllerSnapshot listening_controller_state();
ControllerSnapshot processing_controller_state();
ControllerSnapshot detorveling_controller_state();
ControllerSnapshot no_speech_controller_state(std::string_view message);
ControllerSnapshot no_microphone_controller_state(std::string_view message);
ControllerSnapshot error_controller_state(std::string_view message,
                                          std::optional<DictationMetrics> metrics);
ControllerSnapshot completed_controller_state(ProcessedTranscript transcript,
                                              DictationMetrics metrics);
ControllerSnapshot pending_controller_state(std::string pending_text,
                                            ProcessedTranscript transcript,
                                            DictationMetrics metrics);
// Drawn on the overlay, never stored: "Processing" as soon as the key is released, "Error" after a
// failed start or stop.
ControllerSnapshot display_only_controller_state(std::string_view state);

// A transcript that carries a message: now, "native-core" and the message, with its history id.
ProcessedTranscript message_transcript(std::string_view message);

// Metrics whose start and end are both now (read twice), without a latency.
DictationMetrics instant_metrics();

// True for the states in which a dictation is being recorded or processed.
bool is_busy_state(std::string_view state);

}  // namespace torvel::dictation
