// `torvel_devtool dispatch` runs the program's dispatcher and command table without a display (a
// stand-in desktop, and a WAV file as the microphone when given): each answer is one JSON line on
// standard output, events are "event <name> <payload>" lines on standard error, and a rejection
// is its text on standard error with exit code 1.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json/value.h"
#include "fixtures/fake_http_server.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_data_folder.h"
#include "ipc/command_registry.h"
#include "transcription/wav_encoding.h"

#ifdef TORVEL_DEVTOOL_PATH

namespace torvel::commands {
namespace {

testing::ProgramRun dispatch(const testing::TempDataFolder& folder,
                             std::vector<std::string> arguments,
                             const std::string& service_url = "http://127.0.0.1:9/") {
  arguments.insert(arguments.begin(), "dispatch");
  testing::ProgramOptions options;
  options.args = std::move(arguments);
  // No display, no sound server and no session bus: the user's own desktop, sound and keyring
  // are never touched; the web service is a fake one on this machine (or nobody).
  options.env = {{"APPDATA", folder.path().string()},
                 {"DISPLAY", std::nullopt},
                 {"PULSE_SERVER", "unix:/nonexistent/torvel-pulse"},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/torvel-bus"},
                 {"TORVEL_SERVICE_BASE_URL", service_url},
                 {"TORVEL_ROOT", folder.path().string()}};
  return testing::run_program(TORVEL_DEVTOOL_PATH, options);
}

// The answers, one per line.
std::vector<std::string> answer_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::string state_of(const std::string& snapshot_json) {
  auto parsed = json::parse(snapshot_json);
  if (!parsed || !parsed->is_object() || parsed->find("controller") == nullptr) return "<none>";
  return parsed->find("controller")->find("state")->as_string();
}

TEST(DevtoolDispatch, AnswersOnStandardOutputAndEventsOnStandardError) {
  testing::TempDataFolder folder;
  auto controller = dispatch(folder, {"load_controller_snapshot"});
  EXPECT_EQ(controller.exit_code, 0) << controller.err;
  ASSERT_FALSE(controller.out.empty());
  EXPECT_EQ(controller.out.find('\n'), controller.out.size() - 1);
  const std::string answer = controller.out.substr(0, controller.out.size() - 1);
  EXPECT_EQ(controller.err, "event controller-changed-event {\"controller\":" + answer + "}\n");

  auto snapshot = dispatch(folder, {"load_fast_setup_snapshot", "{}"});
  EXPECT_EQ(snapshot.exit_code, 0) << snapshot.err;
  const std::string json = snapshot.out.substr(0, snapshot.out.size() - 1);
  EXPECT_NE(snapshot.err.find("event setup-changed-event {\"snapshot\":" + json + "}\n"),
            std::string::npos);
  EXPECT_NE(json.find(R"("apiKey":"")"), std::string::npos);
}

TEST(DevtoolDispatch, RejectionsGoToStandardErrorWithExitCodeOne) {
  testing::TempDataFolder folder;
  // [arguments, the text on standard error]
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"no_such_command"}, "command no_such_command not found\n"},
      {{"stop_dictation"},
       "invalid args `commit` for command `stop_dictation`: command stop_dictation missing "
       "required key commit\n"},
      {{"start_dictation", "then"},
       "usage: torvel_devtool dispatch [--microphone-wav FILE] NAME ['ARGS_JSON'] "
       "[then NAME ['ARGS_JSON']]...\n"},
      {{"--microphone-wav", "/nonexistent/speech.wav", "start_dictation"},
       "Unable to read /nonexistent/speech.wav: No such file or directory (os error 2)\n"},
      {{"delete_history_entry", R"({"entryId":"h-404"})"}, "History entry was not found.\n"},
  };
  for (const auto& [arguments, error] : cases) {
    auto run = dispatch(folder, arguments);
    EXPECT_EQ(run.exit_code, 1) << arguments[0];
    EXPECT_EQ(run.err, error) << arguments[0];
    EXPECT_EQ(run.out, "") << arguments[0];
  }
}

TEST(DevtoolDispatch, EveryCommandIsReachable) {
  testing::TempDataFolder folder;
  testing::FakeHttpServer service;
  service.respond("GET", "/api/elvar/models", 200, R"({"cleanup":[]})");
  for (const auto& command : ipc::command_declarations()) {
    auto run = dispatch(folder, {std::string(command.name), "{}"}, service.base_url());
    const bool ok = run.exit_code == 0;
    EXPECT_TRUE(ok || run.exit_code == 1) << command.name << " " << run.exit_code;
    EXPECT_EQ(run.err.find("not available in this build"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("has no handler"), std::string::npos) << run.err;
    if (!ok) {
      // Events printed before a rejection may carry "not found" in their snapshot's health.
      EXPECT_EQ(run.err.find("command " + std::string(command.name) + " not found"),
                std::string::npos)
          << run.err;
      EXPECT_EQ(run.err.find("must call `.manage()`"), std::string::npos) << run.err;
      EXPECT_FALSE(run.err.empty()) << command.name;
    }
  }
  auto models = dispatch(folder, {"load_elvar_models"}, service.base_url());
  EXPECT_EQ(models.exit_code, 0) << models.err;
  EXPECT_EQ(models.out, "{\"transcription\":[],\"cleanup\":[]}\n");
}

// Commands joined by "then" share one process, so a dictation started by one is stopped by the
// next: the dictation, the pending text, the retry and the picker's spoken instruction all run
// from a shell.
TEST(DevtoolDispatch, OneProcessRunsADictationFromStartToRetry) {
  testing::TempDataFolder folder;
  const auto wav = folder.file("short.wav");
  // A twentieth of a second: the stop finds it too short to transcribe.
  std::ofstream(wav, std::ios::binary)
      << transcription::encode_wav_16k_mono(std::vector<float>(800, 0.3F));
  // No speech model here: the start ends in the setup's error, and nothing records.
  auto unset = dispatch(folder, {"--microphone-wav", wav.string(), "start_dictation", "then",
                                 "stop_dictation", R"({"commit":true})"});
  ASSERT_EQ(unset.exit_code, 0) << unset.err;
  auto lines = answer_lines(unset.out);
  ASSERT_EQ(lines.size(), 2u) << unset.out;
  EXPECT_EQ(state_of(lines[0]), "Error");
  EXPECT_NE(lines[0].find("Setup required before dictation can"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("No active native recording session."), std::string::npos) << lines[1];

  // A model the health check accepts: the start records, the stop finds the clip too short.
  folder.write("Torvel/models/parakeet-tdt-0.6b-v3-int8/encoder-model.int8.onnx", "x");
  folder.write("Torvel/models/parakeet-tdt-0.6b-v3-int8/decoder_joint-model.int8.onnx", "x");
  folder.write("Torvel/models/parakeet-tdt-0.6b-v3-int8/nemo128.onnx", "x");
  folder.write("Torvel/models/parakeet-tdt-0.6b-v3-int8/vocab.txt", "x");
  folder.write("Torvel/models/silero_vad.onnx", "x");
  auto run =
      dispatch(folder, {"--microphone-wav", wav.string(), "start_dictation", "then",
                        "stop_dictation", R"({"commit":true})", "then", "discard_pending", "then",
                        "start_instruction_recording", "then", "finish_instruction_recording"});
  lines = answer_lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out << run.err;
  EXPECT_EQ(state_of(lines[0]), "Listening") << lines[0];
  EXPECT_NE(lines[1].find("Captured audio was too short to transcribe."), std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[3], "null");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1),
            "Didn't catch that. Hold Space and say what to do.\n");
}
}  // namespace
}  // namespace torvel::commands

#endif
