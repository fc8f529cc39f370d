#pragma once

// The process-wide state of the language-model clean-up: the runtime status the front end shows,
// the engine slot that holds the one running local helper, the last runtime error, the
// preparation of the configured provider, the warm-up at a dictation start and the idle unload of
// the local helper.
//
// Lock order when nested: the load lock (held through a whole preparation), the engine lock (held
// by a local generation for its whole length), the status lock. The last-error, warm-up and
// verification-cache locks are never held together with another lock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/guarded.h"
#include "core/result.h"
#include "detorvel/helper_client.h"
#include "settings/app_settings.h"

namespace torvel::detorvel {

struct LlmRuntimeStatus {
  std::string state = "unloaded";        // "unloaded", "warming", "ready", "failed"
  std::string runtime = "local-helper";  // "local-helper", "ollama", "azure-openai", "elvar"
  std::optional<std::string> model_id;
  std::optional<std::string> message;
  std::optional<std::string> loaded_at;     // "unix-ms:<ms>"
  std::optional<std::string> last_used_at;  // "unix-ms:<ms>"
  // The time an unload is due from (a local load or use, or an Ollama keep-warm request).
  std::optional<std::uint64_t> last_used_ms;
  bool operator==(const LlmRuntimeStatus&) const = default;
};

struct LlmRuntimeSnapshot {
  std::string state;
  std::string runtime;
  std::optional<std::string> model_id;
  std::optional<std::string> message;
  std::optional<std::string> loaded_at;
  std::optional<std::string> last_used_at;
  std::optional<std::string> idle_unload_at;
  bool operator==(const LlmRuntimeSnapshot&) const = default;
};

// The one local helper and the time of its own last load or use, which alone decides its idle
// unload.
struct LocalRuntimeEngine {
  std::optional<HelperProcess> helper;
  std::uint64_t last_used_ms = 0;
};

LlmRuntimeStatus initial_runtime_status();

Guarded<LlmRuntimeStatus>& runtime_status();
Guarded<LocalRuntimeEngine>& runtime_engine();

// "unix-ms:<now>".
std::string unix_ms_stamp();

LlmRuntimeSnapshot runtime_snapshot();
// The last clean-up runtime failure, or "De-Torvel error lock was poisoned.".
std::optional<std::string> last_runtime_error();

Result<void> check_azure_settings(const settings::AiPostProcessingSettings& settings);
Result<void> check_ollama_settings(const settings::AiPostProcessingSettings& settings);

// Readies the configured provider: settings checked for the network providers; for the local one
// the model file checked (hashed when no valid record exists) and a helper started or reused.
Result<void> prepare_detorvel_runtime(const settings::AiPostProcessingSettings& settings);

// Shows the provider as warming when the clean-up is enabled (Azure OpenAI never).
void mark_runtime_warming(const settings::AiPostProcessingSettings& settings);
// State "failed" with the text (never blank), and the same text as the last error.
void mark_runtime_failed(std::string_view message);

// True when the helper runs `model_id` from `model_path`.
bool engine_holds_model(std::string_view model_id, const std::filesystem::path& model_path,
                        const HelperProcess& helper);
// engine_holds_model, on the device chosen now: a helper left on another one is started again.
bool engine_serves_model(std::string_view model_id, const std::filesystem::path& model_path,
                         const HelperProcess& helper);

// Records a local load or use at `now` and starts its idle-unload watch. The caller holds the
// engine lock and passes the engine.
void mark_local_use(LocalRuntimeEngine& engine, std::string_view model_id,
                    const std::filesystem::path& model_path, std::string_view message,
                    std::uint64_t now);

// Starts the watch that unloads the helper when `stamp` is still its last use after the idle
// interval.
void spawn_idle_unload(std::string model_id, std::filesystem::path model_path, std::uint64_t stamp);

// The idle interval: 600 s. Tests shorten it; the snapshot's idleUnloadAt follows it.
std::chrono::milliseconds idle_unload_interval();
void set_idle_unload_interval(std::chrono::milliseconds interval);

// Stops whatever helper runs and resets the status to "unloaded" with "Local runtime unloaded.".
Result<void> unload_detorvel_runtime();

// At a dictation start with the local provider on: marks warming, runs `refresh`, and prepares
// the runtime on the thread "Torvel.Detorvel.Warmup" (one at a time; a start while one runs only
// refreshes), running `refresh` again when it ends.
void start_runtime_warmup(const settings::AiPostProcessingSettings& settings,
                          std::function<void()> refresh);
// True while a warm-up thread runs.
bool warmup_in_flight();

}  // namespace torvel::detorvel
