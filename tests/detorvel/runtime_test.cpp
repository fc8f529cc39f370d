// The runtime status: what preparing each network provider shows, the warming rules, failure
// marks, the snapshot's unload time and the unload command's body.

#include "detorvel/runtime.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/time_text.h"
#include "fixtures/temp_data_folder.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/secret_store.h"
#include "test_support.h"

namespace torvel::detorvel {
namespace {

// Each test starts from the status that the base SetUp leaves by unloading the runtime. The
// endpoint and key added here are the Azure values the tests share; a test that needs a deployment
// name sets it itself.
class RuntimeStatusTest : public DetorvelTest {
 protected:
  void SetUp() override {
    DetorvelTest::SetUp();
    settings.endpoint = "https://r.openai.azure.com";
    settings.api_key = "key";
  }
};

// No call is made before the snapshot because the base SetUp has already run the unload. The
// message is therefore the one an unload leaves behind.
TEST_F(RuntimeStatusTest, UnloadShowsTheInitialStatusWithItsMessage) {
  const auto status = runtime_snapshot();
  EXPECT_EQ(status.state, "unloaded");
  EXPECT_EQ(status.runtime, "local-helper");
  EXPECT_EQ(status.message, "Local runtime unloaded.");
  EXPECT_FALSE(status.model_id);
  EXPECT_FALSE(status.loaded_at);
  EXPECT_FALSE(status.idle_unload_at);
}

TEST_F(RuntimeStatusTest, PreparingNetworkProviders) {
  struct Case {
    std::string provider;
    std::string runtime;
    std::string model;
    std::string message;
  };
  // The padding and the capital letter are deliberate. The expected model ids below are "dep",
  // "llama3" and "best", so blanks are trimmed for Azure and Ollama and the Elvar model name is
  // lower-cased.
  settings.deployment = " dep ";
  settings.ollama_model = " llama3 ";
  settings.elvar_cleanup_model = "Best";
  // The provider spellings vary too: "Ollama" and "el_var" must still select the ollama and elvar
  // runtimes.
  const std::vector<Case> cases = {
      {"azure", "azure-openai", "dep", "Azure OpenAI De-Torvel is configured."},
      {"Ollama", "ollama", "llama3", "Ollama De-Torvel is configured."},
      {"el_var", "elvar", "best", "Elvar De-Torvel is configured."},
  };
  // Nothing unloads the runtime between passes, so each successful call has to replace the
  // runtime, model and message of the one before.
  for (const auto& c : cases) {
    settings.provider = c.provider;
    ASSERT_TRUE(prepare_detorvel_runtime(settings)) << c.provider;
    const auto status = runtime_snapshot();
    EXPECT_EQ(status.state, "ready") << c.provider;
    EXPECT_EQ(status.runtime, c.runtime) << c.provider;
    EXPECT_EQ(status.model_id, c.model) << c.provider;
    EXPECT_EQ(status.message, c.message) << c.provider;
    // The next line dereferences the optional, so a missing load time has to end the test here.
    ASSERT_TRUE(status.loaded_at);
    EXPECT_TRUE(parse_unix_ms(*status.loaded_at)) << c.provider;
    EXPECT_FALSE(status.last_used_at) << c.provider;
    // The unload time is worked out from the last use. A runtime that is ready but not yet used
    // has neither.
    EXPECT_FALSE(status.idle_unload_at) << c.provider;
  }
}

TEST_F(RuntimeStatusTest, SettingsErrorsLeaveTheStatusAlone) {
  settings.provider = "azure";
  // A value of blanks only counts as missing, for the endpoint here and for the Ollama model
  // below.
  settings.endpoint = "  ";
  auto azure = prepare_detorvel_runtime(settings);
  ASSERT_FALSE(azure);
  EXPECT_EQ(azure.error().message, "Enter an Azure OpenAI endpoint before using Azure De-Torvel.");
  settings.provider = "ollama";
  settings.ollama_model = " ";
  auto ollama = prepare_detorvel_runtime(settings);
  ASSERT_FALSE(ollama);
  EXPECT_EQ(ollama.error().message, "Enter an Ollama model before using Ollama De-Torvel.");
  // The message is still the one from SetUp, so neither refused call wrote to the shared status.
  EXPECT_EQ(runtime_snapshot().message, "Local runtime unloaded.");
}

TEST_F(RuntimeStatusTest, WarmingRules) {
  // Azure has no warming state, so the mark is ignored.
  settings.provider = "azure";
  mark_runtime_warming(settings);
  EXPECT_EQ(runtime_snapshot().state, "unloaded");

  settings.provider = "local";
  // The local provider does warm, but not while the clean-up is switched off.
  settings.enabled = false;
  mark_runtime_warming(settings);
  EXPECT_EQ(runtime_snapshot().state, "unloaded");

  settings.enabled = true;
  // The id is matched without regard to case, and the status carries the lower-case form rather
  // than the text from the settings.
  settings.local_model_id = "LLAMA-3.2-3b-instruct-q4-k-m";
  mark_runtime_warming(settings);
  auto status = runtime_snapshot();
  EXPECT_EQ(status.state, "warming");
  EXPECT_EQ(status.model_id, "llama-3.2-3b-instruct-q4-k-m");
  EXPECT_EQ(status.message, "Warming Llama 3.2 3B Instruct Q4_K_M with local llama.cpp helper.");

  // With a blank model name the mark changes nothing. The runtime still reads "local-helper" from
  // the local warming above, where an accepted mark would have changed it.
  settings.provider = "ollama";
  settings.ollama_model = " ";
  mark_runtime_warming(settings);
  EXPECT_EQ(runtime_snapshot().runtime, "local-helper");
  settings.ollama_model = "m";
  mark_runtime_warming(settings);
  EXPECT_EQ(runtime_snapshot().message, "Warming Ollama model m.");
  // The runtime has to be ready for "m" before the next mark, which must not turn a ready model
  // back to warming.
  ASSERT_TRUE(prepare_detorvel_runtime(settings));
  mark_runtime_warming(settings);  // already ready for that model
  EXPECT_EQ(runtime_snapshot().state, "ready");

  // A different provider does replace the ready state, and the load time set for Ollama is cleared
  // with it.
  settings.provider = "elvar";
  mark_runtime_warming(settings);
  status = runtime_snapshot();
  EXPECT_EQ(status.state, "warming");
  EXPECT_EQ(status.runtime, "elvar");
  EXPECT_EQ(status.message, "Calling Elvar De-Torvel.");
  EXPECT_FALSE(status.loaded_at);
}

TEST_F(RuntimeStatusTest, FailureMarkIsNeverBlank) {
  // A blank message is replaced by a general one, so a failed status has a text to show.
  mark_runtime_failed("  ");
  EXPECT_EQ(runtime_snapshot().state, "failed");
  EXPECT_EQ(runtime_snapshot().message, "De-Torvel runtime failed.");
  mark_runtime_failed("The model broke.");
  EXPECT_EQ(last_runtime_error(), "The model broke.");
}

TEST_F(RuntimeStatusTest, IdleUnloadTimeFollowsTheLastUse) {
  {
    // The inner block limits the lock to the write, so it is released before the snapshot reads
    // the same status.
    auto status = runtime_status().lock();
    ASSERT_TRUE(status);
    (*status)->last_used_ms = 1000;
  }
  // The unload time is the last use plus ten minutes: 1000 + 600000 = 601000 ms.
  EXPECT_EQ(runtime_snapshot().idle_unload_at, "unix-ms:601000");
  {
    auto status = runtime_status().lock();
    (*status)->last_used_ms = std::numeric_limits<std::uint64_t>::max() - 5;
  }
  // Adding 600000 to a value five below the maximum would wrap round to a small number, a time
  // long past. The sum stops at the maximum instead.
  EXPECT_EQ(runtime_snapshot().idle_unload_at,
            "unix-ms:" + std::to_string(std::numeric_limits<std::uint64_t>::max()));
}

}  // namespace
}  // namespace torvel::detorvel
