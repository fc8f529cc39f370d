/*
 * Pins the JSON text that the ipc records are written as, mostly by comparing whole strings, so
 * key order, null handling and number forms are all part of what is checked. A record is built
 * from its defaults or by position, handed to its writer and compared with a raw string literal.
 * Controller and debug event payloads are parsed back instead, because there the wrapping key
 * matters and not the contents. The tests share no mutable state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/record.h"
#include "core/json/value.h"
#include "ipc/command_results.h"
#include "ipc/controller_records.h"
#include "ipc/debug_records.h"
#include "ipc/events.h"
#include "ipc/setup_records.h"

namespace torvel::ipc {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Absent values are written as null instead of being left out, while pendingFinalText is an empty
// string. canStart is the one flag that is true at idle. Adding, dropping or reordering a key
// breaks the comparison.
TEST(ControllerRecords, AnIdleControllerWritesEveryKeyWithNulls) {
  EXPECT_EQ(controller_snapshot_json(idle_controller_snapshot()),
            R"({"transport":"native-hybrid","state":"Idle","canStart":true,"canStop":false,)"
            R"("pendingTextAvailable":false,"canInsertPending":false,"canCopyPending":false,)"
            R"("canDiscardPending":false,"pendingFinalText":"","signalLevel":null,)"
            R"("lastMetrics":null,"lastTranscript":null,"lastDebug":null,"retryAvailable":false})");
}

// Whole values keep a ".0". At the low end the exponent form begins between 0.00001 and 0.000001;
// at the high end 1e16 already has it, with an explicit plus sign. JSON has no NaN or infinity, so
// those become null.
TEST(ControllerRecords, SixtyFourBitFloatsAreShortestAndNullWhenNotFinite) {
  // [value, written form]
  const std::vector<std::pair<double, std::string>> cases = {
      {1500.0, "1500.0"},   {0.0, "0.0"},       {0.25, "0.25"},
      {0.00001, "0.00001"}, {0.000001, "1e-6"}, {1e16, "1e+16"},
      {2.5e21, "2.5e+21"},  {kNaN, "null"},     {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) {
    DictationMetrics metrics;
    metrics.stop_to_insert_latency_ms = value;
    EXPECT_EQ(json::to_json(metrics),
              R"({"stopToInsertLatencyMs":)" + text +
                  R"(,"usedFocusRecovery":false,"sessionStartedAt":"","sessionEndedAt":""})")
        << value;
  }
}

// The initialiser is positional, so id is the last member of the struct as well as the last key.
// In the text the line feed, quotes and backslash are escaped, but the slash is not.
TEST(ControllerRecords, TheTranscriptsIdComesLast) {
  ProcessedTranscript transcript{
      "unix-ms:1", "code", std::nullopt, "https://a.b/c", "a.b", "line\nbreak \"q\" \\ /", "t-9"};
  EXPECT_EQ(json::to_json(transcript),
            R"({"timestampUtc":"unix-ms:1","processName":"code","windowTitle":null,)"
            R"("browserUrl":"https://a.b/c","browserHost":"a.b","text":"line\nbreak \"q\" \\ /",)"
            R"("id":"t-9"})");
}

// target is an object even when nothing is known about it, with appType falling back to "other",
// whereas an insertion that has not happened is null.
TEST(DebugRecords, AJustBegunTraceHasNullsAndEmptyLists) {
  DictationDebugSnapshot trace;
  trace.id = "debug-1";
  trace.started_at = "unix-ms:1";
  EXPECT_EQ(dictation_debug_snapshot_json(trace),
            R"({"id":"debug-1","startedAt":"unix-ms:1","completedAt":null,"state":"listening",)"
            R"("transcriptionEngine":"","transcriptionModelPath":"","language":"",)"
            R"("target":{"processName":null,"windowTitle":null,"browserUrl":null,)"
            R"("browserHost":null,"appType":"other"},"rawModelOutput":null,"ruleInputText":null,)"
            R"("finalText":null,"phraseUsed":null,"dictionaryReplacements":[],)"
            R"("vocabularyCorrections":[],"textTransforms":[],"llmCalls":[],"insertion":null,)"
            R"("dictionaryLearning":[],"errors":[]})");
}

// The entry is tagged with its kind ahead of its own fields.
TEST(DebugRecords, LearningEntriesAndConfidenceKeepTheirForms) {
  DictationDebugLearningEvent event{
      "unix-ms:2", "added", "a", "b", settings::VocabularyEntry{"Word", false}, "m"};
  EXPECT_EQ(json::to_json(event),
            R"({"timestampUtc":"unix-ms:2","status":"added","originalText":"a",)"
            R"("correctedText":"b","entry":{"kind":"vocabulary","word":"Word","aiLearned":false},)"
            R"("message":"m"})");
  DictationDebugVocabularyCorrection correction{"vocabulary_correction", "x", "y", 100, "r"};
  // The comma after 100 belongs to the check: a confidence written as 100.0 would not match.
  EXPECT_NE(json::to_json(correction).find(R"("confidence":100,)"), std::string::npos);
}

TEST(Events, NamesAndPayloadsHaveOneKeyNamedForTheSnapshot) {
  for (const auto& event : event_declarations()) {
    EXPECT_EQ(event_name_for_record(event.record), event.name);
  }
  EXPECT_EQ(event_declarations().size(), 3u);
  const auto controller = json::parse(controller_changed_payload(idle_controller_snapshot()));
  // Must be an ASSERT, because the lines after it dereference the parse result.
  ASSERT_TRUE(controller);
  ASSERT_EQ(controller->as_object().size(), 1u);
  EXPECT_EQ(controller->as_object()[0].key, "controller");
  const auto debug = json::parse(debug_changed_payload(DictationDebugSnapshot{}));
  ASSERT_TRUE(debug);
  ASSERT_EQ(debug->as_object().size(), 1u);
  EXPECT_EQ(debug->as_object()[0].key, "debug");

  std::vector<std::pair<std::string, std::string>> sent;
  // Records each name and payload in the order sent. It holds the vector by reference, so it must
  // not outlive the test body.
  EventEmitter emit = [&sent](const std::string& name, const std::string& payload) {
    sent.emplace_back(name, payload);
  };
  emit_controller_changed(emit, idle_controller_snapshot());
  emit_controller_changed({}, idle_controller_snapshot());  // no emitter: nothing, no failure
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "controller-changed-event");
}

TEST(CommandResults, AcceleratorsKeepTheirKeyOrder) {
  AvailableAccelerators accelerators{{"auto", "cpu"}, {"auto"}, {{0, "GPU \"A\"", 1535}}};
  EXPECT_EQ(available_accelerators_json(accelerators),
            R"({"whisper":["auto","cpu"],"ort":["auto"],)"
            R"("gpuDevices":[{"id":0,"name":"GPU \"A\"","totalVramMb":1535}]})");
}

// With no total known, progress is null and not 0, though bytesReceived is still written as 0.
TEST(SetupRecords, InstallStatusWithoutASizeWritesNulls) {
  EXPECT_EQ(json::to_json(LlmInstallStatus{}),
            R"({"state":"idle","modelId":null,"assetLabel":null,"message":null,)"
            R"("targetPath":null,"bytesReceived":0,"totalBytes":null,"progress":null})");
  AudioSnapshot audio;
  // Unset microphone names are empty strings here, unlike the unset texts of the status above,
  // which are null.
  EXPECT_EQ(json::to_json(audio),
            R"({"inputDevices":[],"selectedMicrophone":"","effectiveMicrophone":""})");
}

}  // namespace
}  // namespace torvel::ipc
