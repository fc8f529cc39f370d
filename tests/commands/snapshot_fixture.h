#pragma once

// A data folder and services with something in every part of the setup snapshot, and the step that
// makes a snapshot's JSON independent of where the test ran.

#include <filesystem>
#include <memory>
#include <string>

#include "commands/services.h"
#include "fixtures/temp_data_folder.h"
#include "ipc/controller_records.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/app_settings.h"

namespace torvel::testing {

// A fixed application folder (TORVEL_ROOT), a fake credential store and UTC day keys, restored
// afterwards.
class SnapshotEnvironment {
 public:
  SnapshotEnvironment();
  ~SnapshotEnvironment();
  SnapshotEnvironment(const SnapshotEnvironment&) = delete;
  SnapshotEnvironment& operator=(const SnapshotEnvironment&) = delete;

  const TempDataFolder& folder() const { return folder_; }
  std::filesystem::path data_root() const { return folder_.path() / "Torvel"; }
  const std::filesystem::path& app_base() const { return app_base_; }
  platform::FakeCredentialStore& credentials() { return *credentials_; }

  // Replaces the data folder and application folder in a snapshot's JSON with "<data>" and
  // "<app>", so golden files hold no machine's paths.
  std::string normalise(std::string json) const;

 private:
  TempDataFolder folder_;
  std::filesystem::path app_base_;
  std::shared_ptr<platform::FakeCredentialStore> credentials_;
  std::shared_ptr<platform::CredentialStore> previous_store_;
  std::optional<std::string> previous_root_;
  std::optional<std::string> previous_tz_;
};

// Settings that use every kind of value, with a key typed into `apiKey`.
settings::AppSettings populated_settings();
// A controller holding pending text, the last result and a complete debug trace.
ipc::ControllerSnapshot populated_controller();
// Stores the settings, five history entries, a whisper model and the voice-activity model.
void populate_data_folder(const SnapshotEnvironment& environment);
// Services answering for the controller, the clean-up state and two microphones.
commands::CommandServices populated_services();

// The golden file's text; with TORVEL_UPDATE_GOLDEN set it is rewritten from `actual` first.
std::string golden(const std::string& name, const std::string& actual);

}  // namespace torvel::testing
