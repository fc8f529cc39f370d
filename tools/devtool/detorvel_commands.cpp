// detorvel: one language-model clean-up of a text with the provider in the saved settings (the
// pipeline's step with its fallback), printing the text, whether the fallback answered, and the
// call records. detorvel-runtime: the runtime status, a load, an unload.

#include <iostream>
#include <string>

#include "command_registry.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "detorvel/cleanup_pass.h"
#include "detorvel/fallback_step.h"
#include "detorvel/runtime.h"
#include "settings/settings_store.h"

namespace torvel::devtool {
namespace {

// Turns a missing text into JSON null, so the key stays in the output and an empty string remains
// distinct from no value.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// One record of a model call. The raw and the sanitized output are printed side by side so that a
// change made by the sanitizing can be told from the model's own answer.
json::Value call_json(const detorvel::DictationDebugLlmCall& call) {
  json::Array vocabulary;
  for (const auto& word : call.selected_vocabulary)
    vocabulary.emplace_back(word);
  return json::Object{{"provider", call.provider},
                      {"model", optional_text(call.model)},
                      {"fallback", call.fallback},
                      {"appType", call.app_type},
                      {"selectedVocabulary", std::move(vocabulary)},
                      {"systemPrompt", call.system_prompt},
                      {"userPrompt", call.user_prompt},
                      {"rawOutput", optional_text(call.raw_output)},
                      {"sanitizedOutput", optional_text(call.sanitized_output)},
                      {"error", optional_text(call.error)}};
}

json::Value runtime_json() {
  // One snapshot supplies all the fields but the last, so they are not gathered by separate calls;
  // lastError comes from a call of its own.
  const detorvel::LlmRuntimeSnapshot s = detorvel::runtime_snapshot();
  return json::Object{{"state", s.state},
                      {"runtime", s.runtime},
                      {"modelId", optional_text(s.model_id)},
                      {"message", optional_text(s.message)},
                      {"loadedAt", optional_text(s.loaded_at)},
                      {"lastUsedAt", optional_text(s.last_used_at)},
                      {"idleUnloadAt", optional_text(s.idle_unload_at)},
                      {"lastError", optional_text(detorvel::last_runtime_error())}};
}

// Loads the saved settings anew and passes on only their post-processing part. The application
// type is handed over unchecked, with "other" when none is given.
Result<void> run_detorvel_command(Args args) {
  auto text = option_value(args, "--text");
  if (!text) return fail("--text is required.", ErrorKind::InvalidInput);
  const std::string app_type = option_value(args, "--app-type").value_or("other");
  auto loaded = settings::load_settings();
  if (!loaded) return fail(loaded.error());
  auto result = detorvel::run_detorvel_with_fallback(app_type, *text, loaded->ai_post_processing);
  if (!result) return fail(result.error());
  // True as soon as one call record is marked as a fallback. With a first record of false and a
  // second of true the result is true, and later records can't turn it back.
  bool fallback = false;
  json::Array calls;
  for (const auto& call : result->llm_calls) {
    fallback = fallback || call.fallback;
    calls.push_back(call_json(call));
  }
  const json::Value out =
      json::Object{{"text", result->text}, {"fallback", fallback}, {"llmCalls", std::move(calls)}};
  std::cout << json::to_string(out) << "\n";
  return {};
}

// Without an argument the action is status, and arguments after the first are ignored. The actions
// that succeed all end at the same print, so load and unload also show the state they led to.
Result<void> runtime_command(Args args) {
  const std::string action = args.empty() ? "status" : args.front();
  if (action == "load") {
    auto loaded = settings::load_settings();
    if (!loaded) return fail(loaded.error());
    // The warming mark is set before the load starts, and both calls get the same loaded settings.
    // If the load fails, the error is returned and no status is printed.
    detorvel::mark_runtime_warming(loaded->ai_post_processing);
    if (auto prepared = detorvel::prepare_detorvel_runtime(loaded->ai_post_processing); !prepared) {
      return fail(prepared.error());
    }
  } else if (action == "unload") {
    if (auto unloaded = detorvel::unload_detorvel_runtime(); !unloaded)
      return fail(unloaded.error());
  } else if (action != "status") {
    // An unknown action is refused here, before anything is printed; status itself needs no branch
    // because the print below is all it does.
    return fail("Use status, load or unload.", ErrorKind::InvalidInput);
  }
  std::cout << json::to_string(runtime_json()) << "\n";
  return {};
}

TORVEL_DEVTOOL_COMMAND("detorvel", "--text T [--app-type TYPE]", run_detorvel_command);
TORVEL_DEVTOOL_COMMAND("detorvel-runtime", "status|load|unload", runtime_command);

}  // namespace
}  // namespace torvel::devtool
