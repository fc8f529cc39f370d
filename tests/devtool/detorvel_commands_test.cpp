// torvel_devtool detorvel and detorvel-runtime, with the clean-up provider served by a fake
// Ollama server on 127.0.0.1.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/json/value.h"
#include "fixtures/fake_http_server.h"
#include "fixtures/run_program.h"

namespace torvel {
namespace {

// Each test gets its own data folder and its own fake server. Every run within a test uses the
// same folder, which is how settings saved by one process reach the next.
class DevtoolDetorvel : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a writable string. The path
    // is copied into folder_ before that string goes away.
    std::string pattern = (std::filesystem::temp_directory_path() / "torvel-detorvel-XXXXXX");
    folder_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // An empty service_base_url is not the same as leaving it out: the fallback test passes an empty
  // string to make the cloud service unreachable.
  testing::ProgramRun run(std::vector<std::string> args, const std::string& input = "",
                          std::optional<std::string> service_base_url = std::nullopt) {
    testing::ProgramOptions options;
    options.args = std::move(args);
    options.input = input;
    // The data folder is private and the bus address names a path that does not exist, so a run
    // stays away from the user's own settings and session bus.
    options.env = {{"APPDATA", folder_.string()},
                   {"XDG_CONFIG_HOME", std::nullopt},
                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/torvel-bus"},
                   {"TORVEL_SERVICE_BASE_URL", service_base_url}};
    return testing::run_program(TORVEL_DEVTOOL_PATH, options);
  }

  std::filesystem::path folder_;
  testing::FakeHttpServer server;
};

TEST_F(DevtoolDetorvel, CleansUpWithTheSavedProviderAndItsFallback) {
  // The answer has to be registered before the devtool runs, because the child process calls this
  // server while run() waits for it.
  server.respond("POST", "/api/chat", 200, R"({"message":{"content":"Meet Friday at 3pm."}})");
  // The raw string is split because the server's address is known only at run time.
  const std::string saved = R"({"aiPostProcessing": {"enabled": true, "provider": "elvar",
      "fallbackProvider": "ollama", "ollamaEndpoint": ")" +
                            server.base_url() + R"(", "ollamaModel": "m"}})";
  // Saving is a separate process, so the clean-up below reads its providers from the settings
  // file.
  ASSERT_EQ(run({"settings-save"}, saved).exit_code, 0);

  // The cloud service is not reachable at an empty address, so the fallback answers.
  auto result =
      run({"detorvel", "--text", "meet at 2pm no I mean Friday at 3", "--app-type", "email"}, "",
          std::string());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto out = json::parse(result.out);
  ASSERT_TRUE(out) << result.out;
  // This is the fake server's fixed reply and not a rewrite of the input, so it shows that the
  // fallback's answer became the result.
  EXPECT_EQ(out->find("text")->as_string(), "Meet Friday at 3pm.");
  EXPECT_TRUE(out->find("fallback")->as_bool());
  const auto& calls = out->find("llmCalls")->as_array();
  // The failed call is kept in the record ahead of the one that answered, so the order shows which
  // provider was tried first.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].find("provider")->as_string(), "elvar");
  // Only the start is compared, since the rest describes the connection failure.
  EXPECT_TRUE(calls[0].find("error")->as_string().starts_with("Elvar De-Torvel request failed: "));
  EXPECT_EQ(calls[1].find("provider")->as_string(), "ollama");
  EXPECT_EQ(calls[1].find("appType")->as_string(), "email");
  EXPECT_EQ(calls[1].find("rawOutput")->as_string(), "Meet Friday at 3pm.");
}

TEST_F(DevtoolDetorvel, ReportsErrorsOnStandardError) {
  auto missing = run({"detorvel"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "--text is required.\n");

  // The fallback is set to "none" so that the Ollama settings error is reported itself and no
  // second provider can answer in its place.
  ASSERT_EQ(run({"settings-save"}, R"({"aiPostProcessing": {"provider": "ollama",
      "ollamaEndpoint": " ", "fallbackProvider": "none"}})")
                .exit_code,
            0);
  auto failed = run({"detorvel", "--text", "hello there"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err, "Enter an Ollama endpoint before using Ollama De-Torvel.\n");
}

TEST_F(DevtoolDetorvel, RuntimeStatusLoadAndUnload) {
  // Each run is a new process with its own runtime status, so this one sees the initial state.
  auto status = run({"detorvel-runtime", "status"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  auto initial = json::parse(status.out);
  ASSERT_TRUE(initial);
  EXPECT_EQ(initial->find("state")->as_string(), "unloaded");
  EXPECT_EQ(initial->find("runtime")->as_string(), "local-helper");

  // Unloading succeeds even though nothing was loaded in this process.
  auto unload = run({"detorvel-runtime", "unload"});
  ASSERT_EQ(unload.exit_code, 0) << unload.err;
  EXPECT_EQ(json::parse(unload.out)->find("message")->as_string(), "Local runtime unloaded.");

  ASSERT_EQ(
      run({"settings-save"}, R"({"aiPostProcessing": {"enabled": true, "provider": "local"}})")
          .exit_code,
      0);
  // No model id was saved, so the default model is looked for. The private folder holds no model
  // files, and the error names the full path where the file was expected.
  auto load = run({"detorvel-runtime", "load"});
  EXPECT_EQ(load.exit_code, 1);
  EXPECT_EQ(load.err, "De-Torvel model is not installed: " +
                          (folder_ / "Torvel/llm/google_gemma-3-4b-it-Q4_K_M.gguf").string() +
                          "\n");
  EXPECT_EQ(run({"detorvel-runtime", "bogus"}).err, "Use status, load or unload.\n");
}

}  // namespace
}  // namespace torvel
