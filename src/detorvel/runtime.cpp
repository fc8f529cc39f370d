/*
 * Gets the configured clean-up provider ready and keeps a local llama.cpp helper process alive
 * between uses. prepare_detorvel_runtime checks remote settings or, for the local provider,
 * verifies the model file and reuses or starts a helper. Each local load or use stores a time
 * stamp and starts a sleeping thread that unloads the helper if the stamp is still the same on
 * waking. Engine, status, last error, warm-up flag and load lock are process-wide objects, each
 * behind its own lock. Where the load, engine and status locks nest, they are taken in that order.
 */
#include "detorvel/runtime.h"

#include <fmt/format.h>

#include <atomic>
#include <limits>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "core/thread.h"
#include "core/time_text.h"
#include "detorvel/catalog.h"
#include "detorvel/verification.h"
#include "settings/data_paths.h"
#include "settings/endpoint_confirmation.h"
#include "settings/normalize.h"
#include "settings/secret_store.h"
#include "transcription/model_catalog.h"

namespace torvel::detorvel {
namespace {

using settings::AiPostProcessingSettings;

// The int is never read or written; holding the lock is what counts. It makes preparations run one
// at a time, so two of them can't both start a helper for the engine slot.
Guarded<int>& load_lock() {
  static Guarded<int> lock("De-Torvel runtime load");
  return lock;
}

// Written by mark_runtime_failed and never cleared, so the last failure can still be read after a
// later preparation succeeds.
Guarded<std::optional<std::string>>& last_error_record() {
  static Guarded<std::optional<std::string>> record("De-Torvel error");
  return record;
}

Guarded<bool>& warmup_flag() {
  static Guarded<bool> flag("De-Torvel warmup", false);
  return flag;
}

// 600000 ms is ten minutes. Atomic, since the unload threads read it without a lock.
std::atomic<std::int64_t> idle_interval_ms{600000};

// A status record for a provider that has just been configured.
LlmRuntimeStatus configured_status(std::string runtime, std::string model_id, std::string message) {
  return LlmRuntimeStatus{.state = "ready",
                          .runtime = std::move(runtime),
                          .model_id = std::move(model_id),
                          .message = std::move(message),
                          .loaded_at = unix_ms_stamp(),
                          .last_used_at = std::nullopt,
                          .last_used_ms = std::nullopt};
}

// Replaces the whole record, so no field of an earlier provider stays behind, such as a last use
// that would show an unload time.
Result<void> set_configured(LlmRuntimeStatus status) {
  auto guard = runtime_status().lock();
  if (!guard) return fail(guard.error());
  **guard = std::move(status);
  return {};
}

Result<void> fail_marked(Error error) {
  mark_runtime_failed(error.message);
  return fail(std::move(error));
}

struct IdleUnloadJob {
  std::string model_id;
  std::filesystem::path model_path;
  std::uint64_t stamp = 0;
};

// Runs on its own thread, one per load or use. A use at stamp 1000 starts job A and a use at 5000
// starts job B: A wakes, finds 5000 in the slot and leaves, and B unloads if nothing came after
// it.
void unload_after_inactivity(const IdleUnloadJob& job) {
  std::this_thread::sleep_for(idle_unload_interval());
  auto engine = runtime_engine().lock();
  if (!engine) return;
  LocalRuntimeEngine& slot = **engine;
  // engine_holds_model ignores the device, so a helper is still unloaded after the chosen device
  // has changed.
  if (!slot.helper || slot.last_used_ms != job.stamp ||
      !engine_holds_model(job.model_id, job.model_path, *slot.helper)) {
    return;  // a later load or use, another model, or already unloaded
  }
  // A moved-from optional still counts as holding a value, so the reset is what marks the slot
  // empty. The engine lock stays held until the function returns, which keeps a new use out while
  // the process is being stopped.
  HelperProcess helper = std::move(*slot.helper);
  slot.helper.reset();
  stop_helper_process(helper);
  drop_helper_process(std::move(helper));
  log_diagnostic_info(
      fmt::format("De-Torvel local runtime unloaded after inactivity model={}", job.model_id));
  auto status = runtime_status().lock();
  if (!status) return;
  // The status changes only while it still shows this local model; another provider's status
  // stays as it is.
  if ((*status)->runtime == "local-helper" && (*status)->model_id == job.model_id) {
    **status = initial_runtime_status();
    (*status)->message = "Local runtime unloaded after inactivity.";
  }
}

Result<void> prepare_local(const AiPostProcessingSettings& settings) {
  auto paths = settings::resolve_data_paths();
  if (!paths) return fail(paths.error());
  auto entry = require_local_llm_model(settings.local_model_id);
  if (!entry) return fail_marked(entry.error());
  const std::filesystem::path path = local_model_path(settings::data_root(*paths), *entry);

  if (!transcription::is_usable_model_file(path)) {
    return fail_marked(Error{fmt::format("De-Torvel model is not installed: {}", path.string()),
                             ErrorKind::NotFound});
  }
  mark_runtime_warming(settings);

  // Hashing reads the whole model file, so it is done only when no verification holds. The outcome
  // is recorded either way, before a mismatch ends the preparation; a file that has stopped being
  // usable counts as a mismatch.
  if (!is_model_verified(path, *entry)) {
    bool matches = false;
    if (transcription::is_usable_model_file(path)) {
      auto digest = sha256_file(path);
      if (!digest) return fail_marked(digest.error());
      matches = digest_matches(*digest, entry->sha256);
    }
    record_model_verification(path, *entry, matches);
    if (!matches) {
      return fail_marked(
          Error{fmt::format("De-Torvel model exists but is not verified. Configure "
                            "the approved SHA256 before loading {}.",
                            entry->label)});
    }
  }

  {
    auto engine = runtime_engine().lock();
    if (!engine) return fail(engine.error());
    // A helper on another device is no match, so a device change leads to a fresh start below. The
    // new stamp makes jobs from earlier uses give up, hence the new job started here.
    if ((*engine)->helper && engine_serves_model(entry->id, path, *(*engine)->helper)) {
      const std::uint64_t now = now_unix_ms();
      (*engine)->last_used_ms = now;
      if (auto status = runtime_status().lock()) {
        (*status)->state = "ready";
        (*status)->runtime = "local-helper";
        (*status)->model_id = entry->id;
        (*status)->message = fmt::format("{} is warm with local llama.cpp helper.", entry->label);
        (*status)->last_used_ms = now;
      }
      spawn_idle_unload(entry->id, path, now);
      return {};
    }
  }

  // Started without the engine lock, which ended with the block above, so a slow start doesn't
  // block others from the engine; the load lock held by the caller still bars a second start. If
  // the start fails, the slot is untouched and an earlier helper stays in it.
  auto helper = start_llama_helper(entry->id, path);
  if (!helper) return fail_marked(helper.error());
  const std::string message = fmt::format("Loaded {} with local llama.cpp helper.", entry->label);

  const std::uint64_t now = now_unix_ms();
  {
    auto engine = runtime_engine().lock();
    if (!engine) {
      // The new helper hasn't reached the slot, so it is given up here rather than left without an
      // owner.
      drop_helper_process(std::move(*helper));
      return fail_marked(engine.error());
    }
    // The old model goes only once the new helper has started.
    if ((*engine)->helper) {
      HelperProcess old = std::move(*(*engine)->helper);
      (*engine)->helper.reset();
      stop_helper_process(old);
      drop_helper_process(std::move(old));
    }
    (*engine)->helper = std::move(*helper);
    (*engine)->last_used_ms = now;
  }
  auto status = runtime_status().lock();
  if (!status) return fail(status.error());
  **status = LlmRuntimeStatus{.state = "ready",
                              .runtime = "local-helper",
                              .model_id = entry->id,
                              .message = message,
                              .loaded_at = format_unix_ms(now),
                              .last_used_at = std::nullopt,
                              .last_used_ms = now};
  // The countdown starts at load, so a model that is never used is unloaded too. The stamp must
  // equal the last_used_ms stored in the slot.
  spawn_idle_unload(entry->id, path, now);
  return {};
}

}  // namespace

LlmRuntimeStatus initial_runtime_status() {
  return LlmRuntimeStatus{};
}

Guarded<LlmRuntimeStatus>& runtime_status() {
  static Guarded<LlmRuntimeStatus> status("De-Torvel runtime", initial_runtime_status());
  return status;
}

// Take this lock before the status lock when both are needed, as the idle unload and the warm
// reuse do; the opposite order could deadlock with them.
Guarded<LocalRuntimeEngine>& runtime_engine() {
  static Guarded<LocalRuntimeEngine> engine("De-Torvel runtime engine");
  return engine;
}

std::string unix_ms_stamp() {
  return format_unix_ms(now_unix_ms());
}

LlmRuntimeSnapshot runtime_snapshot() {
  auto status = runtime_status().lock();
  if (!status) {
    return LlmRuntimeSnapshot{.state = "failed",
                              .runtime = "local-helper",
                              .model_id = std::nullopt,
                              .message = "De-Torvel runtime lock was poisoned.",
                              .loaded_at = std::nullopt,
                              .last_used_at = std::nullopt,
                              .idle_unload_at = std::nullopt};
  }
  const LlmRuntimeStatus& s = **status;
  std::optional<std::string> idle_unload_at;
  if (s.last_used_ms) {
    const auto interval = static_cast<std::uint64_t>(idle_unload_interval().count());
    // The deadline is last use plus interval, held at the largest value rather than wrapping:
    // 1000000 plus 600000 gives 1600000. It uses the interval as set now, while a thread already
    // asleep keeps the one it started with.
    const std::uint64_t due = *s.last_used_ms > std::numeric_limits<std::uint64_t>::max() - interval
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : *s.last_used_ms + interval;
    idle_unload_at = format_unix_ms(due);
  }
  return LlmRuntimeSnapshot{.state = s.state.empty() ? "unloaded" : s.state,
                            .runtime = s.runtime.empty() ? "local-helper" : s.runtime,
                            .model_id = s.model_id,
                            .message = s.message,
                            .loaded_at = s.loaded_at,
                            .last_used_at = s.last_used_at,
                            .idle_unload_at = idle_unload_at};
}

// If the record can't be locked, the lock's own error text is returned in place of a recorded one.
std::optional<std::string> last_runtime_error() {
  auto record = last_error_record().lock();
  if (!record) return record.error().message;
  return **record;
}

Result<void> check_azure_settings(const AiPostProcessingSettings& settings) {
  if (trim(settings.endpoint).empty()) {
    return fail("Enter an Azure OpenAI endpoint before using Azure De-Torvel.",
                ErrorKind::InvalidInput);
  }
  if (trim(settings.deployment).empty()) {
    return fail("Enter an Azure OpenAI deployment before using Azure De-Torvel.",
                ErrorKind::InvalidInput);
  }
  if (trim(settings.api_version).empty()) {
    return fail("Enter an Azure OpenAI API version before using Azure De-Torvel.",
                ErrorKind::InvalidInput);
  }
  // The key is read just to learn whether that succeeds; its value isn't kept.
  auto key = settings::read_azure_api_key(settings);
  if (!key) return fail(key.error());
  return {};
}

// Stops at the first problem: a blank endpoint gets its own message before the address check,
// whose error is passed on as it is.
Result<void> check_ollama_settings(const AiPostProcessingSettings& settings) {
  if (trim(settings.ollama_endpoint).empty()) {
    return fail("Enter an Ollama endpoint before using Ollama De-Torvel.", ErrorKind::InvalidInput);
  }
  if (auto checked = settings::check_cleanup_endpoint_address(settings::CleanupService::Ollama,
                                                              settings.ollama_endpoint);
      !checked) {
    return checked;
  }
  if (trim(settings.ollama_model).empty()) {
    return fail("Enter an Ollama model before using Ollama De-Torvel.", ErrorKind::InvalidInput);
  }
  return {};
}

// Holds the load lock from start to end. Azure and Ollama have their settings checked, Elvar goes
// straight to a ready status, and whatever else the provider normalizes to goes to prepare_local.
// Switching to a remote provider doesn't stop a loaded helper; that is left to its idle job, which
// then keeps the remote status.
Result<void> prepare_detorvel_runtime(const AiPostProcessingSettings& settings) {
  auto held = load_lock().lock();
  if (!held) return fail(held.error());
  const std::string provider = settings::normalize_cleanup_provider(settings.provider);
  if (provider == "azure") {
    if (auto checked = check_azure_settings(settings); !checked) return checked;
    return set_configured(configured_status("azure-openai", std::string(trim(settings.deployment)),
                                            "Azure OpenAI De-Torvel is configured."));
  }
  if (provider == "ollama") {
    if (auto checked = check_ollama_settings(settings); !checked) return checked;
    return set_configured(configured_status("ollama", std::string(trim(settings.ollama_model)),
                                            "Ollama De-Torvel is configured."));
  }
  if (provider == "elvar") {
    return set_configured(configured_status(
        "elvar", settings::normalize_elvar_cleanup_model(settings.elvar_cleanup_model),
        "Elvar De-Torvel is configured."));
  }
  return prepare_local(settings);
}

// A local or Ollama status already "ready" for the same model is left alone, so repeated calls
// don't drop it back to warming; Elvar has no such test and turns to warming on each call. The
// times are cleared with the change, so no unload time of an earlier model is shown.
void mark_runtime_warming(const AiPostProcessingSettings& settings) {
  if (!settings.enabled) return;
  const std::string provider = settings::normalize_cleanup_provider(settings.provider);
  if (provider == "azure") return;
  auto status = runtime_status().lock();
  if (!status) return;
  LlmRuntimeStatus& s = **status;
  if (provider == "local") {
    auto entry = lookup_local_llm_model(settings.local_model_id);
    if (!entry) return;  // an unknown model is reported by the preparation
    if (s.state == "ready" && s.model_id == entry->id) return;
    s.state = "warming";
    s.runtime = "local-helper";
    s.model_id = entry->id;
    s.message = fmt::format("Warming {} with local llama.cpp helper.", entry->label);
  } else if (provider == "ollama") {
    const std::string model(trim(settings.ollama_model));
    if (model.empty()) return;
    if (s.state == "ready" && s.runtime == "ollama" && s.model_id == model) return;
    s.state = "warming";
    s.runtime = "ollama";
    s.model_id = model;
    s.message = fmt::format("Warming Ollama model {}.", model);
  } else {
    s.state = "warming";
    s.runtime = "elvar";
    s.model_id = settings::normalize_elvar_cleanup_model(settings.elvar_cleanup_model);
    s.message = "Calling Elvar De-Torvel.";
  }
  s.loaded_at.reset();
  s.last_used_at.reset();
  s.last_used_ms.reset();
}

// A blank message gets a stock sentence. The status lock is released before the record is locked,
// and the error is recorded even when the status can't be locked.
void mark_runtime_failed(std::string_view message) {
  const std::string text =
      trim(message).empty() ? std::string("De-Torvel runtime failed.") : std::string(message);
  if (auto status = runtime_status().lock()) {
    (*status)->state = "failed";
    (*status)->runtime = "local-helper";
    (*status)->message = text;
    (*status)->model_id.reset();
  }
  if (auto record = last_error_record().lock()) **record = text;
}

bool engine_holds_model(std::string_view model_id, const std::filesystem::path& model_path,
                        const HelperProcess& helper) {
  // path::compare works on the spelling without touching the disk, so two spellings of one file
  // count as different models.
  return helper.model_id == model_id && helper.model_path.compare(model_path) == 0;
}

bool engine_serves_model(std::string_view model_id, const std::filesystem::path& model_path,
                         const HelperProcess& helper) {
  return engine_holds_model(model_id, model_path, helper) && helper.device == chosen_llama_device();
}

// engine is a plain reference, so the caller must hold the engine lock, and must not hold the
// status lock, which is taken here. The same now goes into the slot and the job; with two
// different values the job would never match and never unload.
void mark_local_use(LocalRuntimeEngine& engine, std::string_view model_id,
                    const std::filesystem::path& model_path, std::string_view message,
                    std::uint64_t now) {
  engine.last_used_ms = now;
  if (auto status = runtime_status().lock()) {
    (*status)->state = "ready";
    (*status)->runtime = "local-helper";
    (*status)->model_id = std::string(model_id);
    (*status)->message = std::string(message);
    (*status)->last_used_at = format_unix_ms(now);
    (*status)->last_used_ms = now;
  }
  spawn_idle_unload(std::string(model_id), model_path, now);
}

void spawn_idle_unload(std::string model_id, std::filesystem::path model_path,
                       std::uint64_t stamp) {
  // The detached thread outlives this call, so its lambda shares ownership of the job.
  auto job = std::make_shared<IdleUnloadJob>(
      IdleUnloadJob{std::move(model_id), std::move(model_path), stamp});
  auto thread =
      spawn_named_thread("Torvel.Detorvel.IdleUnload", [job] { unload_after_inactivity(*job); });
  // Without a thread nothing ends this idle period: the helper stays at least until a later load,
  // use or explicit unload.
  if (!thread) {
    log_diagnostic_info(
        fmt::format("De-Torvel local runtime idle unload thread spawn failed error={}",
                    thread.error().message));
    return;
  }
  thread->detach();
}

std::chrono::milliseconds idle_unload_interval() {
  return std::chrono::milliseconds(idle_interval_ms.load());
}

void set_idle_unload_interval(std::chrono::milliseconds interval) {
  idle_interval_ms.store(interval.count());
}

// Unlike the idle unload, this resets the status whichever provider it shows. The engine lock ends
// with the if block, before the status lock is taken. Jobs still asleep find no helper, or a newer
// stamp, and leave.
Result<void> unload_detorvel_runtime() {
  if (auto engine = runtime_engine().lock()) {
    if ((*engine)->helper) {
      HelperProcess helper = std::move(*(*engine)->helper);
      (*engine)->helper.reset();
      stop_helper_process(helper);
      drop_helper_process(std::move(helper));
    }
  }
  auto status = runtime_status().lock();
  if (!status) return fail(status.error());
  **status = initial_runtime_status();
  (*status)->message = "Local runtime unloaded.";
  return {};
}

// Returns without waiting for the load, which goes on in a detached thread holding its own copies
// of settings and refresh. refresh may be empty; it is called from that thread too, so it must not
// count on running on the caller's thread.
void start_runtime_warmup(const AiPostProcessingSettings& settings, std::function<void()> refresh) {
  if (!settings.enabled || settings::normalize_cleanup_provider(settings.provider) != "local") {
    return;
  }
  {
    auto flag = warmup_flag().lock();
    // One warm-up at a time: a second request, or a flag that can't be locked, only refreshes.
    if (!flag || **flag) {
      if (refresh) refresh();
      return;
    }
    **flag = true;
  }
  mark_runtime_warming(settings);
  if (refresh) refresh();
  auto thread = spawn_named_thread("Torvel.Detorvel.Warmup", [settings, refresh] {
    log_diagnostic_info("De-Torvel local runtime warmup requested");
    auto prepared = prepare_detorvel_runtime(settings);
    // Cleared before the final refresh, so that a refresh which asks warmup_in_flight is told the
    // work is over.
    if (auto flag = warmup_flag().lock()) **flag = false;
    if (prepared) {
      log_diagnostic_info("De-Torvel local runtime warmup completed");
    } else {
      log_diagnostic_info(
          fmt::format("De-Torvel local runtime warmup failed error={}", prepared.error().message));
      // Lock and data-folder errors are not marked by the preparation; a warm-up that failed
      // never leaves the status showing "warming".
      mark_runtime_failed(prepared.error().message);
    }
    if (refresh) refresh();
  });
  if (!thread) {
    log_diagnostic_info(fmt::format("De-Torvel local runtime warmup thread spawn failed error={}",
                                    thread.error().message));
    // Left set, the flag would turn away every later warm-up.
    if (auto flag = warmup_flag().lock()) **flag = false;
    if (refresh) refresh();
    return;
  }
  thread->detach();
}

// A lock failure counts as no warm-up here, while start_runtime_warmup treats it as one already
// running.
bool warmup_in_flight() {
  auto flag = warmup_flag().lock();
  return flag && **flag;
}

}  // namespace torvel::detorvel
