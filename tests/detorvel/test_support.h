#pragma once

// A test of the clean-up with a private data folder, an in-memory credential store instead of the
// user's Secret Service, no cached key, and the runtime status reset.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "detorvel/runtime.h"
#include "fixtures/temp_data_folder.h"
#include "settings/app_settings.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/secret_store.h"

namespace torvel::detorvel {

class DetorvelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_store = platform::use_credential_store(store);
    settings::clear_cached_azure_api_key();
    ASSERT_TRUE(unload_detorvel_runtime());
    settings.enabled = true;
    settings.api_key_environment_variable = "TORVEL_TEST_UNSET_AZURE_KEY";
  }
  void TearDown() override {
    platform::use_credential_store(previous_store);
    settings::clear_cached_azure_api_key();
    ::unsetenv("TORVEL_SERVICE_BASE_URL");
  }

  testing::TempDataFolder folder;
  std::shared_ptr<platform::FakeCredentialStore> store =
      std::make_shared<platform::FakeCredentialStore>();
  std::shared_ptr<platform::CredentialStore> previous_store;
  settings::AiPostProcessingSettings settings;
};

}  // namespace torvel::detorvel
