/*
 * These tests send a recording through run_dictation_pipeline in a FakeWorld and follow it from
 * the engine's text through rules, dictionary and optional language model to the paste, the
 * history and the stored outcome. Most go through run, which sets the Processing state and opens a
 * new debug session first; the debug record is read through a free function and not through the
 * world, so it has to be started afresh. Failures are injected through the world's error fields or
 * by replacing a port. Before any text exists a failure ends in Error, and afterwards the text is
 * kept pending in FocusLost. The history and log tests check in addition what may be stored or
 * written about a dictation.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/log.h"
#include "dictation/pipeline.h"
#include "fake_world.h"

namespace torvel::dictation {
namespace {

using testing::FakeWorld;

PipelineInput input_for(FakeWorld& world,
                        std::optional<std::string> session_start = "unix-ms:1000") {
  // Settings, samples and foreground are read from the world here, so a test has to change them
  // before it calls run.
  return PipelineInput{transcription::RecordedAudio{world.microphone->samples, 16000},
                       transcription::DictationSettings{world.settings, "/models/parakeet"},
                       std::move(session_start), world.foreground};
}

// Hotkey, the default, is an entry that pastes, while Retry leaves the text pending. Tests that
// read last_debug_snapshot() rely on the session opened here.
Result<ControllerSnapshot> run(FakeWorld& world, PipelineEntry entry = PipelineEntry::Hotkey) {
  world.set_state(processing_controller_state());
  begin_debug_session(world.settings, "/models/parakeet", {});
  return run_dictation_pipeline(world.context, input_for(world), entry);
}

// What each debug event changed, in order.
std::vector<std::string> debug_steps(const std::vector<DictationDebugSnapshot>& events) {
  std::vector<std::string> steps;
  // The first event is only the base for comparison and yields no step, so a list of one event or
  // none gives an empty result. One event may yield several steps, in the order of the checks
  // below.
  for (std::size_t i = 1; i < events.size(); ++i) {
    const auto& a = events[i - 1];
    const auto& b = events[i];
    if (a.state != b.state) steps.push_back("state:" + b.state);
    if (a.raw_model_output != b.raw_model_output) steps.push_back("raw");
    if (a.rule_input_text != b.rule_input_text) steps.push_back("rules");
    // The count is taken after the state, raw and rules checks, so an unchanged size rules out
    // only llm, insertion and error. The last condition therefore compares the other three fields
    // itself: an event that changes only the raw text leaves the size equal to before, but must
    // not be called vocabulary.
    const std::size_t before = steps.size();
    if (a.llm_calls != b.llm_calls) steps.push_back("llm");
    if (a.insertion != b.insertion) steps.push_back("insertion");
    if (a.errors != b.errors) steps.push_back("error");
    // The vocabulary stage may leave the text as it was: the one event that shows no other change.
    if (steps.size() == before && a.rule_input_text == b.rule_input_text &&
        a.raw_model_output == b.raw_model_output && a.state == b.state) {
      steps.push_back("vocabulary");
    }
  }
  return steps;
}

// A target whose field was read when the dictation started: what stands before its caret.
InsertionTarget read_target(const InsertionTarget& target, std::optional<std::string> before) {
  InsertionTarget read = target;
  // A nullopt still gets a slot, one that holds nothing. That differs from an empty string, which
  // is a field that was read with the caret at its start; the cases below cover both.
  read.text_before_caret.read = std::make_shared<Guarded<std::optional<std::string>>>(
      "Text before the caret", std::move(before));
  return read;
}

// The paste joins what stands before the caret: a space after a word or a sentence, and after a
// sentence's end a capital unless the writing style writes sentence starts small. The history, and
// text kept pending, have the dictation as it was.
TEST(Pipeline, TheDictationJoinsTheTextBeforeTheCaret) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nothing: the field was not read
    std::string style;
    bool insert_fails;
    std::string pasted;   // or, when the paste fails, the text kept pending
    std::string history;  // the dictation as the clean-up wrote it
  };
  // The engine gives "ask Sara" and the clean-up adds the full stop. After "report." the paste
  // gains a space and a capital; after "the data base" only the space; after "report. " only the
  // capital, since the space is already there and the sentence end is seen through it. The
  // very-casual style drops the full stop as well as the capital.
  const Case cases[] = {
      {"after a sentence", "report.", "formal", false, " Ask Sara.", "ask Sara."},
      {"after a word", "the data base", "formal", false, " ask Sara.", "ask Sara."},
      {"after a space", "report. ", "formal", false, "Ask Sara.", "ask Sara."},
      {"a style that writes sentence starts small", "report.", "very-casual", false, " ask Sara",
       "ask Sara"},
      {"nothing known", std::nullopt, "formal", false, "ask Sara.", "ask Sara."},
      {"the field's start", "", "formal", false, "ask Sara.", "ask Sara."},
      {"a paste that failed", "report.", "formal", true, "ask Sara.", "ask Sara."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    world.transcript = "ask Sara";
    // The fake window has to fall under the group "other" for this style to take effect.
    world.settings.writing_styles.other = c.style;
    world.foreground = read_target(world.foreground, c.before);
    if (c.insert_fails) world.insert_error = "Failed to dispatch Ctrl+V. Sent 0/4 input events.";
    auto result = run(world);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(world.history.size(), 1u);
    EXPECT_EQ(world.history[0].text, c.history);
    if (c.insert_fails) {
      EXPECT_EQ(result->state, "FocusLost");
      // A failed paste must not leave the joined form behind: the pending text has neither the
      // leading space nor the capital, although "report." stands before the caret.
      EXPECT_EQ(result->pending_final_text, c.pasted);
      continue;
    }
    ASSERT_EQ(world.inserted.size(), 1u);
    EXPECT_EQ(world.inserted[0].first, c.pasted);
    // The watch looks for the text as it went in.
    EXPECT_EQ(world.watched, std::vector<std::string>{c.pasted});
  }
}

// After a sentence's end the paste gets a capital, but a word of the user's dictionary and a
// phrase's text go in as the user wrote them.
TEST(Pipeline, TheJoinKeepsTheFormOfDictionaryWordsAndPhrases) {
  struct Case {
    const char* name;
    std::string transcript;
    std::vector<settings::UserDictionaryEntry> dictionary;
    std::vector<settings::PhraseEntry> phrases;
    std::string pasted;
  };
  // The last row is the control. It has the transcript of the first row but no dictionary entry,
  // and it gets "Kubectl", so the small letter in the first row comes from the entry and not from
  // the style or the rules.
  const Case cases[] = {
      {"a vocabulary word",
       "kubectl applies it",
       {settings::VocabularyEntry{"kubectl", false}},
       {},
       "kubectl applies it."},
      {"a replacement's word",
       "cube control applies it",
       {settings::ReplacementEntry{"cube control", "kubectl", false}},
       {},
       "kubectl applies it."},
      {"a phrase's text",
       "build command",
       {},
       {{"build command", "npm run build"}},
       "npm run build."},
      {"an ordinary word", "kubectl applies it", {}, {}, "Kubectl applies it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    world.transcript = c.transcript;
    world.settings.user_dictionary = c.dictionary;
    world.settings.phrases = c.phrases;
    // "Done. " already ends in a space, so the join can add nothing but a capital, and that is all
    // these rows differ in.
    world.foreground = read_target(world.foreground, "Done. ");
    auto result = run(world);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(world.inserted.size(), 1u);
    EXPECT_EQ(world.inserted[0].first, c.pasted);
  }
}

// The watch is told the text as it was before the dictionary's replacements ran, so that learning
// can tell the words an entry wrote from words the speech held; without a replacement it is told
// nothing.
TEST(Pipeline, TheWatchGetsTheTextBeforeTheReplacements) {
  struct Case {
    const char* name;
    std::string transcript;
    std::string before_replacements;
  };
  // In the first row the text for the watch already has its full stop but still says "jon": only
  // the replacement is missing from it, not the other rules.
  const Case cases[] = {
      {"a replacement applied", "tell jon the news", "tell jon the news."},
      {"none applied", "tell John the news", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    world.transcript = c.transcript;
    world.settings.user_dictionary = {settings::ReplacementEntry{"jon", "John", true}};
    auto result = run(world);
    ASSERT_TRUE(result) << result.error().message;
    // Both rows paste the same words, so only the extra text tells the watch whether an entry
    // wrote "John".
    EXPECT_EQ(world.watched, std::vector<std::string>{"tell John the news."});
    EXPECT_EQ(world.watched_before_replacements, std::vector<std::string>{c.before_replacements});
  }
}

TEST(Pipeline, InsertedDictationEndsIdleWithTranscriptMetricsAndHistory) {
  FakeWorld world;
  auto result = run(world);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->state, "Idle");
  ASSERT_TRUE(result->last_transcript);
  EXPECT_EQ(result->last_transcript->text, "Hello world.");
  EXPECT_EQ(result->last_transcript->process_name, "gedit");
  EXPECT_EQ(result->last_transcript->window_title, "notes.txt - gedit");
  ASSERT_TRUE(result->last_metrics);
  // The latency is there because the paste worked; after a failed one it stays empty.
  EXPECT_TRUE(result->last_metrics->stop_to_insert_latency_ms);
  EXPECT_FALSE(result->last_metrics->used_focus_recovery);
  EXPECT_EQ(result->last_metrics->session_started_at, "unix-ms:1000");
  // The end of the session and the transcript's timestamp must be one value, not two readings of
  // the clock.
  EXPECT_EQ(result->last_metrics->session_ended_at, result->last_transcript->timestamp_utc);

  ASSERT_EQ(world.inserted.size(), 1u);
  EXPECT_EQ(world.inserted[0].first, "Hello world.");
  EXPECT_EQ(world.inserted[0].second, world.foreground);
  EXPECT_EQ(world.watched, std::vector<std::string>{"Hello world."});
  ASSERT_EQ(world.history.size(), 1u);
  const auto& entry = world.history[0];
  // The history entry and the transcript shown to the user share an id, so one can be found from
  // the other.
  EXPECT_EQ(entry.id, result->last_transcript->id);
  EXPECT_EQ(entry.text, "Hello world.");
  EXPECT_EQ(entry.duration_ms, 1000.0);
  EXPECT_FALSE(entry.raw_text);
  // Context stays out of the history unless the user asked for it.
  EXPECT_FALSE(entry.window_title);
  EXPECT_EQ(world.prunes, 1);
  EXPECT_TRUE(is_empty_target(world.pending_target()));

  auto debug = *last_debug_snapshot();
  EXPECT_EQ(debug.state, "completed");
  EXPECT_EQ(debug.raw_model_output, "Hello world");
  // The rules receive the engine's text as it came. The full stop appears only in final_text.
  EXPECT_EQ(debug.rule_input_text, "Hello world");
  EXPECT_EQ(debug.final_text, "Hello world.");
  // Compared with the failed paste and the retry further down, the values read as paste tried,
  // paste succeeded, text left pending, and error.
  EXPECT_EQ(debug.insertion, (DictationDebugInsertion{true, true, false, std::nullopt}));
}

TEST(Pipeline, DebugRecordFollowsTheStagesInOrder) {
  FakeWorld world;
  world.settings.ai_post_processing.enabled = true;
  world.llm_text = "Hello, world.";
  ASSERT_TRUE(run(world));
  // The detorveling state must come before the model's record, and the insertion before completed.
  // "vocabulary" stands for the event that changes nothing visible.
  EXPECT_EQ(debug_steps(world.debug_events),
            (std::vector<std::string>{"raw", "rules", "vocabulary", "state:detorveling", "llm",
                                      "insertion", "state:completed"}));
}

TEST(Pipeline, CleanUpOffGoesStraightToTheFinalStateWithoutEvents) {
  FakeWorld world;
  ASSERT_TRUE(run(world));
  // The final Idle comes back as the result and is not sent as an event here. The event tested
  // next is the one for the stage in between.
  EXPECT_TRUE(world.controller_events.empty());
  EXPECT_TRUE(world.overlays.empty());
  EXPECT_TRUE(world.llm_inputs.empty());
}

TEST(Pipeline, CleanUpOnShowsDetorvelingOnceForEveryEntry) {
  for (auto entry : {PipelineEntry::Hotkey, PipelineEntry::StopCommand, PipelineEntry::Retry}) {
    FakeWorld world;
    world.settings.ai_post_processing.enabled = true;
    world.sync_runtime_settings();
    ASSERT_TRUE(run(world, entry));
    ASSERT_EQ(world.controller_events.size(), 1u);
    EXPECT_EQ(world.controller_events[0].state, "Detorveling");
    EXPECT_EQ(world.overlay_states(), std::vector<std::string>{"Detorveling"});
    // The model is given the text after the rules, with its full stop, and not the engine's "Hello
    // world".
    EXPECT_EQ(world.llm_inputs, std::vector<std::string>{"Hello world."});
  }
}

struct RawTextRow {
  const char* name;
  bool enabled;
  std::optional<std::string> llm_text;  // nothing: the clean-up fails
  std::optional<std::string> raw_text;
  std::string final_text;
};

// raw_text keeps the wording from before the language model, and only if the model changed more
// than the space around it. A value there tells the reader of the history that the stored text is
// not what the rules made.
TEST(Pipeline, RawTextOnlyWhenTheLanguageModelChangedMoreThanSpace) {
  // "Hello world. " equals the rule text once the outer space is ignored, so no raw text is kept,
  // yet the space itself stays in the final text. For other wording the raw text is the rule text
  // "Hello world.", not the engine's output without the full stop. In the first row "ignored"
  // would show up if the model were used.
  const std::vector<RawTextRow> rows = {
      {"clean-up off", false, "ignored", std::nullopt, "Hello world."},
      {"same text with a trailing space", true, "Hello world. ", std::nullopt, "Hello world. "},
      {"other wording", true, "Hello, dear world.", "Hello world.", "Hello, dear world."},
      {"clean-up failed", true, std::nullopt, std::nullopt, "Hello world."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWorld world;
    world.settings.ai_post_processing.enabled = row.enabled;
    if (row.llm_text) {
      world.llm_text = *row.llm_text;
    } else {
      // llm_error makes the clean-up fail, which falls back to the rule text and so leaves no
      // second wording to store.
      world.llm_error = "Ollama request failed";
    }
    ASSERT_TRUE(run(world));
    ASSERT_EQ(world.history.size(), 1u);
    EXPECT_EQ(world.history[0].raw_text, row.raw_text);
    EXPECT_EQ(world.history[0].text, row.final_text);
  }
}

TEST(Pipeline, FailedCleanUpUsesTheRuleTextAndSaysSoOnce) {
  FakeWorld world;
  world.settings.ai_post_processing.enabled = true;
  world.llm_error = "Ollama request failed";
  ASSERT_TRUE(run(world));
  ASSERT_EQ(world.inserted.size(), 1u);
  EXPECT_EQ(world.inserted[0].first, "Hello world.");
  auto debug = *last_debug_snapshot();
  EXPECT_EQ(debug.errors, std::vector<std::string>{
                              "De-Torvel cleanup failed; using rule-based transcript: Ollama "
                              "request failed"});
  // A failed clean-up is recorded as an error only and leaves no model call in the record.
  EXPECT_TRUE(debug.llm_calls.empty());
}

struct ExclusionRow {
  const char* name;
  std::vector<std::string> excluded;
  bool enabled;
  bool recorded;
};

TEST(Pipeline, HistoryExclusionIsWholeNameIgnoringCaseAndSpaces) {
  // The fake window belongs to "gedit". "  GEDIT " matches it once spaces and case are ignored,
  // while "gedit2" and "ged" would match only if parts of names counted.
  const std::vector<ExclusionRow> rows = {
      {"nothing excluded", {}, true, true},
      {"same name other case with spaces", {"  GEDIT "}, true, false},
      {"name plus more", {"gedit2"}, true, true},
      {"part of the name", {"ged"}, true, true},
      {"history off", {}, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWorld world;
    world.settings.history_excluded_apps = row.excluded;
    world.settings.history_enabled = row.enabled;
    auto result = run(world);
    ASSERT_TRUE(result);
    EXPECT_EQ(world.history.size(), row.recorded ? 1u : 0u);
    // Pruning goes with recording: a dictation that is not to be recorded does not touch the
    // history at all.
    EXPECT_EQ(world.prunes, row.recorded ? 1 : 0);
    // Excluded or not, the text is pasted and shown.
    EXPECT_EQ(world.inserted.size(), 1u);
    EXPECT_EQ(result->last_transcript->text, "Hello world.");
  }
}

TEST(Pipeline, ContextGoesToHistoryOnlyWhenCaptureIsOn) {
  FakeWorld world;
  // The switch governs only what the history stores. The transcript in the answer has the window
  // title even without it.
  world.settings.history_capture_context = true;
  ASSERT_TRUE(run(world));
  EXPECT_EQ(world.history.at(0).window_title, "notes.txt - gedit");
}

TEST(Pipeline, ProcessNameWithoutATargetComesFromTheEngine) {
  // Without a window the name is taken from the engine's source. The two native engines become
  // "Unknown app", so no model path is shown to the user, while the third source is shown as it is
  // with its outer spaces removed.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"native-whisper:/models/ggml-base.en.bin", "Unknown app"},
      {"native-parakeet-v3:/models/p", "Unknown app"},
      {"  torvel-elvar:elvar:fast:cloud ", "torvel-elvar:elvar:fast:cloud"},
  };
  for (const auto& [source, expected] : rows) {
    SCOPED_TRACE(source);
    FakeWorld world;
    world.foreground = InsertionTarget{};
    world.source = source;
    auto result = run(world);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->last_transcript->process_name, expected);
  }
  // An empty source stays empty and is not turned into "Unknown app".
  EXPECT_EQ(history_process_name(""), "");
}

TEST(Pipeline, FailedInsertionKeepsTheTextPending) {
  FakeWorld world;
  world.insert_error = "Failed to dispatch Ctrl+V. Sent 0/4 input events.";
  auto result = run(world);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->state, "FocusLost");
  EXPECT_TRUE(result->pending_text_available);
  EXPECT_EQ(result->pending_final_text, "Hello world.");
  // Nothing was inserted, so there is no time from stop to insert to report.
  EXPECT_FALSE(result->last_metrics->stop_to_insert_latency_ms);
  // The window is kept for insert_pending, which refuses to paste without one.
  EXPECT_EQ(world.pending_target(), world.foreground);
  EXPECT_EQ(world.history.size(), 1u);
  // There is no pasted text in the window to watch.
  EXPECT_TRUE(world.watched.empty());
  auto debug = *last_debug_snapshot();
  EXPECT_EQ(debug.insertion, (DictationDebugInsertion{true, false, true, *world.insert_error}));
  EXPECT_EQ(debug.state, "completed");
}

TEST(Pipeline, RetryEntryNeverPastes) {
  FakeWorld world;
  auto result = run(world, PipelineEntry::Retry);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->state, "FocusLost");
  EXPECT_TRUE(world.inserted.empty());
  // The state is the same as after a failed paste, but the record shows that none was tried and
  // that nothing went wrong.
  EXPECT_EQ(last_debug_snapshot()->insertion,
            (DictationDebugInsertion{false, false, true, std::nullopt}));
}

TEST(Pipeline, NoSpeechWhenNothingIsLeft) {
  FakeWorld world;
  world.transcript = "   ";
  auto result = run(world);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->state, "NoSpeech");
  // The transcript carries a message for the user here, not dictated text, which is why nothing
  // may reach the history or the window.
  EXPECT_EQ(result->last_transcript->text, "No speech was recognised.");
  // An empty dictation has no metrics, whereas one that ends in a transcription error does.
  EXPECT_FALSE(result->last_metrics);
  EXPECT_TRUE(world.history.empty());
  EXPECT_TRUE(world.inserted.empty());
  EXPECT_EQ(last_debug_snapshot()->errors, std::vector<std::string>{"No speech was recognised."});
}

TEST(Pipeline, TranscriptionErrorEndsInErrorWithMetrics) {
  FakeWorld world;
  world.transcription_error = "inference error: broken";
  auto result = run(world);
  // An engine failure is still a result with a value, whose state is Error. A Result without a
  // value is what the broken lock below gives.
  ASSERT_TRUE(result);
  EXPECT_EQ(result->state, "Error");
  EXPECT_EQ(result->last_transcript->text, "inference error: broken");
  ASSERT_TRUE(result->last_metrics);
  EXPECT_EQ(result->last_metrics->session_started_at, "unix-ms:1000");
  EXPECT_TRUE(world.history.empty());
  auto debug = *last_debug_snapshot();
  EXPECT_EQ(debug.errors, std::vector<std::string>{"inference error: broken"});
  EXPECT_NE(debug.state, "completed");
}

TEST(Pipeline, WithoutSessionStartTheStartIsReadAfterTheEnd) {
  FakeWorld world;
  // The state is set by hand because run always passes a session start. The pipeline then has to
  // find a start for itself, and it reads the clock for it after the end was taken.
  world.set_state(processing_controller_state());
  auto result =
      run_dictation_pipeline(world.context, input_for(world, std::nullopt), PipelineEntry::Hotkey);
  ASSERT_TRUE(result);
  // The times are compared as text, which follows their numeric order only while both have the
  // same number of digits: "unix-ms:999" sorts after "unix-ms:1000". The lengths are therefore
  // checked first.
  EXPECT_GE(result->last_metrics->session_started_at.size(),
            result->last_metrics->session_ended_at.size());
  EXPECT_GE(result->last_metrics->session_started_at, result->last_metrics->session_ended_at);
}

// The user waits for the paste alone: the history entry is written after it, whether the paste
// worked, failed (the text stays pending) or was never tried (a retry), and the outcome is
// stored only once it is written, so the pages that read the history find it.
TEST(Pipeline, TheHistoryIsWrittenAfterThePasteForEveryDictation) {
  struct Row {
    std::string name;
    PipelineEntry entry;
    std::optional<std::string> insert_error;
    std::vector<std::string> steps;
    std::string state;
  };
  const std::vector<Row> rows = {
      {"pasted", PipelineEntry::Hotkey, std::nullopt, {"paste", "history", "watch"}, "Idle"},
      {"paste failed",
       PipelineEntry::Hotkey,
       "The target window is gone.",
       {"paste", "history"},
       "FocusLost"},
      {"retry", PipelineEntry::Retry, std::nullopt, {"history"}, "FocusLost"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWorld world;
    world.insert_error = row.insert_error;
    std::vector<std::string> steps;
    auto& ports = world.context.ports;
    // The init-capture copies the original port before the assignment replaces it, so the wrapper
    // can forward to it. The text is a non-const reference: a change made by the port has to reach
    // the caller, and so the same string is passed on.
    ports.insert_text = [&, insert = ports.insert_text](std::string& text, InsertionTarget target) {
      steps.push_back("paste");
      return insert(text, std::move(target));
    };
    ports.record_history_entry = [&, record = ports.record_history_entry](
                                     const history::HistoryStore& store,
                                     const history::HistoryEntry& entry) {
      steps.push_back("history");
      // This has to be checked from inside the port, since by the time run returns the state is
      // already the final one.
      EXPECT_EQ(world.stored_state(), "Processing");
      return record(store, entry);
    };
    // This replacement does not forward, so world.watched stays empty in this test and only the
    // step list shows the watch.
    ports.schedule_post_insertion_watch = [&](std::string, InsertionTarget, std::string) {
      steps.push_back("watch");
    };
    auto result = run(world, row.entry);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->state, row.state);
    EXPECT_EQ(steps, row.steps);
    ASSERT_EQ(world.history.size(), 1u);
    EXPECT_EQ(world.history[0].text, "Hello world.");
  }
}

TEST(Pipeline, HistoryFailuresDoNotStopThePaste) {
  FakeWorld world;
  world.history_error = "database is locked";
  auto result = run(world);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->state, "Idle");
  EXPECT_EQ(world.inserted.size(), 1u);
  // Pruning still runs after a failed append. It is skipped when the dictation was not to be
  // recorded in the first place.
  EXPECT_EQ(world.prunes, 1);
}

TEST(Pipeline, WithoutADataFolderTheTextStaysPendingInsteadOfBeingLost) {
  FakeWorld world;
  // This weighs more than a failed history write, which still lets the paste go ahead: without a
  // data folder the paste is not tried, and the text waits with its window.
  world.data_paths_error = "Unable to resolve an application data root for Torvel settings.";
  auto result = run(world);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->state, "FocusLost");
  EXPECT_EQ(result->pending_final_text, "Hello world.");
  EXPECT_TRUE(world.history.empty());
  EXPECT_TRUE(world.inserted.empty());
  EXPECT_EQ(world.pending_target(), world.foreground);
  EXPECT_EQ(last_debug_snapshot()->errors.at(0), *world.data_paths_error);
}

TEST(Pipeline, AFailingStageNeverLeavesTheStateProcessing) {
  FakeWorld world;
  // The port throws instead of returning an error. A returned error is shown as it is, while a
  // thrown one gets the prefix "Dictation processing failed: ", and both end in Error.
  world.context.ports.transcribe_audio =
      [](const auto&, const auto&) -> Result<transcription::TranscriptionOutput> {
    throw std::runtime_error("engine crashed");
  };
  auto result = run(world);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->state, "Error");
  EXPECT_EQ(result->last_transcript->text, "Dictation processing failed: engine crashed");

  // Once text exists it is kept pending.
  FakeWorld later;
  // The throw comes after the clean-up, so there is finished text to keep, and the outcome is
  // FocusLost instead of Error.
  later.context.ports.insert_text = [](const std::string&, InsertionTarget) -> Result<void> {
    throw std::runtime_error("paste crashed");
  };
  auto pending = run(later);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->state, "FocusLost");
  EXPECT_EQ(pending->pending_final_text, "Hello world.");
}

TEST(Pipeline, BrokenLockWhenStoringTheOutcomeIsTheResult) {
  FakeWorld world;
  world.context.ports.insert_text = [&](const std::string&, InsertionTarget) -> Result<void> {
    // Poisoning from inside the paste port lets the steps before it run normally, so the failure
    // falls on storing the outcome.
    poison_coordinator_for_tests(world.coordinator());
    return {};
  };
  auto result = run(world);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Native transcription coordinator lock was poisoned.");
  // The watch is scheduled only once the outcome has been stored, so it does not start here
  // although the paste itself worked.
  EXPECT_TRUE(world.watched.empty());
}

TEST(Pipeline, DictatedTextNeverReachesTheLog) {
  FakeWorld world;
  auto log_path = world.folder.file("torvel.log");
  ASSERT_TRUE(install_log_file(log_path));
  world.transcript = "my secret plans";
  world.settings.ai_post_processing.enabled = true;
  // These errors quote text in two ways. The insertion and history errors contain the dictated
  // words, with a capital that the transcript lacks, while this one quotes words of the model that
  // appear in no text the pipeline holds, so a search for known texts can't find them.
  world.llm_error = "Ollama output was rejected: 'Our hidden agenda.'";
  world.insert_error = "Failed to prepare pending text for insertion: My secret plans.";
  world.history_error = "could not store My secret plans.";
  ASSERT_TRUE(run(world));
  // The sink is removed before the file is read, so that later tests don't write to it either.
  uninstall_log_sink();
  std::ifstream in(log_path);
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("De-Torvel cleanup failed"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("auto insert failed"), std::string::npos);
  EXPECT_NE(log.str().find("history append failed; the dictation was not recorded"),
            std::string::npos);
  EXPECT_EQ(log.str().find("secret"), std::string::npos) << log.str();
  EXPECT_EQ(log.str().find("hidden"), std::string::npos) << log.str();
  // The start of the provider's message stays readable, and the quoted rest is replaced by a note
  // of its length.
  EXPECT_NE(log.str().find("Ollama output was rejected: <detail len="), std::string::npos);
  // A fingerprint takes the place of the dictated text, so log lines about the same dictation can
  // still be matched. It is the one of the text with a small "m", although the errors write "My".
  EXPECT_NE(log.str().find(text_fingerprint("my secret plans.")), std::string::npos);
}

TEST(Pipeline, LoggableErrorReplacesLongestTextsFirst) {
  EXPECT_EQ(loggable_error("no text here", {"hello"}), "no text here");
  // If "hello" were replaced first, "hello world" would no longer be found and " world" would stay
  // in the message. The empty text has to be passed over, since it would match at every position.
  const std::string out = loggable_error("got hello world and hello", {"hello", "hello world", ""});
  EXPECT_EQ(out.find("hello"), std::string::npos);
  EXPECT_NE(out.find(text_fingerprint("hello world")), std::string::npos);
  EXPECT_NE(out.find(text_fingerprint("hello")), std::string::npos);
  // Letter case does not hide a text.
  EXPECT_EQ(loggable_error("got Hello World.", {"hello world."}).find("World"), std::string::npos);
  // "x" does not occur in the message and the words are hidden all the same: a provider's error
  // may quote text that the caller does not know.
  EXPECT_EQ(loggable_provider_error("timed out", {"x"}).find("timed"), std::string::npos);
}

}  // namespace
}  // namespace torvel::dictation

namespace torvel::dictation {
namespace {

TEST(PipelineWithDetorvel, AnUnreachableProviderFallsBackToTheRuleText) {
  testing::FakeWorld world;
  world.context.ports.run_detorvel_with_fallback = run_detorvel_cleanup;
  world.settings.ai_post_processing.enabled = true;
  world.settings.ai_post_processing.provider = "ollama";
  // Port 1 on the local machine is not expected to have a listener, so no provider has to be
  // installed, and the timeout of 2000 ms limits the wait if the connection hangs.
  world.settings.ai_post_processing.ollama_endpoint = "http://127.0.0.1:1";
  world.settings.ai_post_processing.timeout_ms = 2000;
  world.set_state(processing_controller_state());
  begin_debug_session(world.settings, "/models/parakeet", {});
  auto result = run_dictation_pipeline(
      world.context,
      PipelineInput{transcription::RecordedAudio{world.microphone->samples, 16000},
                    transcription::DictationSettings{world.settings, "/models/parakeet"},
                    "unix-ms:1000", world.foreground},
      PipelineEntry::Hotkey);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->state, "Idle");
  EXPECT_EQ(world.inserted.at(0).first, "Hello world.");
  auto debug = *last_debug_snapshot();
  ASSERT_EQ(debug.errors.size(), 1u);
  // Only the start is compared, because the rest comes from the failed connection and may differ
  // between systems.
  EXPECT_TRUE(
      debug.errors[0].starts_with("De-Torvel cleanup failed; using rule-based transcript: "))
      << debug.errors[0];
  // The rule text was pasted unchanged, so there is no other wording to keep beside it.
  EXPECT_FALSE(world.history.at(0).raw_text);
}

}  // namespace
}  // namespace torvel::dictation
