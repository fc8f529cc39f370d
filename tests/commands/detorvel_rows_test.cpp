// The clean-up rows through the dispatcher: the runtime's load and unload answer with a snapshot,
// the provider checks and the model lists reach fake servers on 127.0.0.1.

#include <gtest/gtest.h>

#include "commands/command_harness.h"
#include "commands/snapshot_fixture.h"
#include "core/json/value.h"
#include "detorvel/runtime.h"
#include "fixtures/fake_http_server.h"
#include "settings/settings_store.h"

namespace torvel::commands {
namespace {

using testing::CommandHarness;
using testing::FakeHttpServer;
using testing::SnapshotEnvironment;

// Checks that loading the runtime follows the saved settings, while the provider commands follow
// the settings sent with the call. The first test therefore persists a provider before each load,
// and the second puts the fake server's address into its arguments. Answers arrive as JSON text,
// which is parsed before its fields are compared. Text that does not parse records a failure and
// yields a default value, so an empty optional is never dereferenced.
json::Value parsed(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value{};
}

// Returns a reference into the given snapshot, so the snapshot must outlive its use. Both keys
// must be present, as the lookups are not checked.
const json::Value& local_runtime(const json::Value& snapshot) {
  return *snapshot.find("detorvel")->find("localRuntime");
}

TEST(DetorvelRows, UnloadAndLoadAnswerWithTheSnapshot) {
  SnapshotEnvironment environment;
  CommandHarness harness(default_command_services());
  auto unloaded = harness.call("unload_detorvel_runtime");
  ASSERT_TRUE(unloaded);
  ASSERT_TRUE(unloaded->ok) << unloaded->text;
  const json::Value unloaded_snapshot = parsed(unloaded->text);
  EXPECT_EQ(local_runtime(unloaded_snapshot).find("state")->as_string(), "unloaded");
  EXPECT_EQ(local_runtime(unloaded_snapshot).find("message")->as_string(),
            "Local runtime unloaded.");

  // The load command takes no arguments, so the provider has to be saved before the call.
  settings::AppSettings saved = settings::default_app_settings();
  saved.ai_post_processing.enabled = true;
  saved.ai_post_processing.provider = "local";
  ASSERT_TRUE(settings::persist_settings(saved));
  auto missing = harness.call("load_detorvel_runtime");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->text,
            "De-Torvel model is not installed: " +
                (environment.data_root() / "llm/google_gemma-3-4b-it-Q4_K_M.gguf").string());
  // The refused load also leaves its mark on the runtime, which reports "failed" and not the
  // earlier "unloaded".
  EXPECT_EQ(detorvel::runtime_snapshot().state, "failed");

  // The same load now succeeds with no model file on disk, because this provider does not need
  // one.
  saved.ai_post_processing.provider = "elvar";
  ASSERT_TRUE(settings::persist_settings(saved));
  auto loaded = harness.call("load_detorvel_runtime");
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->ok) << loaded->text;
  EXPECT_EQ(local_runtime(parsed(loaded->text)).find("message")->as_string(),
            "Elvar De-Torvel is configured.");
  // The runtime state belongs to the process and not to the harness, so it is unloaded here for
  // the tests that follow.
  ASSERT_TRUE(detorvel::unload_detorvel_runtime());
}

TEST(DetorvelRows, ProviderChecksAndModelLists) {
  SnapshotEnvironment environment;
  FakeHttpServer server;
  server.respond("POST", "/api/chat", 200,
                 R"({"message":{"content":"Message Alex Friday at 2pm."}})");
  server.respond("GET", "/api/tags", 200, R"({"models":[{"name":"gemma3:4b"}]})");
  // No command services are passed in: the rows called below answer without them.
  CommandHarness harness;
  // The model name is padded on purpose: " m " must come back as 'm' in the success message.
  const std::string settings_arg =
      R"({"settings":{"ollamaEndpoint":")" + server.base_url() + R"(","ollamaModel":" m "}})";

  auto ollama = harness.call("test_ollama_connection", settings_arg);
  ASSERT_TRUE(ollama);
  ASSERT_TRUE(ollama->ok) << ollama->text;
  EXPECT_EQ(parsed(ollama->text).as_string(),
            "Ollama connection succeeded. Model 'm' responded: Message Alex Friday at 2pm.");

  auto models = harness.call("list_ollama_models", settings_arg);
  ASSERT_TRUE(models);
  ASSERT_TRUE(models->ok) << models->text;
  EXPECT_EQ(parsed(models->text).as_array().at(0).find("name")->as_string(), "gemma3:4b");

  // Two spaces count as no text, so the refusal comes before any provider is tried.
  auto blank = harness.call("test_detorvel_provider", R"({"input":"  "})");
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->ok);
  EXPECT_EQ(blank->text, "Enter sample text before testing De-Torvel.");

  // A page-supplied endpoint without a key never receives the saved key.
  environment.credentials().write_secret("Torvel", "azure-openai-api-key", "stored-key");
  // The Azure route is registered only further down, so the exact text shows that the key rule
  // refused the call and not a failed request.
  auto azure = harness.call("test_azure_openai_connection",
                            R"({"settings":{"endpoint":")" + server.base_url() +
                                R"(","deployment":"d","apiVersion":"v","apiKey":""}})");
  ASSERT_TRUE(azure);
  EXPECT_FALSE(azure->ok);
  EXPECT_EQ(azure->text,
            "Type the API key on this page to test this endpoint, or save the endpoint first. A "
            "key Torvel already holds is only sent to the saved endpoint.");

  // A key typed on the page goes to the endpoint typed beside it, though neither is saved.
  server.on("POST", "/openai/deployments/d/chat/completions",
            [](const httplib::Request&, httplib::Response& response) {
              response.set_content(R"({"choices":[{"message":{"content":"Ok."}}]})",
                                   "application/json");
            });
  // The deployment "d" becomes part of the request path, which must match the route registered
  // above.
  auto typed = harness.call("test_azure_openai_connection",
                            R"({"settings":{"endpoint":")" + server.base_url() +
                                R"(","deployment":"d","apiVersion":"v","apiKey":"typed-key"}})");
  ASSERT_TRUE(typed);
  ASSERT_TRUE(typed->ok) << typed->text;
  EXPECT_EQ(parsed(typed->text).as_string(),
            "Azure OpenAI connection succeeded. Deployment 'd' responded: Ok.");
  // The newest request is the one just made, so this check has to come before any other call to
  // the server. Had the saved key been used, the header would read "stored-key".
  EXPECT_EQ(server.requests().back().header("api-key"), "typed-key");
}

}  // namespace
}  // namespace torvel::commands
