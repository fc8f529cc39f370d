// save_settings and the speech-model install commands driven through torvel_devtool, the way the
// page drives them: launch at login follows the saved setting (and a refusal rolls the whole save
// back), and installs fetch the generated tiny model from a hub of the tests' own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/json/value.h"
#include "core/json/writer.h"
#include "fixtures/fake_http_server.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_data_folder.h"

#if __has_include("tiny_whisper.h")
#include "tiny_whisper.h"
#define TORVEL_HAVE_TINY_WHISPER 1
#endif

#ifdef TORVEL_DEVTOOL_PATH

namespace torvel::commands {
namespace {

using testing::FakeHttpServer;
using testing::ProgramRun;
using testing::TempDataFolder;

class DevtoolCommands : public ::testing::Test {
 protected:
  ProgramRun devtool(std::vector<std::string> arguments) const {
    testing::ProgramOptions options;
    options.args = std::move(arguments);
    // No display and no session bus: the user's own keyring is never asked.
    options.env = {{"APPDATA", folder.path().string()},
                   {"XDG_CONFIG_HOME", folder.file("config").string()},
                   {"DISPLAY", std::nullopt},
                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/torvel-bus"},
                   {"TORVEL_MODEL_HUB_URL", hub_url},
                   {"TORVEL_ROOT", folder.path().string()}};
    return testing::run_program(TORVEL_DEVTOOL_PATH, options);
  }

  // The stored settings as the page has them (the snapshot's camelCase form).
  json::Value current_settings() const {
    auto run = devtool({"dispatch", "load_fast_setup_snapshot", "{}"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    auto snapshot = json::parse(run.out);
    EXPECT_TRUE(snapshot.has_value()) << run.out;
    return *snapshot->find("settings");
  }

  ProgramRun save(const json::Value& settings) const {
    json::Value args(json::Object{{"settings", settings}});
    return devtool({"dispatch", "save_settings", json::to_string(args)});
  }

  static void set(json::Value& settings, std::string_view key, json::Value value) {
    *settings.find(key) = std::move(value);
  }

  TempDataFolder folder;
  std::string hub_url = "http://127.0.0.1:1";
};

TEST_F(DevtoolCommands, SaveSettingsMakesLaunchAtLoginFollow) {
  const auto entry = folder.file("config/autostart/Torvel.desktop");
  auto settings = current_settings();

  set(settings, "launchAtStartup", true);
  auto on = save(settings);
  ASSERT_EQ(on.exit_code, 0) << on.err;
  ASSERT_TRUE(std::filesystem::exists(entry));
  EXPECT_NE(folder.read("config/autostart/Torvel.desktop").find("Exec="), std::string::npos);
  EXPECT_EQ(*json::parse(on.out)->find("settings")->find("launchAtStartup"), json::Value(true));
  EXPECT_NE(on.err.find("event setup-changed-event "), std::string::npos);

  set(settings, "launchAtStartup", false);
  auto off = save(settings);
  ASSERT_EQ(off.exit_code, 0) << off.err;
  EXPECT_FALSE(std::filesystem::exists(entry));
  // Already off: nothing to remove, the save still succeeds.
  EXPECT_EQ(save(settings).exit_code, 0);
}

// The entry cannot be written (its folder is a file, which stops root as well as anyone): the
// answer is the entry's refusal, and nothing of the save is kept, the API key included.
TEST_F(DevtoolCommands, ARefusedLaunchAtLoginKeepsThePreviousSettings) {
  auto settings = current_settings();
  ASSERT_EQ(save(settings).exit_code, 0);
  const std::string stored_before = folder.read("Torvel/settings.json");
  folder.write("config/autostart", "not a folder");

  set(settings, "launchAtStartup", true);
  set(settings, "mascotEnabled", !settings.find("mascotEnabled")->as_bool());
  *settings.find("aiPostProcessing")->find("apiKey") = json::Value("sk-must-not-stay");
  auto refused = save(settings);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.err.starts_with("Failed to enable launch at startup: ")) << refused.err;
  EXPECT_EQ(refused.err.find("setup-changed-event"), std::string::npos) << "nothing was applied";
  EXPECT_EQ(folder.read("Torvel/settings.json"), stored_before);
  EXPECT_FALSE(std::filesystem::exists(folder.file("Torvel/secrets")));
  EXPECT_EQ(current_settings().find("mascotEnabled")->as_bool(),
            !settings.find("mascotEnabled")->as_bool());
}

#ifdef TORVEL_HAVE_TINY_WHISPER

class ModelInstall : public DevtoolCommands {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::write_tiny_whisper(folder.file("hub/tiny.bin")).has_value());
    model = folder.read("hub/tiny.bin");
    server.on("GET", "/ggerganov/whisper.cpp/resolve/main/ggml-tiny.en.bin",
              [this](const httplib::Request&, httplib::Response& response) { serve(response); });
    server.respond("GET", "/onnx-community/silero-vad/resolve/main/onnx/model.onnx", 200,
                   std::string(4096, 'v'), "application/octet-stream");
    hub_url = server.base_url();
  }

  // The model in slices with a pause between them, so that progress shows and a cancel lands
  // mid-way. Like the real hub it names the file's version, which makes a partial file resumable.
  void serve(httplib::Response& response) {
    response.set_header("ETag", "\"tiny-v1\"");
    const std::string* body = &model;
    const auto pause = std::chrono::milliseconds(pause_ms.load());
    response.set_content_provider(
        body->size(), "application/octet-stream",
        [body, pause](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::this_thread::sleep_for(pause);
          return sink.write(body->data() + offset, std::min<std::size_t>(length, 65536));
        });
  }

  std::string model;
  std::atomic<int> pause_ms{10};  // set by the test while the server thread serves
  FakeHttpServer server;
};

TEST_F(ModelInstall, InstallsTheModelWithProgressAndSetsItAsDefault) {
  auto run = devtool({"model-install-run", "TINY-EN", "--use-as-default"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto status = json::parse(run.out);
  ASSERT_TRUE(status.has_value()) << run.out;
  EXPECT_EQ(status->find("state")->as_string(), "succeeded");
  EXPECT_EQ(status->find("message")->as_string(),
            "Installed Whisper Tiny English! and set it as the default model.");
  EXPECT_EQ(folder.read("Torvel/models/ggml-tiny.en.bin"), model);
  ASSERT_GT(model.size(), 4U * 65536) << "the model arrives in several slices";
  EXPECT_NE(run.err.find("\"state\":\"downloading\""), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\"assetLabel\":\"Whisper model\""), std::string::npos);

  // The default model is stored once, and nothing else of the settings changed.
  auto settings = current_settings();
  EXPECT_EQ(settings.find("transcriptionEngine")->as_string(), "whisper");
  EXPECT_EQ(settings.find("defaultModelPath")->as_string(), "models\\ggml-tiny.en.bin");
  auto snapshot = json::parse(devtool({"dispatch", "load_setup_snapshot", "{}"}).out);
  ASSERT_TRUE(snapshot.has_value());
  bool listed_installed = false;
  for (const auto& preset : snapshot->find("models")->find("presets")->as_array()) {
    if (preset.find("id")->as_string() == "tiny-en") {
      listed_installed = preset.find("installed")->as_bool();
    }
  }
  EXPECT_TRUE(listed_installed);

  // Unknown presets are refused by name.
  auto unknown = devtool({"model-install-run", "huge-x"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "Unknown model preset 'huge-x'.\n");
}

TEST_F(ModelInstall, CancelKeepsThePartialFileForTheNextInstall) {
  pause_ms = 50;
  auto run = devtool({"model-install-run", "tiny-en", "--cancel-after-bytes", "131072"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto status = json::parse(run.out);
  ASSERT_TRUE(status.has_value()) << run.out;
  EXPECT_EQ(status->find("state")->as_string(), "cancelled");
  EXPECT_EQ(status->find("message")->as_string(), "Model download cancelled.");
  // The cancel's own answer shows the stop under way, or already done when the worker ended
  // before the answer was made (a busy machine).
  const auto answer_at = run.err.find("event cancel_model_install ");
  ASSERT_NE(answer_at, std::string::npos) << run.err;
  const auto answer = run.err.substr(answer_at, run.err.find('\n', answer_at) - answer_at);
  EXPECT_TRUE(answer.find("\"state\":\"cancelling\"") != std::string::npos ||
              answer.find("\"state\":\"cancelled\"") != std::string::npos)
      << answer;
  const auto partial = folder.file("Torvel/models/ggml-tiny.en.bin.download");
  ASSERT_TRUE(std::filesystem::exists(partial));
  EXPECT_GT(std::filesystem::file_size(partial), 0u);
  EXPECT_LT(std::filesystem::file_size(partial), model.size());
  EXPECT_FALSE(std::filesystem::exists(folder.file("Torvel/models/ggml-tiny.en.bin")));
  // Nothing to cancel in a process where nothing runs.
  auto nothing = devtool({"dispatch", "cancel_model_install", "{}"});
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_EQ(nothing.err, "No speech model download is in progress.\n");

  pause_ms = 0;
  auto again = devtool({"model-install-run", "tiny-en"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(json::parse(again.out)->find("state")->as_string(), "succeeded");
  EXPECT_EQ(folder.read("Torvel/models/ggml-tiny.en.bin"), model);
}

#endif  // TORVEL_HAVE_TINY_WHISPER

}  // namespace
}  // namespace torvel::commands

#endif  // TORVEL_DEVTOOL_PATH
