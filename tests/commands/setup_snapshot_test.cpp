/*
 * Builds setup snapshots from real files in a temporary data folder and checks what the pages
 * would be given. A SnapshotEnvironment comes first in nearly every test, because it redirects the
 * data folder and the credential store that the snapshot code reads through process-wide state.
 * Tests then fill or spoil the folder, take a snapshot directly or through a CommandHarness, and
 * look at the struct, its JSON or the events sent. Golden tests compare whole JSON texts, the
 * others single parts. Broken stores are expected to show up as issues inside a snapshot, while a
 * failing settings load is an error of the whole snapshot.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "commands/command_harness.h"
#include "commands/setup_snapshot.h"
#include "commands/snapshot_fixture.h"
#include "core/json/value.h"
#include "core/sqlite.h"
#include "core/text.h"
#include "detorvel/catalog.h"
#include "detorvel/model_install.h"
#include "history/cached_reads.h"
#include "history/store.h"
#include "ipc/events.h"
#include "platform/protected_file.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"

namespace torvel::commands {
namespace {

using testing::SnapshotEnvironment;

// Gives the snapshot as text that is the same on every run: the revision is fixed and the
// temporary paths become placeholders. A failed build is reported here and yields an empty string,
// so the golden comparison after it fails as well.
std::string snapshot_text(const SnapshotEnvironment& environment, const CommandServices& services,
                          std::uint64_t limit = kSnapshotHistory) {
  auto snapshot = refresh_setup_snapshot(services, limit);
  EXPECT_TRUE(snapshot.has_value()) << snapshot.error().message;
  // The revision counts the builds of the whole test program: a fixed one stands for it.
  if (snapshot) snapshot->revision = 7;
  return snapshot ? environment.normalise(setup_snapshot_json(*snapshot)) : std::string();
}

// Text that does not parse marks the test as failed and gives a default value, so the caller is
// not stopped here.
json::Value parsed(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value{};
}

// Default services and an empty folder: the golden file records what a first start shows.
TEST(SetupSnapshotGolden, AFreshDataFolder) {
  SnapshotEnvironment environment;
  const std::string actual = snapshot_text(environment, {});
  EXPECT_EQ(actual, testing::golden("empty_setup_snapshot.json", actual));
}

TEST(SetupSnapshotGolden, EveryPartFilled) {
  SnapshotEnvironment environment;
  testing::populate_data_folder(environment);
  const std::string actual = snapshot_text(environment, testing::populated_services());
  EXPECT_EQ(actual, testing::golden("full_setup_snapshot.json", actual));
}

// These two answers hold no temporary paths, so they are compared without normalising.
TEST(SetupSnapshotGolden, ControllerAndAccelerators) {
  SnapshotEnvironment environment;
  const std::string controller = ipc::controller_snapshot_json(testing::populated_controller());
  EXPECT_EQ(controller, testing::golden("controller_snapshot.json", controller));
  testing::CommandHarness harness;
  auto accelerators = harness.call("get_available_accelerators");
  ASSERT_TRUE(accelerators && accelerators->ok);
  EXPECT_EQ(accelerators->text, testing::golden("available_accelerators.json", accelerators->text));
}

// Looks for the key in two ways: the field itself must be empty in each answer and event, and the
// raw text of all of them together must not hold the key under another name.
TEST(SetupSnapshot, TheApiKeyIsEmptyEverywhereAfterAKeyWasSaved) {
  SnapshotEnvironment environment;
  testing::populate_data_folder(environment);  // saves "sk-test-secret-key"
  // Shows that the key really reached the credential store; without this the searches below could
  // pass because no key was ever saved.
  ASSERT_EQ(
      environment.credentials().entry(settings::kCredentialService, settings::kAzureKeyAccount),
      "sk-test-secret-key");
  testing::CommandHarness harness(testing::populated_services());
  std::string everything;
  for (const char* name : {"load_setup_snapshot", "load_fast_setup_snapshot"}) {
    auto answer = harness.call(name);
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->text : "");
    const auto value = parsed(answer->text);
    EXPECT_EQ(value.find("settings")->find("aiPostProcessing")->find("apiKey")->as_string(), "");
    // The pages learn only that a key exists, through this flag.
    EXPECT_TRUE(value.find("detorvel")->find("azureApiKeyConfigured")->as_bool());
    everything += answer->text;
  }
  for (const auto& event : harness.events()) {
    EXPECT_EQ(event.name, ipc::kSetupChangedEvent);
    EXPECT_EQ(parsed(event.payload)
                  .find("snapshot")
                  ->find("settings")
                  ->find("aiPostProcessing")
                  ->find("apiKey")
                  ->as_string(),
              "");
    everything += event.payload;
  }
  // The second load finds the snapshot the pages were sent by the first.
  EXPECT_EQ(harness.events().size(), 1u);
  EXPECT_EQ(everything.find("sk-test-secret-key"), std::string::npos);
  // Guards the search above against passing on text that has no key field at all.
  EXPECT_NE(everything.find(R"("apiKey":"")"), std::string::npos);
}

TEST(SetupSnapshot, TheKeyCheckOnlyReads) {
  SnapshotEnvironment environment;
  // A key only in the protected file: a lookup that would use it writes it back into the
  // credential store and caches it; the snapshot's check must do neither.
  auto path = settings::azure_key_file_path();
  // The path is absolute, while the folder's write takes one relative to its root, hence the
  // relative() calls below.
  ASSERT_TRUE(path);
  auto sealed = platform::protect_secret("sk-file-only");
  // Sealing depends on the machine, so where it cannot be done the test is skipped and not failed.
  if (!sealed) GTEST_SKIP() << "no machine id here: " << sealed.error().message;
  environment.folder().write(std::filesystem::relative(*path, environment.folder().path()),
                             *sealed);
  auto snapshot = refresh_setup_snapshot({}, kSnapshotHistory);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->detorvel.azure_api_key_configured);
  // Neither side effect of a real lookup may appear: no write to the credential store and nothing
  // in the process-wide cache.
  EXPECT_EQ(environment.credentials().write_count(), 0);
  EXPECT_FALSE(settings::cached_azure_api_key().has_value());

  // The same file again (its answer is kept), then a file that no longer opens.
  EXPECT_TRUE(refresh_setup_snapshot({}, kSnapshotHistory)->detorvel.azure_api_key_configured);
  // The answer kept for the file must give way once its content changes: this text cannot be
  // opened, so the flag turns false although a file is still there.
  environment.folder().write(std::filesystem::relative(*path, environment.folder().path()),
                             "TVS1 but not a sealed key at all, and longer than before");
  EXPECT_FALSE(refresh_setup_snapshot({}, kSnapshotHistory)->detorvel.azure_api_key_configured);

  // No key anywhere: not configured, and still nothing written.
  std::filesystem::remove(*path);
  snapshot = refresh_setup_snapshot({}, kSnapshotHistory);
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->detorvel.azure_api_key_configured);
  // A key cached for this run counts.
  settings::cache_azure_api_key("sk-session");
  snapshot = refresh_setup_snapshot({}, kSnapshotHistory);
  EXPECT_TRUE(snapshot->detorvel.azure_api_key_configured);
  // The count covers the whole test, so no snapshot taken above wrote to the store.
  EXPECT_EQ(environment.credentials().write_count(), 0);
}

// Five entries are stored, so a limit above that gives five: stored 10 and caller 100 show all of
// them. Stored 500 with caller 2 shows two. A stored limit of 0 still shows one entry.
TEST(SetupSnapshot, HistoryLimitIsTheSmallerOfTheCallersAndTheStoredOne) {
  SnapshotEnvironment environment;
  testing::populate_data_folder(environment);  // five entries, historyLimit 3
  // [stored limit, caller's limit, entries]
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::size_t>> cases = {
      {3, 100, 3}, {0, 100, 1}, {500, 2, 2}, {10, 100, 5}, {10, 1, 1}};
  for (const auto& [stored, caller, expected] : cases) {
    // Only the limit changes from row to row; the history recorded once above is read again each
    // time.
    auto settings = testing::populated_settings();
    settings.history_limit = stored;
    ASSERT_TRUE(settings::persist_settings(settings));
    auto snapshot = refresh_setup_snapshot({}, caller);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->history.size(), expected) << stored << " " << caller;
    if (!snapshot->history.empty()) {
      // The newest entry comes first, so a small limit drops the oldest ones.
      EXPECT_EQ(snapshot->history.front().id, "h-5");
    }
  }
}

// Statistics and entries live in separate tables of history.db, so losing the first must not cost
// the second.
TEST(SetupSnapshot, BrokenStatisticsShowZeroTotalsInsteadOfFailing) {
  SnapshotEnvironment environment;
  testing::populate_data_folder(environment);
  auto connection = history::open_history_store(
      history::history_store_for_path(environment.data_root() / "history.db"));
  ASSERT_TRUE(connection);
  // Removes the rows but keeps the table: the query still runs and finds no totals.
  ASSERT_TRUE(connection->execute("DELETE FROM history_stats_totals"));
  auto snapshot = refresh_setup_snapshot({}, kSnapshotHistory);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_EQ(snapshot->stats.total_dictations, 0u);
  // Three and not five, because the stored history limit is 3.
  EXPECT_EQ(snapshot->history.size(), 3u);

  // A statistics table that cannot be read at all fails no snapshot either.
  ASSERT_TRUE(connection->execute("DROP TABLE history_stats_days"));
  snapshot = refresh_setup_snapshot({}, kSnapshotHistory);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  // With a table gone the whole statistics value falls back to its default, not only the totals.
  EXPECT_EQ(snapshot->stats, history::HistoryStats{});
}

// An empty data folder turns Idle into SetupRequired and takes can_start away; once the folder is
// filled, Idle stays Idle and may start. Other states are shown as they came.
TEST(SetupSnapshot, AnIdleControllerWithSetupErrorsNeedsSetup) {
  SnapshotEnvironment environment;
  // [stored state, health errors present, state shown, can start]
  const std::vector<std::tuple<std::string, bool, std::string, bool>> cases = {
      {"Idle", true, "SetupRequired", false},
      {"Idle", false, "Idle", true},
      {"NoSpeech", true, "NoSpeech", true},
      {"Listening", true, "Listening", true},
  };
  for (const auto& [state, broken, shown, can_start] : cases) {
    if (!broken) testing::populate_data_folder(environment);
    ipc::ControllerSnapshot controller;
    controller.state = state;
    // Set on the way in so that the check below proves the controller's own flag passes through
    // unchanged.
    controller.can_stop = true;
    CommandServices services;
    // The answer to whether a retry is possible is supplied by the service, and the test expects
    // to find it in the controller part.
    services.retry_available = [] { return true; };
    auto snapshot = full_snapshot(services, controller, kSnapshotHistory);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->controller.state, shown) << state;
    EXPECT_EQ(snapshot->controller.can_start, can_start) << state;
    EXPECT_TRUE(snapshot->controller.can_stop);
    EXPECT_TRUE(snapshot->controller.retry_available);
  }
}

// A settings load that fails with no file to blame (here the secret store refuses the key an
// older settings.json still holds, and its fallback file cannot be written) is the whole
// snapshot's error.
TEST(SetupSnapshot, AFailingStepIsTheWholeSnapshotsError) {
  SnapshotEnvironment environment;
  environment.folder().write("Torvel/settings.json",
                             R"({"AiPostProcessing": {"ApiKey": "sk-plain"}})");
  environment.credentials().fail_writes("the keyring is locked");
  // A plain file at the folder's path makes creating the folder fail even for a user whom file
  // permissions would not stop.
  environment.folder().write("Torvel/secrets", "a file where the fallback folder goes");
  auto snapshot = refresh_setup_snapshot({}, kSnapshotHistory);
  ASSERT_FALSE(snapshot);
  testing::CommandHarness harness;
  // The command meets the same broken folder as the direct call, so its answer must carry the very
  // same message, and no page may be sent a snapshot.
  auto answer = harness.call("load_setup_snapshot");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->text, snapshot.error().message);
  EXPECT_TRUE(harness.events().empty());
}

// Whatever state the data folder is in, the snapshot comes: a store that cannot be used leaves
// its part empty and names the file, why, and what to do; once mended, the next snapshot has it.
TEST(SetupSnapshot, AStoreThatCannotBeUsedIsAnIssueNotAFailure) {
  // The length is given because the literal contains zero bytes, and a string built from the bare
  // pointer would end at the first one.
  const std::string random("\x93\xff\x00{\x12[\"\xc3\x01\x02SQLite format 3\x00\xfe", 26);
  // One way to make a store unusable: spoil changes a filled folder, the other fields say which
  // issue must follow. The reason is only a part of the text expected.
  struct Case {
    std::string name;
    std::function<void(const SnapshotEnvironment&)> spoil;
    std::string feature;
    std::string file;
    std::string reason;
  };
  const auto set_version = [](const std::filesystem::path& path, int version) {
    auto connection = sqlite::Connection::open(path, 1000);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute("PRAGMA user_version = " + std::to_string(version)));
  };
  const std::vector<Case> cases = {
      {"history from a newer release",
       [&](const SnapshotEnvironment& e) { set_version(e.data_root() / "history.db", 99); },
       "history", "history.db", "history.db was made by a newer Torvel"},
      {"history log is a folder",
       [](const SnapshotEnvironment& e) {
         // SQLite's side files must go first, because a folder cannot be created where a file of
         // that name exists.
         std::filesystem::remove(e.data_root() / "history.db-wal");
         std::filesystem::remove(e.data_root() / "history.db-shm");
         std::filesystem::create_directories(e.data_root() / "history.db-wal");
       },
       "history", "history.db", "history.db-wal is a folder"},
      {"history damaged in place",
       [&](const SnapshotEnvironment& e) { e.folder().write("Torvel/history.db", random); },
       "history", "history.db", "history.db is damaged"},
      {"user data from a newer release",
       [&](const SnapshotEnvironment& e) { set_version(e.data_root() / "torvel.db", 99); },
       "userData", "torvel.db", "torvel.db was made by a newer Torvel"},
      {"settings damaged in place",
       [](const SnapshotEnvironment& e) { e.folder().write("Torvel/settings.json", "{not json"); },
       "settings", "settings.json", "settings.json is damaged"},
  };
  for (const auto& row : cases) {
    // Names the row in each failure message, as all rows share the same assertions.
    SCOPED_TRACE(row.name);
    SnapshotEnvironment environment;
    testing::populate_data_folder(environment);
    // Proves the folder was usable before it is spoiled, so the issue found later comes from the
    // spoiling alone.
    ASSERT_TRUE(refresh_setup_snapshot({}, kSnapshotHistory));
    // That first snapshot may have left history reads open. They are closed so that the next
    // snapshot has to open the file as spoil leaves it.
    history::close_cached_history_reads();
    row.spoil(environment);

    auto snapshot = refresh_setup_snapshot({}, kSnapshotHistory);
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    // Exactly one issue: a broken store must not drag the others down with it.
    ASSERT_EQ(snapshot->data_file_issues.size(), 1u);
    const auto& issue = snapshot->data_file_issues[0];
    EXPECT_EQ(settings::feature_name(issue.feature), row.feature);
    EXPECT_EQ(issue.kind, settings::IssueKind::Unavailable);
    EXPECT_EQ(issue.file, row.file);
    EXPECT_NE(issue.reason.find(row.reason), std::string::npos) << issue.reason;
    EXPECT_FALSE(issue.advice.empty());
    // When history is lost, its list and totals are empty but the settings are still the stored
    // ones. When another store is lost, the history must still be read.
    if (row.feature == "history") {
      EXPECT_TRUE(snapshot->history.empty());
      EXPECT_EQ(snapshot->stats, history::HistoryStats{});
      EXPECT_EQ(snapshot->settings.display_name, testing::populated_settings().display_name);
    } else {
      // Five entries; settings.json's limit of three holds while it can be read.
      EXPECT_EQ(snapshot->history.size(), row.feature == "settings" ? 5u : 3u);
    }
    if (row.feature == "userData") {
      // The phrases are kept in torvel.db, so they vanish with it although settings.json is
      // intact.
      EXPECT_TRUE(snapshot->settings.phrases.empty());
    }
    // The same issue is checked again in the JSON, since that is the form the pages receive.
    const auto written = parsed(setup_snapshot_json(*snapshot));
    const auto* issues = written.find("dataFileIssues");
    ASSERT_NE(issues, nullptr);
    EXPECT_EQ(issues->as_array().at(0).find("file")->as_string(), row.file);
    EXPECT_EQ(issues->as_array().at(0).find("kind")->as_string(), "unavailable");
  }

  // Mended, the next snapshot (the page's "Try again") has the history back and no issue.
  SnapshotEnvironment environment;
  testing::populate_data_folder(environment);
  std::filesystem::create_directories(environment.data_root() / "history.db-wal");
  auto snapshot = refresh_setup_snapshot({}, kSnapshotHistory);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->data_file_issues.size(), 1u);
  // Only the obstacle is taken away; history.db itself was never changed, so its entries can come
  // back.
  std::filesystem::remove(environment.data_root() / "history.db-wal");
  // Same process, no restart: an earlier failure to open the store must not be remembered.
  snapshot = refresh_setup_snapshot({}, kSnapshotHistory);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->data_file_issues.empty());
  EXPECT_EQ(snapshot->history.size(), 3u);
  // With no issues the field is left out of the JSON, not written as an empty array.
  EXPECT_EQ(parsed(setup_snapshot_json(*snapshot)).find("dataFileIssues"), nullptr);
}

// A file set aside at start stays on the main window's page, not only in a notification.
TEST(SetupSnapshot, SetAsideFilesAreShownWithEverySnapshot) {
  SnapshotEnvironment environment;
  settings::DataFileIssue notice{settings::DataFeature::History,
                                 settings::IssueKind::SetAside,
                                 "history.db",
                                 "/data/history.db",
                                 "history.db was damaged (file is not a database).",
                                 "Your history starts empty."};
  // The list belongs to the process and not to the data folder. It is emptied again right after
  // the snapshot and before the first ASSERT, because a failing ASSERT returns at once and would
  // leave the notice to later tests.
  settings::remember_set_aside_files({notice});
  auto snapshot = refresh_setup_snapshot({}, kSnapshotHistory);
  settings::remember_set_aside_files({});
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->data_file_issues.size(), 1u);
  // The notice passes through as it was given; only its kind gets a spelling of its own in the
  // JSON below.
  EXPECT_EQ(snapshot->data_file_issues[0], notice);
  const auto written = parsed(setup_snapshot_json(*snapshot));
  EXPECT_EQ(written.find("dataFileIssues")->as_array().at(0).find("kind")->as_string(), "setAside");
}

// The selected name wins if it matches a device, ignoring case and surrounding blanks: " usb
// headset " gives "USB Headset". Otherwise the system default is taken, then the first device:
// "Missing" with no default gives "Built-in". Without devices the result is empty.
TEST(AudioSnapshot, PicksTheSelectedTheDefaultOrTheFirstDevice) {
  // [devices, default, selected, effective]
  const std::vector<std::tuple<std::vector<std::string>, std::string, std::string, std::string>>
      cases = {
          {{}, "", "Mic", ""},
          {{"Built-in", "USB Headset"}, "built-in", " usb headset ", "USB Headset"},
          {{"Built-in", "USB Headset"}, "usb headset", "Missing", "USB Headset"},
          {{"Built-in", "USB Headset"}, "", "Missing", "Built-in"},
          {{"Built-in", "USB Headset"}, "BUILT-IN", "", "Built-in"},
      };
  for (const auto& [names, default_name, selected, effective] : cases) {
    auto audio = build_audio_snapshot(InputDevices{names, default_name}, selected);
    EXPECT_EQ(audio.effective_microphone, effective) << selected;
    // The stored choice is reported untouched, blanks included and even when no such device is
    // present, so a missing microphone does not overwrite it.
    EXPECT_EQ(audio.selected_microphone, selected);
    ASSERT_EQ(audio.input_devices.size(), names.size());
    for (const auto& device : audio.input_devices) {
      EXPECT_EQ(device.id, device.name);
      // No device is marked as default when no default name is known, even though the first one
      // may be the effective one.
      EXPECT_EQ(device.is_default,
                !default_name.empty() && equals_ignore_ascii_case(device.name, default_name));
    }
  }
}

}  // namespace
}  // namespace torvel::commands

namespace torvel::commands {
namespace {

TEST(SetupSnapshot, TheCleanUpPartComesFromTheCatalogAndRuntime) {
  testing::SnapshotEnvironment environment;
  const auto catalog = detorvel::local_llm_catalog();
  // The second entry is selected below because the first is also the fallback; choosing the first
  // could not tell a working lookup from a failed one.
  ASSERT_GE(catalog.size(), 2u);
  auto settings = testing::populated_settings();
  settings.ai_post_processing.local_model_id = catalog[1].id;
  ASSERT_TRUE(settings::persist_settings(settings));
  // Uses the default services and not the fixed ones of the fixture, so the model list really
  // comes from the catalog.
  auto snapshot = refresh_setup_snapshot(default_command_services(), kSnapshotHistory);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_EQ(snapshot->detorvel.local_model.id, catalog[1].id);
  EXPECT_FALSE(snapshot->detorvel.local_model.absolute_path.empty());
  EXPECT_EQ(snapshot->detorvel.local_models.size(), catalog.size());
  // The settings were saved with "Local"; the snapshot gives the provider in lower case.
  EXPECT_EQ(snapshot->detorvel.provider, "local");
  // The install record lives for the whole process: the snapshot carries it as it stands, whatever
  // earlier downloads or checks left in it.
  EXPECT_EQ(snapshot->detorvel.install, detorvel::read_llm_install_status());

  // An id that names no catalog entry still shows a whole entry: the default one.
  settings.ai_post_processing.local_model_id = "no-such-model";
  // Called directly with settings that were never saved: the function works from its arguments, so
  // the stored model id plays no part.
  const auto state = default_command_services().detorvel_state(settings, environment.data_root());
  EXPECT_EQ(state.local_model.id, catalog.front().id);
  EXPECT_EQ(state.local_model.sha256, catalog.front().sha256);
}

}  // namespace
}  // namespace torvel::commands
