/*
 * Sends a clean-up prompt to the configured provider and turns the reply into checked text plus
 * one call record. run_detorvel chooses the provider, and its reply or error goes straight into
 * finish_cleanup_call, which is common to all the routes. The local route first makes sure that a
 * helper process serves the configured model, then holds the engine lock while it sends the
 * generate request. That lock guards the helper slot, which is emptied after a failed request so
 * that a later one has to load again.
 */
#include "detorvel/cleanup_pass.h"

#include "core/text.h"
#include "core/time_text.h"
#include "detorvel/azure.h"
#include "detorvel/catalog.h"
#include "detorvel/ollama.h"
#include "detorvel/output_checks.h"
#include "detorvel/runtime.h"
#include "settings/data_paths.h"
#include "settings/normalize.h"

namespace torvel::detorvel {

using settings::AiPostProcessingSettings;

std::string canonical_fallback_provider(std::string_view provider) {
  return settings::normalize_fallback_provider(provider);
}

// Returns early when the running helper already serves this model id and file; otherwise it hands
// over to prepare_detorvel_runtime. Success does not reserve the helper, because the engine lock
// is no longer held on return.
Result<void> ensure_local_runtime_loaded(const AiPostProcessingSettings& settings) {
  auto paths = settings::resolve_data_paths();
  if (!paths) return fail(paths.error());
  auto entry = require_local_llm_model(settings.local_model_id);
  if (!entry) {
    // An unknown model id also goes into the runtime status, so the failure shows there as well as
    // in the returned error.
    mark_runtime_failed(entry.error().message);
    return fail(entry.error());
  }
  const std::filesystem::path path = local_model_path(settings::data_root(*paths), *entry);
  {
    // The lock lasts only for this block. It is released before prepare_detorvel_runtime is
    // called, so the loading does not start with this function still holding it.
    auto engine = runtime_engine().lock();
    if (!engine) return fail(engine.error());
    if ((*engine)->helper && engine_serves_model(entry->id, path, *(*engine)->helper)) return {};
  }
  return prepare_detorvel_runtime(settings);
}

// Copies the prompt and limits into a request that no longer depends on its arguments. The
// time-out is tested before the cast because a negative value would become a huge unsigned one:
// 5000 stays 5000, while 0 and -1 both give 30000.
LlamaHelperRequest generate_request(const std::filesystem::path& model_path,
                                    const CleanupPrompt& prompt,
                                    const AiPostProcessingSettings& settings) {
  return LlamaHelperRequest{.action = HelperAction::Generate,
                            .model_path = utf8_lossy(model_path.string()),
                            .system_prompt = prompt.system_prompt,
                            .user_prompt = prompt.user_message,
                            .temperature = finite_temperature(settings.temperature),
                            .max_tokens = settings.max_tokens,
                            .timeout_ms = settings.timeout_ms > 0
                                              ? static_cast<std::uint64_t>(settings.timeout_ms)
                                              : 30000};
}

// Separates three kinds of failure: the exchange itself failed, the helper answered ok but without
// output, or it reported an error of its own. An output that is present but empty still counts as
// success here; judging the text is left to the later checks.
Result<std::string> generate_with_helper(HelperProcess& helper, const CleanupPrompt& prompt,
                                         const AiPostProcessingSettings& settings) {
  // The path comes from the helper itself, not from the settings, so the request names the model
  // this process was started for.
  auto reply = exchange_with_helper(helper, generate_request(helper.model_path, prompt, settings));
  if (!reply) return fail(reply.error());
  if (reply->ok) {
    if (reply->output) return std::move(*reply->output);
    return fail("Local llama.cpp helper returned no output.");
  }
  if (reply->error) return fail(std::move(*reply->error));
  return fail("Local llama.cpp helper failed.");
}

Result<CleanupResult> finish_cleanup_call(std::string_view provider,
                                          std::optional<std::string> model,
                                          std::string_view context,
                                          std::vector<std::string> selected_vocabulary,
                                          const CleanupPrompt& prompt, std::string_view input_text,
                                          Result<std::string> reply) {
  // A failed reply ends here with the provider's error, so no call record is made for it.
  if (!reply) return fail(reply.error());
  // The checks must read the reply and the vocabulary before the record below moves both away. The
  // record keeps the raw reply next to the checked text, which shows what the checks changed.
  std::string sanitized = postprocess_model_output(*reply, input_text, selected_vocabulary);
  DictationDebugLlmCall call{.provider = std::string(provider),
                             .model = std::move(model),
                             .fallback = false,
                             .app_type = std::string(app_type_name(app_type_for(context))),
                             .selected_vocabulary = std::move(selected_vocabulary),
                             .system_prompt = prompt.system_prompt,
                             .user_prompt = prompt.user_message,
                             .raw_output = std::move(*reply),
                             .sanitized_output = sanitized,
                             .error = std::nullopt};
  CleanupResult result{.text = std::move(sanitized), .llm_calls = {}};
  result.llm_calls.push_back(std::move(call));
  return result;
}

Result<std::string> generate_with_local_runtime(const CleanupPrompt& prompt,
                                                const AiPostProcessingSettings& settings) {
  if (auto loaded = ensure_local_runtime_loaded(settings); !loaded) return fail(loaded.error());
  // Taken again because the check above gave its lock back. Another thread may have emptied or
  // changed the slot in between, hence the second test for a helper. The lock is then held until
  // this function returns, so generations on the shared helper run one after another.
  auto engine = runtime_engine().lock();
  if (!engine) return fail(engine.error());
  LocalRuntimeEngine& slot = **engine;
  if (!slot.helper) return fail("De-Torvel local runtime is not loaded.");
  // The id and path are read from the helper, so the usage marks name the model that really runs
  // even if the settings differ by now.
  const std::string model_id = slot.helper->model_id;
  const std::filesystem::path model_path = slot.helper->model_path;
  mark_local_use(slot, model_id, model_path, "Local De-Torvel generation started.", now_unix_ms());
  auto reply = generate_with_helper(*slot.helper, prompt, settings);
  if (!reply) {
    // A helper that failed (timed out, answered out of turn, ended) is never used again.
    HelperProcess helper = std::move(*slot.helper);
    // Moving from the optional's value leaves the optional engaged. Without this reset the slot
    // would still seem to hold a helper, and the next request would try to use the moved-from one.
    slot.helper.reset();
    stop_helper_process(helper);
    drop_helper_process(std::move(helper));
    mark_runtime_failed(reply.error().message);
    return fail(reply.error());
  }
  mark_local_use(slot, model_id, model_path, "Local De-Torvel generation completed.",
                 now_unix_ms());
  return reply;
}

// The provider name is normalized before it is compared, and whatever matches none of the three
// names runs locally. Each call passes an empty vocabulary list, so the checks and the record on
// this path see no selected terms. `feature` matters only to the "elvar" route.
Result<CleanupResult> run_detorvel(std::string_view context, std::string_view input_text,
                                   const AiPostProcessingSettings& settings, CleanupPrompt prompt,
                                   CleanupFeature feature) {
  const std::string provider = settings::normalize_cleanup_provider(settings.provider);
  if (provider == "azure") {
    return finish_cleanup_call(provider, settings.deployment, context, {}, prompt, input_text,
                               azure_chat(prompt, settings));
  }
  if (provider == "ollama") {
    return finish_cleanup_call(provider, settings.ollama_model, context, {}, prompt, input_text,
                               ollama_chat(prompt, settings));
  }
  if (provider == "elvar") {
    // The normalized model name goes into the record because elvar_cleanup normalizes the same
    // setting before sending; the record then agrees with the request.
    return finish_cleanup_call(
        provider, settings::normalize_elvar_cleanup_model(settings.elvar_cleanup_model), context,
        {}, prompt, input_text, elvar_cleanup(prompt, settings, feature));
  }
  return finish_cleanup_call("local", settings.local_model_id, context, {}, prompt, input_text,
                             generate_with_local_runtime(prompt, settings));
}

}  // namespace torvel::detorvel
