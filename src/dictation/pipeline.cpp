#include "dictation/pipeline.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/scope_exit.h"
#include "core/secret_buffer.h"
#include "core/text.h"
#include "core/time_text.h"
#include "dictation/overlay_state.h"
#include "history/entry_identity.h"
#include "history/store.h"
#include "insertion/text_before_caret.h"
#include "settings/data_paths.h"
#include "settings/normalize.h"
#include "text_cleanup/cleanup_stage.h"
#include "text_cleanup/spoken_times.h"
#include "text_cleanup/vocabulary_correction.h"
#include "text_cleanup/writing_style.h"

namespace torvel::dictation {
namespace {

std::vector<DictationDebugTransform> debug_transforms(
    const std::vector<text_cleanup::TextTransform>& transforms) {
  std::vector<DictationDebugTransform> out;
  out.reserve(transforms.size());
  for (const auto& t : transforms)
    out.push_back({t.stage, t.label, t.input, t.output});
  return out;
}

std::vector<DictationDebugVocabularyCorrection> debug_corrections(
    const std::vector<text_cleanup::VocabularyCorrection>& corrections) {
  std::vector<DictationDebugVocabularyCorrection> out;
  out.reserve(corrections.size());
  for (const auto& c : corrections)
    out.push_back({c.type, c.from, c.to, c.confidence, c.reason});
  return out;
}

bool excluded_from_history(const std::vector<std::string>& excluded_apps,
                           std::string_view process_name) {
  return std::any_of(excluded_apps.begin(), excluded_apps.end(), [&](const std::string& app) {
    return equals_ignore_ascii_case(trim(app), process_name);
  });
}

std::string app_type_of(const TargetContext& context) {
  return std::string(text_cleanup::detect_app_type(context.process_name, context.window_title,
                                                   context.browser_url));
}

// The texts a run has produced so far, kept out of every log line.
struct DictatedTexts {
  std::string model_output;
  std::string rule_output;
  std::string rule_based;
  std::string cleaned;
  std::string final_text;
  // The rule stage's text as it was before the dictionary's replacements; empty when none applied.
  std::string before_replacements;
  // What the join to the text before the caret needs of the clean-up: whether sentence starts are
  // capital, and the words that keep their form.
  insertion::JoinForm join_form;

  // A password's texts are zeroed once the run is over.
  void wipe() {
    for (auto* text :
         {&model_output, &rule_output, &rule_based, &cleaned, &final_text, &before_replacements})
      wipe_text(*text);
  }

  std::string loggable(std::string_view error) const {
    return loggable_error(
        error, {model_output, rule_output, rule_based, cleaned, final_text, before_replacements});
  }
  std::string loggable_from_provider(std::string_view error) const {
    return loggable_provider_error(
        error, {model_output, rule_output, rule_based, cleaned, final_text, before_replacements});
  }
};

// The rule stage's text without the dictionary's replacements: learning needs it to tell the
// words an entry wrote from the words the speech held.
std::string rule_text_before_replacements(std::string_view model_output,
                                          const settings::AppSettings& settings) {
  settings::AppSettings without = settings;
  std::erase_if(without.user_dictionary, [](const settings::UserDictionaryEntry& entry) {
    return std::holds_alternative<settings::ReplacementEntry>(entry);
  });
  return text_cleanup::apply_cleanup_rules(model_output, without).text;
}

// Stores the text as pending for its target: the paste was not attempted or failed. Text for a
// password field is kept apart from the snapshot, which the pages and the pill show.
Result<ControllerSnapshot> keep_pending(TranscriptionCoordinator& coordinator,
                                        const InsertionTarget& target, std::string final_text,
                                        ProcessedTranscript transcript, DictationMetrics metrics) {
  const bool hidden = target.password_field;
  {
    auto state = coordinator.lock();
    if (!state) return fail(state.error());
    (*state)->pending_target = target;
    wipe_text((*state)->pending_hidden_text);
    if (hidden) (*state)->pending_hidden_text = std::move(final_text);
  }
  if (hidden) wipe_text(final_text);
  complete_debug_session(hidden ? std::string() : final_text);
  return set_controller_state(
      coordinator,
      pending_controller_state(hidden ? std::string(kHiddenDictationText) : std::move(final_text),
                               std::move(transcript), std::move(metrics)));
}

// The clean-up of an ordinary dictation's text: the rule stage, vocabulary, spoken times, the
// optional language-model clean-up and the writing style, each recorded for the debug view. The
// text is left in `texts`; the answer is the language model's own change, kept beside the history
// text. Fails only when the state can no longer be stored.
Result<std::optional<std::string>> clean_up_text(DictationContext& context,
                                                 const PipelineInput& input, PipelineEntry entry,
                                                 const TargetContext& target_context,
                                                 DictatedTexts& texts) {
  auto& ports = context.ports;
  auto& coordinator = *context.coordinator;
  const settings::AppSettings& settings = input.settings.settings;

  // 3. Rule stage.
  auto rules = text_cleanup::apply_cleanup_rules(texts.model_output, settings);
  texts.rule_output = rules.text;
  std::optional<DictationDebugPhraseUse> phrase_used;
  if (rules.phrase_used)
    phrase_used = DictationDebugPhraseUse{rules.phrase_used->phrase, rules.phrase_used->text};
  texts.join_form.phrase_texts = std::move(rules.phrase_texts);
  record_rule_stage(texts.model_output, rules.text, std::move(phrase_used),
                    debug_transforms(rules.dictionary_replacements),
                    debug_transforms(rules.transforms));
  if (!rules.dictionary_replacements.empty()) {
    texts.before_replacements = rule_text_before_replacements(texts.model_output, settings);
  }

  // 4. Vocabulary and spoken times.
  auto vocabulary = text_cleanup::apply_vocabulary(texts.rule_output, settings.user_dictionary);
  texts.rule_based = text_cleanup::normalize_spoken_times(vocabulary.text);
  record_vocabulary_stage(debug_corrections(vocabulary.corrections), texts.rule_based);

  // 5. Language-model clean-up.
  texts.cleaned = texts.rule_based;
  if (settings.ai_post_processing.enabled) {
    set_debug_session_status("detorveling");
    auto detorveling = set_controller_state(coordinator, detorveling_controller_state());
    if (!detorveling) return fail(detorveling.error());
    if (entry == PipelineEntry::Hotkey) {
      render_controller_overlay(ports, cached_or_default_settings(*context.runtime_settings),
                                *detorveling);
    } else {
      render_overlay_for_snapshot(context, *detorveling);
    }
    ports.emit_controller_changed(*detorveling);
    std::string app_type = app_type_of(target_context);
    auto cleaned =
        ports.run_detorvel_with_fallback(app_type, texts.rule_based, settings.ai_post_processing);
    if (cleaned) {
      texts.cleaned = cleaned->text;
      record_llm_stage(std::move(cleaned->calls), cleaned->text);
    } else {
      log_diagnostic_info(
          fmt::format("De-Torvel cleanup failed; using rule-based transcript error={}",
                      texts.loggable_from_provider(cleaned.error().message)));
      record_debug_error(fmt::format("De-Torvel cleanup failed; using rule-based transcript: {}",
                                     cleaned.error().message));
    }
  }

  // 6. The language model's own change.
  std::optional<std::string> raw_text;
  std::string_view trimmed_rule_based = trim(texts.rule_based);
  if (!trimmed_rule_based.empty() && trimmed_rule_based != trim(texts.cleaned)) {
    raw_text = std::string(trimmed_rule_based);
  }

  // 7. Writing style of the target's application type.
  std::string style_app_type = app_type_of(target_context);
  const std::string style =
      text_cleanup::writing_style_for(settings.writing_styles, style_app_type);
  texts.join_form.capital_sentence_starts =
      settings::normalize_writing_style(style) != "very-casual";
  texts.join_form.dictionary_terms = text_cleanup::dictionary_terms(settings.user_dictionary);
  texts.final_text =
      text_cleanup::apply_writing_style(texts.cleaned, style, texts.join_form.dictionary_terms);
  return raw_text;
}

Result<ControllerSnapshot> run_stages(DictationContext& context, PipelineInput& input,
                                      PipelineEntry entry, DictatedTexts& texts) {
  auto& ports = context.ports;
  auto& coordinator = *context.coordinator;
  const settings::AppSettings& settings = input.settings.settings;
  // A field that gave no answer when the dictation started has had the whole recording to give
  // one.
  if (input.target.password_unconfirmed) {
    input.target = ports.confirm_password_target(std::move(input.target));
  }
  // Text for a password field goes into it and nothing else: it is not cleaned up, shown,
  // recorded, sent to a language model or watched.
  const bool hidden = input.target.password_field;
  if (hidden) log_diagnostic_info("dictation target is a password field; its text is kept hidden");

  // 1. Clock and metrics.
  const std::string session_end = format_unix_ms(now_unix_ms());
  std::optional<double> duration_ms;
  if (input.recording.sample_rate != 0) {
    duration_ms = static_cast<double>(input.recording.samples.size()) /
                  static_cast<double>(input.recording.sample_rate) * 1000.0;
  }
  DictationMetrics metrics;
  metrics.session_started_at =
      input.session_start ? *input.session_start : format_unix_ms(now_unix_ms());
  metrics.session_ended_at = session_end;

  // 2. Transcription. A model not loaded yet (the start's load failed, or the idle unload freed it
  // before a retry) loads on the load thread too: the transcription waits for it there, and a quit
  // meanwhile does not.
  ports.start_speech_model_load(input.settings);
  auto transcribed = ports.transcribe_audio(input.recording, input.settings);
  if (!transcribed) {
    record_debug_error(transcribed.error().message);
    return set_controller_state(coordinator,
                                error_controller_state(transcribed.error().message, metrics));
  }
  texts.model_output = transcribed->text;
  if (hidden) wipe_text(transcribed->text);
  if (!hidden) record_raw_model_output(texts.model_output);
  log_stage("speech transcribed", fmt::format("source={}", transcribed->source));

  // What the clean-up and the record need of the target, read once (a browser's address may
  // take a read over the accessibility bus).
  const TargetContext result_context = ports.capture_target_context(input.target);
  log_stage("target context read");

  // 3.-7. The clean-up. A password gets the words as heard: no rule, dictionary, spoken time,
  // language model or writing style adds punctuation or capitals to it.
  std::optional<std::string> raw_text;
  if (hidden) {
    if (settings.ai_post_processing.enabled) {
      log_diagnostic_info("De-Torvel cleanup skipped for a password field");
    }
    texts.final_text = std::string(trim(texts.model_output));
  } else {
    auto cleaned = clean_up_text(context, input, entry, result_context, texts);
    if (!cleaned) return fail(cleaned.error());
    raw_text = std::move(*cleaned);
  }
  log_stage("text cleaned");

  // 8. No speech.
  if (texts.final_text.empty()) {
    record_no_speech_debug_error();
    return set_controller_state(coordinator, no_speech_controller_state(kNoSpeechRecognised));
  }

  // 9. The result record.
  std::string process_name = result_context.process_name
                                 ? *result_context.process_name
                                 : history_process_name(transcribed->source);
  // What the pages and the pill show of the text.
  const std::string shown_text = hidden ? std::string(kHiddenDictationText) : texts.final_text;
  std::string id = history::history_entry_id(session_end, process_name, shown_text);
  ProcessedTranscript transcript{session_end,
                                 process_name,
                                 result_context.window_title,
                                 result_context.browser_url,
                                 result_context.browser_host,
                                 shown_text,
                                 id};

  // 10. History. Without a data folder the text cannot be recorded, but it is not dropped: it
  // stays pending for the user to paste or copy.
  auto paths = ports.resolve_data_paths();
  if (!paths) {
    log_diagnostic_info(
        fmt::format("history skipped; keeping pending transcript error={}", paths.error().message));
    record_debug_error(paths.error().message);
    record_insertion_debug({false, false, true, std::nullopt});
    return keep_pending(coordinator, input.target, texts.final_text, std::move(transcript),
                        std::move(metrics));
  }
  // Written once the text is in its place (or kept pending): the user waits for nothing here.
  const history::HistoryStore store = history::history_store_for_path(paths->history_path);
  auto record_history = [&] {
    if (hidden) {
      log_diagnostic_info("history skipped for a password field");
      return;
    }
    if (!settings.history_enabled ||
        excluded_from_history(settings.history_excluded_apps, process_name)) {
      return;
    }
    history::HistoryEntry entry_record;
    entry_record.id = id;
    entry_record.timestamp_utc = session_end;
    entry_record.process_name = process_name;
    if (settings.history_capture_context) {
      entry_record.window_title = result_context.window_title;
      entry_record.browser_url = result_context.browser_url;
      entry_record.browser_host = result_context.browser_host;
    }
    entry_record.text = texts.final_text;
    entry_record.duration_ms = duration_ms;
    entry_record.raw_text = raw_text;
    if (auto recorded = ports.record_history_entry(store, entry_record); !recorded) {
      log_diagnostic_info(
          fmt::format("history append failed; the dictation was not recorded in the history, its "
                      "text goes on to be inserted error={}",
                      texts.loggable(recorded.error().message)));
    }
    if (auto pruned = ports.prune_history_by_age(store, settings.history_retention_days); !pruned) {
      log_diagnostic_info(fmt::format("history retention prune failed error={}",
                                      texts.loggable(pruned.error().message)));
    }
    log_stage("history written");
  };

  // 11. The paste, or the pending text.
  if (entry == PipelineEntry::Retry) {
    record_history();
    record_insertion_debug({false, false, true, std::nullopt});
    return keep_pending(coordinator, input.target, texts.final_text, std::move(transcript),
                        std::move(metrics));
  }
  const auto mark = std::chrono::steady_clock::now();
  // Joined to what stands before the caret (a space, a capital), as far as the field was read
  // when the dictation started. A password field is never read.
  std::string pasted =
      hidden ? texts.final_text
             : insertion::join_text_before_caret(input.target, texts.final_text, texts.join_form);
  std::string still_to_insert = pasted;
  // What a password passed through here is zeroed on every way out.
  const ScopeExit wipe_pasted([&] {
    if (!hidden) return;
    wipe_text(pasted);
    wipe_text(still_to_insert);
  });
  log_stage("paste started");
  auto inserted = ports.insert_text(still_to_insert, input.target);
  const auto pasted_at = std::chrono::steady_clock::now();
  log_stage("paste done", fmt::format("inserted={}", inserted.has_value()));
  record_history();
  if (!inserted) {
    log_diagnostic_info(fmt::format("auto insert failed; keeping pending transcript error={}",
                                    texts.loggable(inserted.error().message)));
    record_insertion_debug({true, false, true, inserted.error().message});
    // What was typed before a typing stopped is in its field already: only the rest stays. Text
    // kept for later goes in wherever the user puts it, without the join.
    return keep_pending(coordinator, input.target,
                        hidden ? std::move(still_to_insert) : texts.final_text,
                        std::move(transcript), std::move(metrics));
  }
  {
    auto state = coordinator.lock();
    if (!state) return fail(state.error());
    (*state)->pending_target = InsertionTarget{};
  }
  record_insertion_debug({true, true, false, std::nullopt});
  if (!hidden) {
    ports.schedule_post_insertion_watch(pasted, input.target, texts.before_replacements);
  }
  metrics.stop_to_insert_latency_ms =
      std::chrono::duration<double, std::milli>(pasted_at - mark).count();
  complete_debug_session(hidden ? std::string() : texts.final_text);
  return set_controller_state(
      coordinator, completed_controller_state(std::move(transcript), std::move(metrics)));
}

}  // namespace

std::string history_process_name(std::string_view source) {
  std::string_view trimmed = trim(source);
  for (std::string_view local : {"native-whisper-cli", "native-whisper", "native-parakeet-v3"}) {
    if (trimmed.starts_with(local)) return std::string(history::kUnknownAppName);
  }
  return std::string(trimmed);
}

std::string loggable_error(std::string_view error,
                           std::initializer_list<std::string_view> dictated_texts) {
  std::vector<std::string_view> texts;
  for (std::string_view text : dictated_texts) {
    if (!trim(text).empty()) texts.push_back(trim(text));
  }
  // Longest first, so a text that contains another is replaced whole.
  std::sort(texts.begin(), texts.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  std::string out(error);
  for (std::string_view text : texts) {
    const std::string needle = ascii_lower(text);
    const std::string replacement = "<dictated " + text_fingerprint(text) + ">";
    // Letter case may differ from stage to stage; ASCII lower-casing keeps every offset.
    for (std::size_t at = ascii_lower(out).find(needle); at != std::string::npos;
         at = ascii_lower(out).find(needle, at + replacement.size())) {
      out.replace(at, text.size(), replacement);
    }
  }
  return out;
}

std::string loggable_provider_error(std::string_view error,
                                    std::initializer_list<std::string_view> dictated_texts) {
  // A provider may quote its own rewrite, which no stage here has seen: only the error's lead
  // phrase is kept as it is.
  std::string redacted = loggable_error(error, dictated_texts);
  const std::size_t colon = redacted.find(": ");
  if (colon == std::string::npos) return text_fingerprint(redacted);
  return redacted.substr(0, colon) + ": <detail " + text_fingerprint(redacted.substr(colon + 2)) +
         ">";
}

Result<ControllerSnapshot> run_dictation_pipeline(DictationContext& context, PipelineInput input,
                                                  PipelineEntry entry) {
  DictatedTexts texts;
  // The target may turn out to be a password field while the run goes on.
  const ScopeExit wipe_password([&] {
    if (input.target.password_field) texts.wipe();
  });
  try {
    return run_stages(context, input, entry, texts);
  } catch (const std::exception& error) {
    // A failing stage must not leave the state in "Processing": the recording is kept for a
    // retry, and text that was already made stays pending.
    std::string message = fmt::format("Dictation processing failed: {}", error.what());
    log_diagnostic_info(fmt::format("dictation pipeline failed error={}", texts.loggable(message)));
    record_debug_error(message);
    if (!texts.final_text.empty()) {
      auto transcript = message_transcript(message);
      return keep_pending(*context.coordinator, input.target, texts.final_text,
                          std::move(transcript), instant_metrics());
    }
    return set_controller_state(*context.coordinator,
                                error_controller_state(message, instant_metrics()));
  }
}

Result<ControllerSnapshot> process_dictation(DictationContext& context, PipelineInput input) {
  return run_dictation_pipeline(context, std::move(input), PipelineEntry::Hotkey);
}

Result<ControllerSnapshot> finish_dictation_command(DictationContext& context,
                                                    PipelineInput input) {
  return run_dictation_pipeline(context, std::move(input), PipelineEntry::StopCommand);
}

}  // namespace torvel::dictation
