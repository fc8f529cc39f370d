/*
 * Describes the types that cross between the back end and the front end and prints them as
 * TypeScript. A static table maps each type name to its fields or variants, written in a small
 * notation such as "option<list<HistoryEntry>>". Starting from the declared commands and events,
 * build_ipc_registry passes their type expressions to TypeCollection::define, which looks names up
 * in the table and follows field types until the collection holds what they reach.
 * typescript_bindings then turns that registry into one source text: types, event names, command
 * wrappers and a union of command names. Registration has to come before printing, because the
 * printer writes a reference to an unregistered name without declaring it.
 */
#include "ipc/type_registry.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

namespace torvel::ipc {
namespace {

// One table entry. Which members carry data depends on `kind`: a Struct uses `fields`, a UnitEnum
// uses the names in `variants`, and a TaggedEnum uses `tag` together with variants that have
// fields of their own. The string views own nothing, so the text behind them has to live as long
// as the static table; string literals do.
struct TypeSpec {
  // Becomes part of the text that type_identity hashes, so moving a type to another module also
  // changes its identity.
  std::string_view module;
  std::string_view documentation;
  TypeKind kind;
  std::vector<FieldDefinition> fields;
  // The key that tells the variants of a TaggedEnum apart, for example "kind"; empty for the other
  // two kinds.
  std::string_view tag;
  std::vector<VariantDefinition> variants;
};

// `optional` and an "option<...>" type say different things. `optional` means the key itself may
// be missing and prints as "?", while "option<...>" means the value may be null.
// field("windowTitle", "option<string>", true) has both and prints as `windowTitle?: string |
// null`; without the flag the key must be present, even if its value is null.
FieldDefinition field(std::string name, std::string type, bool optional = false,
                      std::string documentation = {}) {
  return FieldDefinition{std::move(name), std::move(type), optional, std::move(documentation)};
}

// Every field of these records may be absent when a page sends them.
std::vector<FieldDefinition> all_optional(std::vector<FieldDefinition> fields) {
  // Overwrites whatever flag a field was built with, so passing true to field() inside such a
  // list, as cleanupLevel does, has no further effect. Only the outer record is touched: the
  // fields of a nested type keep the flags from that type's own entry.
  for (auto& f : fields)
    f.optional = true;
  return fields;
}

// Builds a Struct entry; tag and variants stay empty because the printer reads neither for this
// kind. `documentation` is kept as a view, so pass a literal and not a temporary string.
TypeSpec record(std::string_view module, std::vector<FieldDefinition> fields,
                std::string_view documentation = {}) {
  return TypeSpec{module, documentation, TypeKind::Struct, std::move(fields), {}, {}};
}

// Builds an enum whose variants are bare names, printed in the order given here. The module is
// fixed to "dto", so an enum that belongs elsewhere must have it overwritten before it goes into
// the table, as MascotState does below.
TypeSpec unit_enum(std::vector<std::string> names) {
  std::vector<VariantDefinition> variants;
  for (auto& name : names)
    variants.push_back({std::move(name), {}});
  return TypeSpec{"dto", {}, TypeKind::UnitEnum, {}, {}, std::move(variants)};
}

// The two install status records differ only in their second key: "presetId" for
// ModelInstallStatus and "modelId" for LlmInstallStatus. For the latter, the keys have to match
// the JSON table of ipc::LlmInstallStatus, which writes the same eight; a key renamed on one side
// only would make the bindings describe a field that the JSON does not carry.
std::vector<FieldDefinition> install_status_fields(std::string second_key) {
  return {field("state", "string"),
          field(std::move(second_key), "option<string>"),
          field("assetLabel", "option<string>"),
          field("message", "option<string>"),
          field("targetPath", "option<string>"),
          field("bytesReceived", "i64"),
          field("totalBytes", "option<i64>"),
          field("progress", "option<f64>")};
}

// The table is built on the first call and is constant afterwards, so iterators and references
// into it stay valid, which define() relies on while it recurses. emplace keeps the first entry
// for a key: a second entry under the same name is dropped without an error. A field may name a
// type whose entry comes later, since names are only looked up once the table is complete.
const std::map<std::string_view, TypeSpec>& type_specs() {
  static const std::map<std::string_view, TypeSpec> specs = [] {
    std::map<std::string_view, TypeSpec> s;
    // The setup snapshot and its parts.
    s.emplace(
        "SetupSnapshot",
        record("dto",
               {field("dataPaths", "TorvelDataPaths"), field("settings", "AppSettings"),
                field("health", "HealthCheckResult"), field("controller", "ControllerSnapshot"),
                field("history", "list<HistoryEntry>"), field("stats", "HistoryStats"),
                field("models", "ModelsSnapshot"), field("detorvel", "DetorvelSnapshot"),
                field("audio", "AudioSnapshot"),
                field("dataFileIssues", "list<DataFileIssue>", true), field("revision", "u64")}));
    // A data file Torvel could not use ("unavailable": its feature is off) or set aside at start.
    s.emplace("DataFileIssue",
              record("dto", {field("feature", "string"), field("kind", "string"),
                             field("file", "string"), field("path", "string"),
                             field("reason", "string"), field("advice", "string")}));
    s.emplace("TorvelDataPaths",
              record("dto", {field("rootDirectory", "string"), field("settingsPath", "string"),
                             field("historyPath", "string"), field("logsDirectory", "string")}));
    s.emplace("HealthCheckResult",
              record("dto", {field("scope", "string"), field("baseDirectory", "string"),
                             field("modelsDirectory", "string"),
                             field("resolvedModelPath", "string"), field("vadModelPath", "string"),
                             field("errors", "list<string>"), field("warnings", "list<string>")}));
    s.emplace(
        "HistoryStats",
        record("dto", {field("totalDictations", "u64"), field("totalWords", "u64"),
                       field("totalDurationMs", "f64"), field("firstDictatedAt", "option<string>"),
                       field("lastDictatedAt", "option<string>"),
                       field("days", "list<HistoryDayStats>")}));
    s.emplace("HistoryDayStats",
              record("dto", {field("dayKey", "string"), field("dictations", "u64"),
                             field("words", "u64"), field("durationMs", "f64")}));
    s.emplace("ModelsSnapshot", record("dto", {field("presets", "list<ModelPreset>"),
                                               field("install", "ModelInstallStatus")}));
    s.emplace(
        "ModelPreset",
        record("dto", {field("id", "string"), field("engine", "string"), field("label", "string"),
                       field("description", "string"), field("relativePath", "string"),
                       field("sizeLabel", "string"), field("recommended", "bool"),
                       field("installed", "bool"), field("active", "bool")}));
    // The fields are shared with LlmInstallStatus, so an edit to install_status_fields changes
    // both interfaces.
    s.emplace("ModelInstallStatus", record("dto", install_status_fields("presetId")));
    // The unconfirmed fields are plain strings marked optional, so they are missing when there is
    // nothing to report and print as `?: string`. lastError works the other way round: its key is
    // always expected and its value may be null.
    s.emplace(
        "DetorvelSnapshot",
        record("dto", {field("provider", "string"), field("azureApiKeyConfigured", "bool"),
                       field("localModel", "LlmModelSnapshot"),
                       field("localModels", "list<LlmModelSnapshot>"),
                       field("localRuntime", "LlmRuntimeSnapshot"),
                       field("install", "LlmInstallStatus"), field("lastError", "option<string>"),
                       field("unconfirmedAzureEndpoint", "string", true),
                       field("unconfirmedOllamaEndpoint", "string", true),
                       field("unconfirmedAzureEndpointAscii", "string", true),
                       field("unconfirmedAzureEndpointWarning", "string", true),
                       field("unconfirmedOllamaEndpointAscii", "string", true),
                       field("unconfirmedOllamaEndpointWarning", "string", true),
                       field("unconfirmedElvarService", "string", true)}));
    s.emplace("LlmModelSnapshot",
              record("dto", {field("id", "string"), field("label", "string"),
                             field("description", "string"), field("quantization", "string"),
                             field("relativePath", "string"), field("absolutePath", "string"),
                             field("sizeLabel", "string"), field("expectedSizeBytes", "i64"),
                             field("installed", "bool"), field("verified", "bool"),
                             field("sha256", "string")}));
    s.emplace(
        "LlmRuntimeSnapshot",
        record("dto", {field("state", "string"), field("runtime", "string"),
                       field("modelId", "option<string>"), field("message", "option<string>"),
                       field("loadedAt", "option<string>"), field("lastUsedAt", "option<string>"),
                       field("idleUnloadAt", "option<string>")}));
    s.emplace("LlmInstallStatus", record("dto", install_status_fields("modelId")));
    // Has to agree with the JSON table of ipc::AudioSnapshot in key names and shape. None of the
    // three is optional there or here; having no effective microphone is expressed by an empty
    // string and not by null or a missing key.
    s.emplace("AudioSnapshot", record("dto", {field("inputDevices", "list<AudioInputDevice>"),
                                              field("selectedMicrophone", "string"),
                                              field("effectiveMicrophone", "string")}));
    s.emplace("AudioInputDevice", record("dto", {field("id", "string"), field("name", "string"),
                                                 field("isDefault", "bool")}));
    // The settings.
    s.emplace("AppSettings",
              record("dto", all_optional({field("displayName", "string"),
                                          field("hotkey", "HotkeyConfig"),
                                          field("transcriptionEngine", "string"),
                                          field("defaultModelPath", "string"),
                                          field("language", "string"),
                                          field("selectedMicrophone", "string"),
                                          field("soundsEnabled", "bool"),
                                          field("muteSystemSoundsDuringDictation", "bool"),
                                          field("pauseMediaDuringDictation", "bool"),
                                          field("writingStyles", "WritingStyles"),
                                          field("launchAtStartup", "bool"),
                                          field("closeToTray", "bool"),
                                          field("mascotEnabled", "bool"),
                                          field("vadThreshold", "f32"),
                                          field("hangoverMs", "i32"),
                                          field("partialIntervalMs", "i32"),
                                          field("historyLimit", "usize"),
                                          field("historyRetentionDays", "i32"),
                                          field("historyEnabled", "bool"),
                                          field("historyCaptureContext", "bool"),
                                          field("historyExcludedApps", "list<string>"),
                                          field("analyticsEnabled", "bool"),
                                          field("userDictionary", "list<UserDictionaryEntry>"),
                                          field("phrases", "list<PhraseEntry>"),
                                          field("recipes", "list<Recipe>"),
                                          field("recipesEnabled", "bool"),
                                          field("recipePickerHotkey", "RecipePickerHotkey"),
                                          field("whisperAccelerator", "string"),
                                          field("ortAccelerator", "string"),
                                          field("whisperGpuDevice", "i32"),
                                          field("aiPostProcessing", "AiPostProcessingSettings"),
                                          field("overlayAppearance", "OverlayAppearance"),
                                          field("overlayAlwaysVisible", "bool"),
                                          field("overlayPosition", "OverlayPosition")})));
    s.emplace("HotkeyConfig",
              record("dto", all_optional({field("mode", "i32"), field("ctrl", "bool"),
                                          field("shift", "bool"), field("alt", "bool"),
                                          field("virtualKey", "i32")})));
    s.emplace("RecipePickerHotkey",
              record("dto", all_optional({field("ctrl", "bool"), field("shift", "bool"),
                                          field("alt", "bool"), field("virtualKey", "i32")})));
    s.emplace("WritingStyles",
              record("dto",
                     all_optional({field("email", "string"), field("messaging", "string"),
                                   field("other", "string")}),
                     " The writing style per context (\"formal\", \"casual\" or \"very-casual\"),\n"
                     " keyed by the application type detected for the focused window."));
    s.emplace("PhraseEntry", record("dto", {field("phrase", "string"), field("text", "string")}));
    s.emplace("Recipe",
              record("dto", {field("id", "string"), field("name", "string"),
                             field("description", "string", true), field("prompt", "string")}));
    // A union of two shapes told apart by the value under "kind". The entry is written out as a
    // TypeSpec because neither helper fits: record() takes no variants and unit_enum() gives its
    // variants no fields. The tag is not listed among the fields of a variant, since the printer
    // adds it itself; listing it would print the key twice.
    s.emplace(
        "UserDictionaryEntry",
        TypeSpec{
            "dto",
            {},
            TypeKind::TaggedEnum,
            {},
            "kind",
            {{"replacement",
              {field("from", "string"), field("to", "string"), field("aiLearned", "bool", true)}},
             {"vocabulary", {field("word", "string"), field("aiLearned", "bool", true)}}}});
    s.emplace(
        "AiPostProcessingSettings",
        record(
            "dto",
            all_optional(
                {field("enabled", "bool"), field("provider", "string"),
                 field("fallbackProvider", "string"), field("endpoint", "string"),
                 field("deployment", "string"), field("apiVersion", "string"),
                 field("apiKey", "string"), field("apiKeyEnvironmentVariable", "string"),
                 field("localModelId", "string"), field("localRuntime", "string"),
                 field("ollamaEndpoint", "string"), field("ollamaModel", "string"),
                 field("elvarCleanupModel", "string"), field("ollamaKeepWarm", "bool"),
                 field("timeoutMs", "i32"), field("temperature", "f32"), field("maxTokens", "i32"),
                 field("cleanupLevel", "string", true,
                       " \"minimal\" keeps the speaker's wording and only fixes errors (the\n"
                       " original behaviour); \"polished\" also smooths phrasing into written "
                       "prose.")})));
    // Referenced by both AppSettings and OverlayPayload. It is still declared once in the
    // bindings, because define() stops at a type it already holds.
    s.emplace("OverlayAppearance", unit_enum({"full", "minimal"}));
    s.emplace("OverlayPosition", unit_enum({"top-left", "top-center", "top-right", "bottom-left",
                                            "bottom-center", "bottom-right"}));
    // The controller, history and the dictation trace.
    s.emplace(
        "ControllerSnapshot",
        record(
            "dto",
            {field("transport", "string"), field("state", "string"), field("canStart", "bool"),
             field("canStop", "bool"), field("pendingTextAvailable", "bool"),
             field("canInsertPending", "bool"), field("canCopyPending", "bool"),
             field("canDiscardPending", "bool"), field("pendingFinalText", "string"),
             field("signalLevel", "option<f64>"), field("lastMetrics", "option<DictationMetrics>"),
             field("lastTranscript", "option<ProcessedTranscript>"),
             field("lastDebug", "option<DictationDebugSnapshot>", true),
             field("retryAvailable", "bool", true,
                   " The last recording is still held in memory and can be re-transcribed.")}));
    s.emplace("DictationMetrics", record("dto", {field("stopToInsertLatencyMs", "option<f64>"),
                                                 field("usedFocusRecovery", "bool"),
                                                 field("sessionStartedAt", "string"),
                                                 field("sessionEndedAt", "string")}));
    s.emplace("ProcessedTranscript",
              record("dto", {field("timestampUtc", "string"), field("processName", "string"),
                             field("windowTitle", "option<string>", true),
                             field("browserUrl", "option<string>", true),
                             field("browserHost", "option<string>", true), field("text", "string"),
                             field("id", "string")}));
    // Shows the two ways a value can be lacking. windowTitle may be missing or null and prints as
    // `windowTitle?: string | null`, while durationMs must be present and prints as `durationMs:
    // number | null`.
    s.emplace(
        "HistoryEntry",
        record("dto", {field("id", "string"), field("timestampUtc", "string"),
                       field("processName", "string"), field("windowTitle", "option<string>", true),
                       field("browserUrl", "option<string>", true),
                       field("browserHost", "option<string>", true), field("text", "string"),
                       field("durationMs", "option<f64>"),
                       field("rawText", "option<string>", true,
                             " The transcript before De-Torvel rewrote it. `None` when cleanup was "
                             "off\n or left the text unchanged, so the UI only offers \"original\" "
                             "when it differs.")}));
    s.emplace(
        "DictationDebugSnapshot",
        record("dto",
               {field("id", "string"), field("startedAt", "string"),
                field("completedAt", "option<string>"), field("state", "string"),
                field("transcriptionEngine", "string"), field("transcriptionModelPath", "string"),
                field("language", "string"), field("target", "DictationDebugTarget"),
                field("rawModelOutput", "option<string>"), field("ruleInputText", "option<string>"),
                field("finalText", "option<string>"),
                field("phraseUsed", "option<DictationDebugPhraseUse>"),
                field("dictionaryReplacements", "list<DictationDebugTransform>"),
                field("vocabularyCorrections", "list<DictationDebugVocabularyCorrection>", true),
                field("textTransforms", "list<DictationDebugTransform>"),
                field("llmCalls", "list<DictationDebugLlmCall>"),
                field("insertion", "option<DictationDebugInsertion>"),
                field("dictionaryLearning", "list<DictationDebugLearningEvent>"),
                field("errors", "list<string>")}));
    s.emplace("DictationDebugTarget",
              record("dto",
                     {field("processName", "option<string>"),
                      field("windowTitle", "option<string>"), field("browserUrl", "option<string>"),
                      field("browserHost", "option<string>"), field("appType", "string")}));
    // Has the same fields as PhraseEntry but is a separate name, and so a separate interface;
    // changing one leaves the other as it is.
    s.emplace("DictationDebugPhraseUse",
              record("dto", {field("phrase", "string"), field("text", "string")}));
    s.emplace("DictationDebugTransform",
              record("dto", {field("stage", "string"), field("label", "string"),
                             field("input", "string"), field("output", "string")}));
    s.emplace(
        "DictationDebugVocabularyCorrection",
        record("dto", {field("type", "string"), field("from", "string"), field("to", "string"),
                       field("confidence", "i32"), field("reason", "string")}));
    s.emplace(
        "DictationDebugLlmCall",
        record("dto",
               {field("provider", "string"), field("model", "option<string>"),
                field("fallback", "bool"), field("appType", "string"),
                field("selectedVocabulary", "list<string>"), field("systemPrompt", "string"),
                field("userPrompt", "string"), field("rawOutput", "option<string>"),
                field("sanitizedOutput", "option<string>"), field("error", "option<string>")}));
    s.emplace("DictationDebugInsertion",
              record("dto", {field("attempted", "bool"), field("succeeded", "bool"),
                             field("pending", "bool"), field("error", "option<string>")}));
    // The type of `entry` is wrapped in option, which define() strips before the lookup, so this
    // record also brings the UserDictionaryEntry union into the bindings.
    s.emplace(
        "DictationDebugLearningEvent",
        record("dto", {field("timestampUtc", "string"), field("status", "string"),
                       field("originalText", "string"), field("correctedText", "string"),
                       field("entry", "option<UserDictionaryEntry>"), field("message", "string")}));
    // The clean-up benchmark.
    s.emplace("DetorvelBenchmarkResult",
              record("dto", {field("suiteVersion", "string"),
                             field("models", "list<DetorvelBenchmarkModelResult>")}));
    s.emplace("DetorvelBenchmarkModelResult",
              record("dto", {field("provider", "string"), field("model", "option<string>"),
                             field("total", "u64"), field("passed", "u64"), field("failed", "u64"),
                             field("score", "f32"), field("durationMs", "u128"),
                             field("cases", "list<DetorvelBenchmarkCaseResult>")}));
    s.emplace(
        "DetorvelBenchmarkCaseResult",
        record("dto", {field("case", "DetorvelBenchmarkCase"), field("output", "option<string>"),
                       field("rawOutput", "option<string>"), field("passed", "bool"),
                       field("issues", "list<DetorvelBenchmarkIssue>"), field("durationMs", "u128"),
                       field("error", "option<string>")}));
    s.emplace("DetorvelBenchmarkCase",
              record("dto", {field("id", "string"), field("category", "string"),
                             field("appType", "string"), field("input", "string"),
                             field("expected", "string"), field("tests", "list<string>")}));
    s.emplace("DetorvelBenchmarkIssue",
              record("dto", {field("kind", "string"), field("message", "string")}));
    // Results of single commands.
    s.emplace("ElvarModelChoice",
              record("dto", {field("id", "string"), field("label", "string"),
                             field("description", "string"), field("model", "string")}));
    s.emplace("ElvarModelsResponse",
              record("dto", {field("transcription", "list<ElvarModelChoice>", true),
                             field("cleanup", "list<ElvarModelChoice>", true)}));
    s.emplace("AvailableAccelerators",
              record("dto", {field("whisper", "list<string>"), field("ort", "list<string>"),
                             field("gpuDevices", "list<GpuDeviceOption>")}));
    s.emplace("GpuDeviceOption", record("dto", {field("id", "i32"), field("name", "string"),
                                                field("totalVramMb", "usize")}));
    s.emplace("OllamaModelInfo",
              record("dto", all_optional({field("name", "string"), field("model", "string"),
                                          field("modifiedAt", "string"), field("size", "i64"),
                                          field("digest", "string"),
                                          field("details", "OllamaModelDetails")})));
    // Inside all_optional an "option<string>" field ends up both omittable and nullable, while
    // `families` may be missing but, when present, is an array: `families?: string[]`.
    s.emplace("OllamaModelDetails",
              record("dto", all_optional({field("format", "option<string>"),
                                          field("family", "option<string>"),
                                          field("families", "list<string>"),
                                          field("parameterSize", "option<string>"),
                                          field("quantizationLevel", "option<string>")})));
    // The overlay and mascot payloads.
    s.emplace(
        "OverlayPayload",
        record("overlay",
               {field("visible", "bool"), field("accentTone", "string"),
                field("statusText", "string"), field("headlineText", "string"),
                field("detailText", "string"), field("transcriptText", "string"),
                field("badgeText", "string"), field("engineText", "string"),
                field("hotkeyText", "string"), field("hasTranscript", "bool"),
                field("isListening", "bool"), field("isProcessing", "bool"),
                field("isActionBarVisible", "bool"), field("signalLevel", "option<f64>"),
                field("appearance", "OverlayAppearance"), field("position", "OverlayPosition")}));
    s.emplace("MascotPayload",
              record("overlay", {field("visible", "bool"), field("state", "MascotState"),
                                 field("bubbleVisible", "bool"), field("bubbleText", "string"),
                                 field("bubbleTone", "string")}));
    // unit_enum puts its result in "dto", so the module is changed here before the entry is moved
    // into the table. type_identity reads the module from the table, and "dto::MascotState" and
    // "overlay::MascotState" hash differently.
    auto mascot = unit_enum({"idle", "listening", "processing", "success", "error", "sleeping"});
    mascot.module = "overlay";
    s.emplace("MascotState", std::move(mascot));
    // The events.
    for (const auto& event : event_declarations()) {
      // Gives every event a struct with a single field, which build_ipc_registry later finds under
      // event.record. The key is a view of the record's name, so that text must outlive the static
      // table. If the name is already in the table, emplace leaves the earlier entry in place and
      // this one is dropped.
      s.emplace(event.record,
                record("events", {field(std::string(event.field), std::string(event.field_type))}));
    }
    return s;
  }();
  return specs;
}

// Matches whole names only, so "string" passes and "list<string>" does not; callers with a wrapped
// type unwrap it first. "null" is in the list so that define() registers nothing for it. A name
// added here also needs a look at typescript_type, which prints as "number" each primitive it has
// not handled by then.
bool is_primitive(std::string_view type) {
  static const std::vector<std::string_view> primitives = {"string", "bool",  "i32", "i64", "u64",
                                                           "u128",   "usize", "f32", "f64", "null"};
  return std::find(primitives.begin(), primitives.end(), type) != primitives.end();
}

// Strips list and option wrappers from the outside in, to any depth. "option<list<HistoryEntry>>"
// has 26 characters: taking off the 7 of "option<" and the final '>' leaves the 18 of
// "list<HistoryEntry>", and the next call leaves "HistoryEntry". Text with no such wrapper comes
// back unchanged. The result is a view into the argument, so it is valid only as long as that text
// is.
std::string_view unwrap(std::string_view type) {
  for (std::string_view wrapper : {"list<", "option<"}) {
    if (type.starts_with(wrapper) && type.ends_with('>')) {
      return unwrap(type.substr(wrapper.size(), type.size() - wrapper.size() - 1));
    }
  }
  return type;
}

// Translates an expression from the outside in. The fixed numbers are wrapper lengths: "list<" is
// 5 characters and 6 with the closing '>', "option<" is 7 and 8 with it. So "list<string>", 12
// characters long, gives substr(5, 6), which is "string", and the result is "string[]". The
// closing '>' is assumed and not checked, so expressions have to be well formed.
std::string typescript_type(std::string_view type) {
  if (type.starts_with("list<")) {
    const std::string inner = typescript_type(type.substr(5, type.size() - 6));
    // A space in the inner text means it is a union, and "[]" binds tighter than "|".
    // "list<option<string>>" must become "(string | null)[]", because "string | null[]" would mean
    // a string or an array of nulls. The reverse nesting, "option<list<string>>", needs no
    // brackets and gives "string[] | null".
    return inner.find(' ') == std::string::npos ? inner + "[]" : "(" + inner + ")[]";
  }
  if (type.starts_with("option<"))
    return typescript_type(type.substr(7, type.size() - 8)) + " | null";
  if (type == "string") return "string";
  if (type == "bool") return "boolean";
  if (type == "null") return "null";
  // Whatever primitive is left is numeric; width and sign are lost, so "i32" and "u128" both print
  // as "number". The tests for "string", "bool" and "null" have to stay above this line, since
  // is_primitive accepts those names too.
  if (is_primitive(type)) return "number";
  // Anything else is taken as the name of a declared type and printed as it stands.
  return std::string(type);
}

// Wraps documentation in a block comment that ends in a newline, ready to go directly above a
// declaration. Empty documentation gives an empty string, so callers can append the result without
// a test. No space is added after the '*', which is why the texts in the table start each line
// with one. The text goes in unescaped and so must not contain the sequence that closes a block
// comment.
std::string comment(std::string_view documentation, std::string_view indent) {
  if (documentation.empty()) return {};
  std::string out = std::string(indent) + "/**";
  std::size_t start = 0;
  // The test is <= and not <, so a text that ends in a newline still gets one last, empty " *"
  // line: `start` then equals the size, which substr accepts.
  while (start <= documentation.size()) {
    const auto end = documentation.find('\n', start);
    const auto line = documentation.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += "\n" + std::string(indent) + " *" + std::string(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out + "\n" + std::string(indent) + " */\n";
}

// Prints one line per field, preceded by its documentation if it has any; with an indent of two
// spaces, retryAvailable ends as "  retryAvailable?: boolean;". Interfaces and tagged variants
// share this and differ only in the indent.
std::string field_lines(const std::vector<FieldDefinition>& fields, std::string_view indent) {
  std::string out;
  for (const auto& f : fields) {
    out += comment(f.documentation, indent);
    out += fmt::format("{}{}{}: {};\n", indent, f.name, f.optional ? "?" : "",
                       typescript_type(f.type));
  }
  return out;
}

}  // namespace

// define() and find() both derive their key here, so a type is found again under the identity it
// was stored with. The hashed text is module, "::" and name, for example "overlay::MascotState". A
// name that is not in the table is hashed as if it belonged to "dto", so the function gives a
// result for unknown names as well.
TypeIdentity type_identity(std::string_view name) {
  // FNV-1a of the declaring module and the name: fixed per type.
  std::uint64_t hash = 1469598103934665603ull;
  const auto& specs = type_specs();
  const auto spec = specs.find(name);
  const std::string key =
      std::string(spec != specs.end() ? spec->second.module : std::string_view("dto")) +
      "::" + std::string(name);
  // The loop variable is unsigned because a plain char may be signed: bytes above 127 would then
  // be sign-extended before the xor and the hash would depend on the platform. The multiplication
  // is meant to overflow, which for an unsigned 64-bit value simply wraps.
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return TypeIdentity{std::string(name), hash};
}

// Registers the type named by an expression and, recursively, the types its fields refer to. The
// return value depends on the case: a primitive gives back the whole expression, so "list<string>"
// stays "list<string>", while a named type gives the bare name, so "list<HistoryEntry>" becomes
// "HistoryEntry". Calling it again for a registered type changes nothing.
std::string TypeCollection::define(std::string_view type_expression) {
  const std::string_view name = unwrap(type_expression);
  if (is_primitive(name)) return std::string(type_expression);
  const TypeIdentity identity = type_identity(name);
  // Also true for a placeholder, which is what ends the recursion when a type is reached again
  // while its own fields are still being followed.
  if (types_.contains(identity)) return std::string(name);
  const auto& specs = type_specs();
  const auto spec = specs.find(name);
  if (spec == specs.end()) return std::string(name);  // unknown names stay plain references

  // The identity has to be in the collection before the fields are visited. Without it, a type
  // that contains itself, directly or through another type, would recurse without end.
  NamedType placeholder;
  placeholder.name = std::string(name);
  placeholder.placeholder = true;
  types_.emplace(identity, placeholder);

  NamedType type;
  type.name = std::string(name);
  type.module = std::string(spec->second.module);
  type.documentation = std::string(spec->second.documentation);
  type.kind = spec->second.kind;
  type.tag = std::string(spec->second.tag);
  for (const auto& f : spec->second.fields) {
    // Called for its effect on the collection; the result is not needed. The field keeps its full
    // expression, wrappers included, because the printer needs them for "[]" and "| null".
    define(f.type);
    type.fields.push_back(f);
  }
  for (const auto& variant : spec->second.variants) {
    // Variant fields can name types as well, so they are followed in the same way as struct
    // fields. For a unit enum this inner loop has nothing to do.
    for (const auto& f : variant.fields)
      define(f.type);
    type.variants.push_back(variant);
  }
  // Replaces the placeholder under the same identity, once everything the type refers to has been
  // visited.
  types_[identity] = std::move(type);
  return std::string(name);
}

// Returns null if the type was not registered, even when the table knows it. It takes a bare name:
// wrappers are not stripped here, so "list<HistoryEntry>" finds nothing where "HistoryEntry" may.
// The pointer refers to an entry inside the collection and must not outlive it.
const NamedType* TypeCollection::find(std::string_view name) const {
  const auto found = types_.find(type_identity(name));
  return found == types_.end() ? nullptr : &found->second;
}

// Collects the types reachable from command arguments, command results and event records. A table
// entry that none of these lead to is left out of the bindings, so adding a type to the table is
// not enough to have it printed. The registry holds only a pointer to the command list, which
// therefore has to outlive it.
Registry build_ipc_registry() {
  Registry registry;
  registry.commands = &command_declarations();
  for (const auto& command : *registry.commands) {
    for (const auto& argument : command.arguments)
      registry.types.define(argument.type);
    registry.types.define(command.result);
  }
  registry.events = event_declarations();
  // These lookups succeed because type_specs() adds an entry for each declared event.
  for (const auto& event : registry.events)
    registry.types.define(event.record);
  return registry;
}

// Builds the complete bindings file as one string. Spacing and order count as part of the result,
// since the generated header promises that a test keeps the file equal to the registry: after a
// change to the output here, the file has to be generated again. Names go between single quotes
// unescaped, so they must contain neither quotes nor backslashes.
std::string typescript_bindings(const Registry& registry) {
  std::string out =
      "// Generated from the back end's command registry by `torvel_devtool ipc-bindings`; do not\n"
      "// edit. A test keeps this file equal to the registry.\n\n"
      "import { invokeCommand } from './invoke';\n";
  // Types come out in the order in which the collection iterates, which need not put a type before
  // its users. TypeScript allows that, as interfaces and type aliases may refer to later
  // declarations.
  for (const auto& [identity, type] : registry.types.types()) {
    out += "\n" + comment(type.documentation, "");
    switch (type.kind) {
      case TypeKind::Struct:
        // Doubled braces are fmt's escape for a literal brace; the single pair between them takes
        // the field lines, each of which already ends in a newline.
        out += fmt::format("export interface {} {{\n{}}}\n", type.name,
                           field_lines(type.fields, "  "));
        break;
      case TypeKind::UnitEnum: {
        std::string names;
        for (const auto& variant : type.variants) {
          // The separator is written only once there is a name before it, so "full" and "minimal"
          // give `'full' | 'minimal'` with no leading bar.
          names += (names.empty() ? "" : " | ") + fmt::format("'{}'", variant.name);
        }
        out += fmt::format("export type {} = {};\n", type.name, names);
        break;
      }
      case TypeKind::TaggedEnum:
        out += fmt::format("export type {} =\n", type.name);
        // Writes one object type per variant, with the tag as its first key and the variant's name
        // as a literal type: the first variant of UserDictionaryEntry starts with `kind:
        // 'replacement';`, followed by from, to and aiLearned. Comparing against that key lets
        // TypeScript narrow the union. The loop counts by index because only the last variant gets
        // the ';' that closes the alias.
        for (std::size_t i = 0; i < type.variants.size(); ++i) {
          const auto& variant = type.variants[i];
          out += fmt::format("  | {{\n      {}: '{}';\n{}    }}{}\n", type.tag, variant.name,
                             field_lines(variant.fields, "      "),
                             i + 1 == type.variants.size() ? ";" : "");
        }
        break;
    }
  }
  out += "\n/** The typed events: front-end key to event name. */\nexport const eventNames = {\n";
  for (const auto& event : registry.events) {
    out += fmt::format("  {}: '{}',\n", event.key, event.name);
  }
  out +=
      "} as const;\n\n/** Every command, with its argument keys and result. */\nexport const "
      "commands = {\n";
  for (const auto& command : *registry.commands) {
    // Only the front-end key is converted to camel case. The string passed to invokeCommand and
    // the entry in CommandName keep the declared name, which is the one the registry knows.
    std::string name = snake_to_camel(command.name);
    out += comment(command.documentation, "  ");
    // Commands without arguments become functions that take no parameter, so callers need not pass
    // an empty object.
    if (command.arguments.empty()) {
      out += fmt::format("  {}: () => invokeCommand<{}>('{}'),\n", name,
                         typescript_type(command.result), command.name);
      continue;
    }
    std::string args;
    for (const auto& argument : command.arguments) {
      // Each piece starts with a space and ends with ';', and the format below adds one more space
      // before the closing brace, so a single string argument with the key id gives `{ id: string;
      // }`. An optional argument gets its '?' on the key, as fields do; the `args` object itself
      // is always required.
      args += fmt::format(" {}{}: {};", argument.key(), argument.optional ? "?" : "",
                          typescript_type(argument.type));
    }
    out += fmt::format("  {}: (args: {{{} }}) =>\n    invokeCommand<{}>('{}', args),\n", name, args,
                       typescript_type(command.result), command.name);
  }
  out += "} as const;\n\nexport type CommandName =\n";
  // Every command becomes a member of the union, and the last one carries the closing ';'. The
  // list must therefore hold at least one command, or the alias would be left without a body.
  for (std::size_t i = 0; i < registry.commands->size(); ++i) {
    out += fmt::format("  | '{}'{}\n", (*registry.commands)[i].name,
                       i + 1 == registry.commands->size() ? ";" : "");
  }
  return out;
}

}  // namespace torvel::ipc
