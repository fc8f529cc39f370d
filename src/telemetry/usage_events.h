#pragma once

// The usage events the program sends when the user has turned analytics on: app_opened,
// dictation_started, dictation_completed and dictation_failed. Each track_* call copies its
// arguments into a task on the telemetry workers and returns at once; the task reads the opt-in,
// the key, the distinct id and the host afresh, sends the event and writes at most one diagnostics
// line ("posthog <event> capture ok", "posthog <event> capture failed error=...",
// "posthog <event> skipped: unable to derive analytics id error=..."). Nothing is stored, queued
// beyond the workers' bound, or retried, and no caller learns what became of an event.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "telemetry/usage_event.h"

namespace torvel::telemetry {

// One property of an event's own, inserted after the common ones.
struct OwnProperty {
  std::string key;
  std::variant<std::string, bool, std::uint64_t> value;
};

// The shared flow of every event task, run on the calling thread.
void capture_usage_event(std::string_view name, const std::vector<OwnProperty>& own);

// Once per run, as the last step of start-up.
void track_app_opened();

// When a dictation has started: by the controller after a hotkey start that returned Listening,
// and by the start_dictation command whatever state its start returned.
void track_dictation_started(std::string_view engine);
void track_dictation_completed(std::string_view engine, bool commit, std::string_view state,
                               std::optional<std::uint64_t> word_count);
void track_dictation_failed(std::string_view engine, bool commit, std::string_view state);

// What the end of a dictation looks like in the freshly built setup snapshot.
struct DictationEnd {
  std::string_view engine;  // the settings' transcriptionEngine
  std::string_view state;   // the controller state, PascalCase
  // The text of the controller's lastTranscript; nothing when it has none.
  std::optional<std::string_view> last_transcript;
};

// "NoMicrophone", "NoSpeech" and "Error", compared exactly.
bool is_failed_dictation_state(std::string_view state);

// Words are maximal runs of characters that are not Unicode White_Space.
std::uint64_t count_words(std::string_view text);

// Sends dictation_failed for a failed state, otherwise dictation_completed with the word count of
// the last transcript. A hotkey dictation is always committed; the stop_dictation command passes
// its own commit argument.
void track_dictation_outcome(const DictationEnd& end, bool commit = true);

}  // namespace torvel::telemetry
