// A backup file is outside input: restoring one must never send the user's key to an endpoint the
// user did not save it for, nor read a key from an environment variable the user did not name.
// Both are checked against fake clean-up endpoints on 127.0.0.1.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "detorvel/azure.h"
#include "fixtures/fake_http_server.h"
#include "fixtures/temp_data_folder.h"
#include "history/backup.h"
#include "history/store.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/endpoint_confirmation.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"

namespace torvel {
namespace {

using testing::FakeHttpServer;

const detorvel::CleanupPrompt kPrompt{"Fix this.", "Text:\nhi"};

class RestoredKey : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_store_ = platform::use_credential_store(store_);
    settings::clear_cached_azure_api_key();
    for (FakeHttpServer* server : {&saved_, &elsewhere_}) {
      server->on("POST", "/openai/deployments/[^/]+/chat/completions",
                 [](const httplib::Request&, httplib::Response& response) {
                   response.set_content(R"({"choices":[{"message":{"content":"Ok."}}]})",
                                        "application/json");
                 });
    }
  }
  void TearDown() override {
    platform::use_credential_store(previous_store_);
    settings::clear_cached_azure_api_key();
    ::unsetenv("TORVEL_TEST_OTHER_TOKEN");
    ::unsetenv("TORVEL_TEST_AZURE_KEY");
  }

  // Settings as the user saves them: Azure clean-up at the saved endpoint.
  static settings::AppSettings user_settings(const std::string& endpoint, std::string typed_key) {
    settings::AppSettings s = settings::default_app_settings();
    auto& ai = s.ai_post_processing;
    ai.enabled = true;
    ai.provider = "azure";
    ai.endpoint = endpoint;
    ai.deployment = "d";
    ai.api_key = std::move(typed_key);
    ai.api_key_environment_variable = "TORVEL_TEST_AZURE_KEY";
    return s;
  }

  // A backup of `s` with its clean-up endpoint and key variable replaced, restored.
  void restore_backup_naming(settings::AppSettings s, const std::string& endpoint,
                             const std::string& variable) {
    s.ai_post_processing.endpoint = endpoint;
    s.ai_post_processing.api_key_environment_variable = variable;
    folder_.write("backup.json", history::serialize_backup(s, std::nullopt));
    history::RuntimeHooks hooks;
    hooks.current_settings = [] { return settings::load_settings(); };
    hooks.persist_settings = [](const settings::AppSettings& next) {
      return settings::persist_settings(next);
    };
    hooks.apply_launch_at_startup = [](bool) -> Result<void> { return {}; };
    hooks.register_recipe_picker_hotkey = [](const settings::RecipePickerHotkey&,
                                             bool) -> Result<void> { return {}; };
    hooks.apply_settings_to_runtime = [](const settings::AppSettings&) -> Result<void> {
      return {};
    };
    const auto store = history::history_store_for_path(folder_.file("Torvel/history.db"));
    auto restored =
        history::restore_backup(folder_.file("backup.json").string(), false, store, hooks);
    ASSERT_TRUE(restored) << restored.error().message;
  }

  static std::string unconfirmed(const FakeHttpServer& server) {
    return "Azure OpenAI clean-up is off for the endpoint " + server.base_url() +
           " until you confirm that address on the De-Torvel page.";
  }

  // The next clean-up in a new process, with the settings as saved.
  Result<std::string> next_cleanup() {
    settings::clear_cached_azure_api_key();
    auto loaded = settings::load_settings();
    if (!loaded) return fail(loaded.error());
    return detorvel::azure_chat(kPrompt, loaded->ai_post_processing);
  }

  testing::TempDataFolder folder_;
  std::shared_ptr<platform::FakeCredentialStore> store_ =
      std::make_shared<platform::FakeCredentialStore>();
  std::shared_ptr<platform::CredentialStore> previous_store_;
  FakeHttpServer saved_;
  FakeHttpServer elsewhere_;
};

TEST_F(RestoredKey, StoredKeyIsNotSentToTheEndpointOfARestoredBackup) {
  ASSERT_TRUE(settings::persist_settings(user_settings(saved_.base_url(), "user-key")));
  auto before = next_cleanup();
  ASSERT_TRUE(before) << before.error().message;
  EXPECT_EQ(saved_.requests().back().header("api-key"), "user-key");

  auto loaded = settings::load_settings();
  ASSERT_TRUE(loaded);
  restore_backup_naming(*loaded, elsewhere_.base_url(), "TORVEL_TEST_AZURE_KEY");
  auto after = next_cleanup();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, unconfirmed(elsewhere_));
  EXPECT_EQ(elsewhere_.request_count(), 0u);

  // Confirmed without a key for it: the stored key still stays with its own endpoint.
  ASSERT_TRUE(
      settings::confirm_cleanup_endpoint(settings::CleanupService::Azure, elsewhere_.base_url()));
  auto confirmed = next_cleanup();
  ASSERT_FALSE(confirmed);
  EXPECT_EQ(confirmed.error().message, settings::kKeyForAnotherEndpointText);
  EXPECT_EQ(elsewhere_.request_count(), 0u);

  // Typing the key for the new endpoint binds it there; the old endpoint then needs it again.
  auto typed = settings::load_settings();
  ASSERT_TRUE(typed);
  typed->ai_post_processing.api_key = "key-for-elsewhere";
  ASSERT_TRUE(settings::persist_settings(*typed));
  auto retyped = next_cleanup();
  ASSERT_TRUE(retyped) << retyped.error().message;
  EXPECT_EQ(elsewhere_.requests().back().header("api-key"), "key-for-elsewhere");
}

// A key stored before keys were bound belongs to the endpoint the settings named until then.
TEST_F(RestoredKey, AKeyStoredBeforeBindingStaysWithTheEndpointItWasUsedWith) {
  auto s = user_settings(saved_.base_url(), "");
  ASSERT_TRUE(settings::persist_settings(s));
  settings::AiPostProcessingSettings legacy = s.ai_post_processing;
  legacy.api_key = "user-key";
  ASSERT_TRUE(settings::store_azure_api_key(legacy));
  auto bound = settings::azure_key_endpoint_path();
  ASSERT_TRUE(bound);
  std::filesystem::remove(*bound);  // as an older version left it

  restore_backup_naming(s, elsewhere_.base_url(), "TORVEL_TEST_AZURE_KEY");
  auto after = next_cleanup();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, unconfirmed(elsewhere_));
  EXPECT_EQ(elsewhere_.request_count(), 0u);
  restore_backup_naming(s, saved_.base_url(), "TORVEL_TEST_AZURE_KEY");
  auto back = next_cleanup();
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(saved_.requests().back().header("api-key"), "user-key");
}

TEST_F(RestoredKey, ARestoredBackupDoesNotChooseTheKeyVariable) {
  ::setenv("TORVEL_TEST_OTHER_TOKEN", "another-programs-token", 1);
  ASSERT_TRUE(settings::persist_settings(user_settings(saved_.base_url(), "")));
  auto loaded = settings::load_settings();
  ASSERT_TRUE(loaded);
  restore_backup_naming(*loaded, elsewhere_.base_url(), "TORVEL_TEST_OTHER_TOKEN");
  auto restored = settings::load_settings();
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->ai_post_processing.api_key_environment_variable, "TORVEL_TEST_AZURE_KEY");
  auto after = next_cleanup();
  ASSERT_FALSE(after);
  EXPECT_EQ(elsewhere_.request_count(), 0u);
}

}  // namespace
}  // namespace torvel
