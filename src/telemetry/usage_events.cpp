/*
 * Turns moments in a dictation into usage events. The track functions run on the caller's thread
 * and only gather properties into owned strings, which spawn_event moves into a pool task. On a
 * worker, capture_usage_event then checks the opt-in and the key, builds the event, and sends it
 * with the pool's shared cancel handle. Failures end in a diagnostics line or in silence and never
 * reach the caller.
 */
#include "telemetry/usage_events.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "telemetry/analytics_client.h"
#include "telemetry/analytics_config.h"
#include "telemetry/consent.h"
#include "telemetry/distinct_id.h"
#include "telemetry/event_pool.h"

namespace torvel::telemetry {
namespace {

// Copies the name and properties into a task; the caller's texts may go as soon as this returns.
void spawn_event(std::string name, std::vector<OwnProperty> own) {
  (void)submit_usage_event_task(
      [name = std::move(name), own = std::move(own)] { capture_usage_event(name, own); });
}

}  // namespace

void capture_usage_event(std::string_view name, const std::vector<OwnProperty>& own) {
  // Settings that cannot be read count as analytics off, without a line.
  auto enabled = analytics_enabled();
  // The opt-in is checked before the key and the distinct id, so with analytics off neither is
  // asked for. A missing key also ends the task without a line.
  if (!enabled || !*enabled) return;
  auto key = analytics_api_key();
  if (!key) return;
  auto distinct_id = analytics_distinct_id();
  if (!distinct_id) {
    log_diagnostic_info(fmt::format("posthog {} skipped: unable to derive analytics id error={}",
                                    name, distinct_id.error().message));
    return;
  }
  // The event is created on the worker, so the time in its identifier is when the task ran, not
  // when the track function was called.
  UsageEvent event = make_usage_event(std::string(name), std::move(*distinct_id));
  add_common_properties(event);
  for (const OwnProperty& property : own) {
    // The visitor picks the insert_event_property overload for the type held, so a new alternative
    // in OwnProperty needs an overload too. An own property replaces a common one of the same key.
    std::visit([&](const auto& value) { insert_event_property(event, property.key, value); },
               property.value);
  }
  AnalyticsClient client;
  client.api_key = std::move(*key);
  client.host = analytics_host();
  // Quitting never waits for the service.
  client.cancel = usage_event_requests_cancel();
  if (auto sent = capture(client, event); sent) {
    log_diagnostic_info(fmt::format("posthog {} capture ok", name));
  } else {
    log_diagnostic_info(
        fmt::format("posthog {} capture failed error={}", name, sent.error().message));
  }
}

void track_app_opened() {
  spawn_event("app_opened", {});
}

void track_dictation_started(std::string_view engine) {
  spawn_event("dictation_started", {{"engine", std::string(engine)}});
}

void track_dictation_completed(std::string_view engine, bool commit, std::string_view state,
                               std::optional<std::uint64_t> word_count) {
  std::vector<OwnProperty> own = {
      {"engine", std::string(engine)}, {"commit", commit}, {"state", std::string(state)}};
  // Without a transcript the property is left out; an empty transcript still reports 0.
  if (word_count) own.push_back({"word_count", *word_count});
  spawn_event("dictation_completed", std::move(own));
}

void track_dictation_failed(std::string_view engine, bool commit, std::string_view state) {
  spawn_event("dictation_failed",
              {{"engine", std::string(engine)}, {"commit", commit}, {"state", std::string(state)}});
}

bool is_failed_dictation_state(std::string_view state) {
  return state == "NoMicrophone" || state == "NoSpeech" || state == "Error";
}

std::uint64_t count_words(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedCodePoint decoded = decode_utf8(text, pos);
    // Bytes that do not decode count as part of a word, so broken text neither splits a word nor
    // disappears from the count. A word is counted at its first character: "one  two" gives 2, and
    // a lone "-" gives 1.
    const bool space = decoded.valid && is_whitespace(decoded.code_point);
    if (space) {
      in_word = false;
    } else if (!in_word) {
      ++words;
      in_word = true;
    }
    pos += decoded.length;
  }
  return words;
}

void track_dictation_outcome(const DictationEnd& end, bool commit) {
  if (is_failed_dictation_state(end.state)) {
    track_dictation_failed(end.engine, commit, end.state);
    return;
  }
  std::optional<std::uint64_t> word_count;
  if (end.last_transcript) word_count = count_words(*end.last_transcript);
  track_dictation_completed(end.engine, commit, end.state, word_count);
}

}  // namespace torvel::telemetry
