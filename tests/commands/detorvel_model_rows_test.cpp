// The local clean-up model commands through a real dispatcher (no download reaches the network:
// only refusals, checks and deletes run here; downloads are tested against a local hub in
// tests/detorvel).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/command_harness.h"
#include "commands/snapshot_fixture.h"
#include "core/json/value.h"
#include "detorvel/catalog.h"
#include "detorvel/model_install.h"
#include "detorvel/verification.h"

namespace torvel::commands {
namespace {

using testing::CommandHarness;
using testing::SnapshotEnvironment;

// Runs the install, verify, delete, cancel and benchmark commands and compares their answers with
// the install status, the files on disk and the returned snapshot. The install status is one state
// shared by the tests in this process, so a model test waits for it to be idle before acting. A
// small filler file stands where the real model would be, which is enough for the delete path and
// makes a checksum check fail. The busy states are written straight into the shared status, so no
// worker has to be caught at the right moment.
const std::string kModelId = "llama-3.2-3b-instruct-q4-k-m";

// Must give the same path the commands work out for kModelId: the tests plant the file here and
// expect this path in the "not installed" refusal.
std::filesystem::path model_file(const SnapshotEnvironment& environment) {
  return environment.data_root() / "llm" / "Llama-3.2-3B-Instruct-Q4_K_M.gguf";
}

// Polls up to 2000 times with 5 ms sleeps, so it gives up after roughly ten seconds. FAIL()
// returns only from this helper: the calling test is marked failed but carries on.
void wait_until_idle() {
  for (int i = 0; i < 2000; ++i) {
    if (!detorvel::llm_install_busy(detorvel::read_llm_install_status().state)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FAIL() << "the model worker did not end";
}

// The id goes into the JSON unescaped, so it must hold no quote or backslash.
std::string model_args(const std::string& id) {
  return "{\"modelId\":\"" + id + "\"}";
}

TEST(DetorvelModelCommands, RefusalsNameTheReason) {
  SnapshotEnvironment environment;
  testing::populate_data_folder(environment);
  CommandHarness harness(testing::populated_services());
  wait_until_idle();
  // The test leaves this file uncreated, because the verify refusal for a known model depends on
  // its absence.
  const std::string missing = model_file(environment).string();
  // [command, arguments, error]
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"install_detorvel_model", model_args("nope"), "Unknown De-Torvel model 'nope'."},
      {"delete_detorvel_model", model_args("nope"), "Unknown De-Torvel model 'nope'."},
      {"verify_detorvel_model", model_args("nope"), "Unknown De-Torvel model 'nope'."},
      {"verify_detorvel_model", model_args(kModelId),
       "De-Torvel model is not installed: " + missing},
      {"cancel_detorvel_model_install", "{}", "No De-Torvel model download is in progress."},
  };
  for (const auto& [name, args, error] : cases) {
    auto answer = harness.call(name, args);
    ASSERT_TRUE(answer) << name;
    EXPECT_FALSE(answer->ok) << name;
    EXPECT_EQ(answer->text, error) << name;
  }
}

// While a worker runs ("cancelling" included) nothing else starts and its model is not deleted;
// another model can be.
TEST(DetorvelModelCommands, BusyStatesRefuseStartsAndDeletes) {
  SnapshotEnvironment environment;
  testing::populate_data_folder(environment);
  CommandHarness harness(testing::populated_services());
  wait_until_idle();
  const auto path = model_file(environment);
  // An ofstream does not create parent folders. The braces around each write close the stream, so
  // the bytes are on disk before the next command looks at the file.
  std::filesystem::create_directories(path.parent_path());
  { std::ofstream(path) << std::string(5000, 'g'); }
  // Sets the status without starting a worker, so the state stays put until the test changes it.
  // The lock is released when the lambda returns, before a command needs to read the status.
  auto set_state = [](const std::string& state, const std::string& model_id) {
    auto status = detorvel::llm_install_state().status.lock();
    ASSERT_TRUE(status);
    (**status).state = state;
    (**status).model_id = model_id;
  };
  const std::string label = detorvel::find_local_llm_model(kModelId).label;
  for (const char* busy : {"downloading", "cancelling", "verifying"}) {
    set_state(busy, kModelId);
    // [command, error]
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"install_detorvel_model", "A De-Torvel model download is already in progress."},
        {"verify_detorvel_model", "A De-Torvel model operation is already in progress."},
        {"delete_detorvel_model",
         label + " is being downloaded or checked. Wait for that to end, or cancel the download, "
                 "before deleting it."},
    };
    // The busy model is the one asked for, so all three commands must refuse. Install and verify
    // word it differently: "download" against "operation".
    for (const auto& [name, error] : cases) {
      auto answer = harness.call(name, model_args(kModelId));
      ASSERT_TRUE(answer) << name;
      EXPECT_FALSE(answer->ok) << name << " " << busy;
      EXPECT_EQ(answer->text, error) << name << " " << busy;
    }
    // A refusal must have no side effect: the file is still there and the status still shows the
    // same busy state.
    EXPECT_TRUE(std::filesystem::exists(path)) << busy;
    EXPECT_EQ(detorvel::read_llm_install_status().state, busy);

    // Another model's download or check leaves this one free to delete, and goes on.
    set_state(busy, "gemma-3-4b-it-q4-k-m");
    // The status now names another model, so the delete goes through without resetting that
    // model's status. The file is written again afterwards, since the next busy state starts by
    // expecting it to exist.
    auto answer = harness.call("delete_detorvel_model", model_args(kModelId));
    ASSERT_TRUE(answer && answer->ok) << busy << " " << (answer ? answer->text : "");
    EXPECT_FALSE(std::filesystem::exists(path)) << busy;
    EXPECT_EQ(detorvel::read_llm_install_status().state, busy);
    { std::ofstream(path) << std::string(5000, 'g'); }
  }
  // No worker exists to end the forged state, so leaving it busy would make the next
  // wait_until_idle in this process run out its polls.
  set_state("failed", "");
}

TEST(DetorvelModelCommands, VerifyAnswersWithTheStartingStatusAndEndsWithTheOutcome) {
  SnapshotEnvironment environment;
  testing::populate_data_folder(environment);
  CommandHarness harness(testing::populated_services());
  wait_until_idle();
  std::filesystem::create_directories(model_file(environment).parent_path());
  { std::ofstream(model_file(environment)) << std::string(5000, 'g'); }
  // The command is accepted although the file is wrong: the check runs in a worker and its result
  // appears only in the status.
  auto answer = harness.call("verify_detorvel_model", model_args(kModelId));
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->text : "");
  const auto snapshot = json::parse(answer->text);
  ASSERT_TRUE(snapshot);
  const auto* install = snapshot->find("detorvel")->find("install");
  const std::string state = install->find("state")->as_string();
  // Hashing 5000 bytes can finish before the snapshot is built, so the starting message is checked
  // only if the worker was still verifying.
  if (state == "verifying") {
    EXPECT_EQ(install->find("message")->as_string(),
              "Rechecking SHA256 for " + detorvel::find_local_llm_model(kModelId).label + "...");
  }
  // The outcome is final only once the worker has ended, and waiting also keeps the worker from
  // outliving the test's data folder.
  wait_until_idle();
  const auto ended = detorvel::read_llm_install_status();
  EXPECT_EQ(ended.state, "failed");
  EXPECT_EQ(ended.message,
            detorvel::find_local_llm_model(kModelId).label + " did not match the approved SHA256.");
}

TEST(DetorvelModelCommands, DeleteRemovesFileAndRecordAndUnloadsTheRuntime) {
  SnapshotEnvironment environment;
  testing::populate_data_folder(environment);
  CommandHarness harness(default_command_services());
  wait_until_idle();
  const auto path = model_file(environment);
  std::filesystem::create_directories(path.parent_path());
  { std::ofstream(path) << std::string(5000, 'g'); }
  { std::ofstream(detorvel::verification_record_path(path)) << "{}"; }
  for (int round = 0; round < 2; ++round) {  // the second round: nothing left to remove
    auto answer = harness.call("delete_detorvel_model", model_args(kModelId));
    // Deleting is repeatable: round 0 removes the model and its record, and round 1 finds neither
    // but must still answer ok with a snapshot.
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->text : "");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(detorvel::verification_record_path(path)));
    const auto snapshot = json::parse(answer->text);
    const auto* runtime = snapshot->find("detorvel")->find("localRuntime");
    EXPECT_EQ(runtime->find("state")->as_string(), "unloaded");
  }
}

}  // namespace
}  // namespace torvel::commands

namespace torvel::commands {
namespace {

// The page's settings as sent: an Ollama address where nothing listens fails every case, and the
// answer is still a whole result.
TEST(DetorvelBenchmarkCommand, ScoresEachDistinctNameAndRefusesANonListOfNames) {
  SnapshotEnvironment environment;
  CommandHarness harness(default_command_services());
  const std::string settings =
      R"({"enabled":true,"provider":"ollama","ollamaEndpoint":"http://127.0.0.1:9","ollamaModel":"m","timeoutMs":2000})";
  // The names are trimmed, blanks dropped, repeats merged and the rest sorted: " b", "a", "b" and
  // "" become "a" and "b".
  auto answer = harness.call("run_detorvel_benchmark",
                             R"({"settings":)" + settings + R"(,"modelNames":[" b","a","b",""]})");
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->text : "");
  const auto result = json::parse(answer->text);
  ASSERT_TRUE(result);
  const auto& models = result->find("models")->as_array();
  // An ASSERT, because the lines below index both entries.
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].find("model")->as_string(), "a");
  EXPECT_EQ(models[1].find("model")->as_string(), "b");
  // With no server answering, the failed count equals the number of benchmark cases, so adding or
  // removing a case changes this 22.
  EXPECT_EQ(models[0].find("failed")->as_u64(), 22u);

  // A plain string is refused, not taken as a list of one name.
  auto refused = harness.call("run_detorvel_benchmark",
                              R"({"settings":)" + settings + R"(,"modelNames":"a"})");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
}

}  // namespace
}  // namespace torvel::commands
