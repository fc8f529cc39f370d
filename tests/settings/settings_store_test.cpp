/*
 * Exercises loading, saving and updating the application settings against real files, where one
 * settings value is split between settings.json, torvel.db and a credential store. A test shapes
 * the folder through the fixture's helpers, calls load_settings, persist_settings or
 * update_settings, and then checks the returned value, the raw file text, the database bytes or
 * the folder listing. The installed credential store and the cached key outlive a single test, so
 * the fixture swaps and clears them around each one. The multi-process tests run savers in child
 * processes and judge the outcome by exit codes and by a final load in the parent.
 */
#include "settings/settings_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "core/sqlite.h"
#include "fixtures/child_processes.h"
#include "fixtures/temp_data_folder.h"
#include "platform/credential_store.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/data_paths.h"
#include "settings/normalize.h"
#include "settings/secret_store.h"
#include "settings/settings_file.h"
#include "settings/user_data_db.h"
#include "settings/user_data_repository.h"

namespace torvel::settings {
namespace {

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The returned store is kept because TearDown has to put it back; tests in this binary share
    // one process, and the fake would otherwise stay installed.
    previous_store_ = platform::use_credential_store(credentials_);
    // A key cached by an earlier test would hide what the fresh fake store contains.
    clear_cached_azure_api_key();
  }
  void TearDown() override {
    platform::use_credential_store(previous_store_);
    clear_cached_azure_api_key();
  }

  // Resolution takes nothing from folder_, so the tests depend on the temporary folder being the
  // place where it looks. The children that call load_settings() without paths depend on the same
  // thing.
  TorvelDataPaths paths() const { return *resolve_data_paths(); }
  std::string settings_text() const { return folder_.read("Torvel/settings.json"); }
  void write_settings(const std::string& text) const {
    folder_.write("Torvel/settings.json", text);
  }
  std::filesystem::path db() const { return folder_.file("Torvel/torvel.db"); }
  std::string db_bytes() const { return folder_.read("Torvel/torvel.db"); }
  // Directory iteration has no defined order, so the names are sorted before they are compared
  // with literal lists. Comparing the whole listing also catches a stray backup or temporary file
  // that a save left behind.
  std::vector<std::string> data_folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.file("Torvel"))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDataFolder folder_;
  // Shared ownership lets the test go on inspecting entries and write counts while the same object
  // is installed as the active store.
  std::shared_ptr<platform::FakeCredentialStore> credentials_ =
      std::make_shared<platform::FakeCredentialStore>();
  std::shared_ptr<platform::CredentialStore> previous_store_;
};

TEST_F(SettingsStore, WithoutAFileLoadsTheDefaultsAndTheStoredLists) {
  // Saving through the repository creates the database without a settings.json, so the load has to
  // combine default values with stored rows.
  ASSERT_TRUE(save_phrases(db(), std::vector<PhraseEntry>{{"sig", "Best, Ada"}}));
  auto loaded = load_settings(paths());
  ASSERT_TRUE(loaded) << loaded.error().message;
  AppSettings expected = default_app_settings();
  expected.phrases = {{"sig", "Best, Ada"}};
  EXPECT_EQ(*loaded, expected);
  // Loading is expected to leave a missing file missing; only the returned value carries the
  // defaults.
  EXPECT_FALSE(std::filesystem::exists(folder_.file("Torvel/settings.json")));
}

TEST_F(SettingsStore, AnEmptyObjectLoadsTheDefaults) {
  write_settings("{}");
  EXPECT_EQ(load_settings(paths()), default_app_settings());
}

// Falling back to defaults here would hide the problem, and the next save could then replace the
// user's file with them.
TEST_F(SettingsStore, AFileThatCannotBeReadIsAnErrorNeverTheDefaults) {
  struct Case {
    std::function<void()> arrange;
    std::string message;
  };
  // The cases run in order on one path. The reported position is one-based and points at the
  // offending value: in {"Language": 5} the brace is column 1, the quoted name takes 2 to 11, the
  // colon is 12, the space 13 and the 5 is column 14. Empty text has no character to point at,
  // hence column 0.
  const std::vector<Case> cases = {
      {[&] { write_settings(""); }, "EOF while parsing a value at line 1 column 0"},
      {[&] { write_settings("{\"Language\": 5}"); },
       "invalid type: integer `5`, expected a string at line 1 column 14"},
      {[&] {
         // The previous case left a regular file under this name, and a directory cannot be
         // created over it.
         std::filesystem::remove_all(folder_.file("Torvel/settings.json"));
         std::filesystem::create_directories(folder_.file("Torvel/settings.json"));
       },
       "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto loaded = load_settings(paths());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, c.message);
  }
}

// Whatever is put in the file's place, the load ends with an error that names it, never waiting
// on a FIFO nor reading without end; a start then shows the file as unusable. Loaded in a child,
// so that a load that waits ends in a failure rather than a test that never ends.
TEST_F(SettingsStore, AFileInPlaceOfTheSettingsIsRefusedWithoutWaiting) {
  const auto path = folder_.file("Torvel/settings.json");
  struct Case {
    const char* shape;
    std::function<void()> arrange;
    std::string message;
  };
  // The oversized case is two bytes past the limit: "{}" followed by kSettingsFileLimit spaces.
  // Trailing white space is valid JSON, so only the size check can refuse it, not the parser.
  const std::vector<Case> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to an endless device", [&] { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); },
       "not a regular file"},
      {"a file past the bound",
       [&] { write_settings("{}" + std::string(kSettingsFileLimit, ' ')); },
       "larger than " + std::to_string(kSettingsFileLimit) + " bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    std::filesystem::create_directories(path.parent_path());
    // remove_all does not follow symbolic links, so clearing the second case deletes the link and
    // not the device it points to.
    std::filesystem::remove_all(path);
    // A failed ASSERT inside the lambda returns from the lambda alone; this wrapper ends the test
    // as well, so a load is not tried on a shape that was never made.
    ASSERT_NO_FATAL_FAILURE(c.arrange());
    // The child's return value becomes its entry in the result: 1 means the plain load succeeded
    // or gave another message, 2 means the tolerant load failed or did not report exactly one
    // issue. A child that hangs is bounded by the 20 seconds.
    const auto ended = testing::run_in_child_processes(
        {[&] {
          auto loaded = load_settings(paths());
          if (loaded || loaded.error().message != c.message) return 1;
          std::vector<DataFileIssue> issues;
          auto despite = load_settings_despite_unusable_files(paths(), issues);
          return despite && issues.size() == 1 ? 0 : 2;
        }},
        std::chrono::seconds(20));
    EXPECT_EQ(ended, std::vector<int>{0});
  }
}

TEST_F(SettingsStore, LoadingNormalisesTheStoredValues) {
  // The fields follow different rules, so each input is chosen to show one. "El_Var" loses its
  // underscore while "Very_Casual" has it turned into a hyphen, " DML " is trimmed and mapped to a
  // longer name, and a device of -5 becomes -1.
  write_settings(R"({"DisplayName": "  Ada ", "TranscriptionEngine": "El_Var",
    "WhisperGpuDevice": -5, "WhisperAccelerator": " DML ", "HistoryExcludedApps": [" a ", ""],
    "WritingStyles": {"email": "Very_Casual"},
    "AiPostProcessing": {"LocalRuntime": "server", "Provider": "OLLAMA"}})");
  auto loaded = load_settings(paths());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->display_name, "Ada");
  EXPECT_EQ(loaded->transcription_engine, "elvar");
  EXPECT_EQ(loaded->whisper_gpu_device, -1);
  EXPECT_EQ(loaded->whisper_accelerator, "directml");
  // This list is deliberately expected verbatim: neither the spaces around "a" nor the blank entry
  // are removed by loading.
  EXPECT_EQ(loaded->history_excluded_apps, (std::vector<std::string>{" a ", ""}));
  EXPECT_EQ(loaded->writing_styles.email, "very-casual");
  // A stored "server" does not survive loading; the field comes back as "in-process".
  EXPECT_EQ(loaded->ai_post_processing.local_runtime, "in-process");
  EXPECT_EQ(loaded->ai_post_processing.provider, "ollama");
}

// Loading has a side effect here: a key found in the file is trimmed, handed to the credential
// store and dropped from a rewritten file, and the returned settings carry an empty key.
TEST_F(SettingsStore, APlainKeyMovesToTheSecretStoreAndOutOfTheFile) {
  write_settings(R"({"AiPostProcessing": {"Provider": "OLLAMA", "ApiKey": "  sk-old  "}})");
  auto loaded = load_settings(paths());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->ai_post_processing.api_key, "");
  EXPECT_EQ(credentials_->entry(kCredentialService, kAzureKeyAccount), "sk-old");
  const std::string rewritten = settings_text();
  // The search text ends with the closing quote of the JSON name, so it matches the field whatever
  // its value is, including an empty one.
  EXPECT_EQ(rewritten.find("ApiKey\""), std::string::npos);
  // The rewrite keeps the provider in its stored spelling, although
  // LoadingNormalisesTheStoredValues shows the loaded value in lower case. HistoryLimit was absent
  // from the input, so its presence shows that the rewrite fills in defaults.
  EXPECT_NE(rewritten.find(R"("Provider": "OLLAMA")"), std::string::npos);
  EXPECT_NE(rewritten.find(R"("HistoryLimit": 100)"), std::string::npos);

  // The second load finds no key left to move. Identical text and a write count still at 1 show
  // that the migration does not repeat.
  ASSERT_TRUE(load_settings(paths()));
  EXPECT_EQ(settings_text(), rewritten);
  EXPECT_EQ(credentials_->write_count(), 1);
}

// A key of spaces trims to nothing, so there is nothing to move, and the file stays byte for byte
// as it was, blank key included.
TEST_F(SettingsStore, ABlankKeyCausesNoRewrite) {
  const std::string text = R"({"AiPostProcessing": {"ApiKey": "   "}})";
  write_settings(text);
  ASSERT_TRUE(load_settings(paths()));
  EXPECT_EQ(settings_text(), text);
  EXPECT_EQ(credentials_->write_count(), 0);
}

TEST_F(SettingsStore, ListsImportedFromAnOlderFileLeaveIt) {
  // Each list mixes entries to keep with entries to drop. The dictionary's second entry has an
  // empty "To" and goes, leaving 2 of 3; the second recipe has a blank prompt and goes too. The
  // kept recipe's name has its inner run of spaces collapsed, giving "Two words".
  write_settings(R"({"UserDictionary": [{"Kind": "VOCABULARY", "Word": "  Kubernetes "},
      {"Kind": "Other", "From": "x", "To": ""}, {"From": " teh ", "To": " the "}],
    "Phrases": [{"Phrase": "sig", "Text": "Best"}],
    "Recipes": [{"Id": "r", "Name": "  Two   words ", "Prompt": " p "}, {"Name": "n", "Prompt": " "}]})");
  auto loaded = load_settings(paths());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->user_dictionary.size(), 2u);
  EXPECT_EQ(loaded->phrases, (std::vector<PhraseEntry>{{"sig", "Best"}}));
  EXPECT_EQ(loaded->recipes, (std::vector<Recipe>{{"r", "Two words", "", "p"}}));
  const std::string rewritten = settings_text();
  EXPECT_NE(rewritten.find(R"("UserDictionary": [],)"), std::string::npos);
  EXPECT_NE(rewritten.find(R"("Recipes": [],)"), std::string::npos);

  // An emptied table stays empty.
  ASSERT_TRUE(save_phrases(db(), std::vector<PhraseEntry>{}));
  // The import must happen once. If a later load still found "sig" in the file and copied it into
  // the empty table, a user could not delete the last phrase.
  EXPECT_TRUE(load_settings(paths())->phrases.empty());
}

TEST_F(SettingsStore, AnInfiniteThresholdIsNeverWrittenBack) {
  // 1e39 is beyond the largest float, about 3.4e38, so it cannot be held as a finite float. The
  // key is in the input to force a rewrite, which gives the test a written threshold to look at.
  write_settings(R"({"VadThreshold": 1e39, "AiPostProcessing": {"ApiKey": "sk"}})");
  auto loaded = load_settings(paths());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->vad_threshold, 0.5f);
  EXPECT_NE(settings_text().find(R"("VadThreshold": 0.5)"), std::string::npos);
  AppSettings settings = *loaded;
  // The same rule is checked from the saving side, with the infinity set in memory. JSON has no
  // notation for infinity, so writing it out would leave a file that no longer parses.
  settings.vad_threshold = std::numeric_limits<float>::infinity();
  ASSERT_TRUE(persist_settings(settings));
  EXPECT_EQ(load_settings(paths())->vad_threshold, 0.5f);
}

TEST_F(SettingsStore, SavingSplitsTheSettingsIntoTheirPlaces) {
  AppSettings settings;
  settings.display_name = " Ada ";
  settings.ai_post_processing.api_key = "  sk-new ";
  settings.user_dictionary = {VocabularyEntry{"Kubernetes", false}};
  settings.phrases = {{"sig", "Best"}};
  settings.recipes = {{"r", "Name", "", "Prompt"}};
  ASSERT_TRUE(persist_settings(settings));

  // The expected file is built from the normalised settings with the three lists emptied, because
  // their rows belong in the database. Comparing the complete text then catches a list or an
  // untrimmed value that slipped into the file.
  StoredAppSettings expected = normalize_settings(settings);
  expected.user_dictionary.clear();
  expected.phrases.clear();
  expected.recipes.clear();
  const std::string file = settings_text();
  EXPECT_EQ(file, serialize_settings_json(expected));
  EXPECT_EQ(file.find("sk-new"), std::string::npos);
  EXPECT_EQ(credentials_->entry(kCredentialService, kAzureKeyAccount), "sk-new");
  // The "secrets" entry appears in this listing because a key was saved; the tests that save
  // without one expect only settings.json and torvel.db.
  EXPECT_EQ(data_folder_entries(),
            (std::vector<std::string>{"secrets", "settings.json", "torvel.db"}));

  auto loaded = load_settings(paths());
  ASSERT_TRUE(loaded);
  // Two differences from the input are expected: the display name comes back trimmed, and the key
  // is blank because a load does not hand it out.
  AppSettings round_trip = settings;
  round_trip.display_name = "Ada";
  round_trip.ai_post_processing.api_key = "";
  EXPECT_EQ(*loaded, round_trip);

  // Re-saving what was loaded reproduces the file; an empty key keeps the stored one.
  ASSERT_TRUE(persist_settings(*loaded));
  EXPECT_EQ(settings_text(), file);
  // The loaded settings had a blank key, so treating blank as "delete" would erase the credential
  // on every ordinary load and save.
  EXPECT_EQ(credentials_->entry(kCredentialService, kAzureKeyAccount), "sk-new");
}

TEST_F(SettingsStore, LeftoversOfAnInterruptedSaveAreCleared) {
  write_settings("{}");
  // Both names sit next to settings.json, where a save has to cope with them. The exact listing
  // below requires them to be gone even though this save itself succeeds.
  folder_.write("Torvel/settings.json.bak", "stale backup");
  folder_.write("Torvel/settings.json.tmp", "stale temporary");
  ASSERT_TRUE(persist_settings(default_app_settings()));
  EXPECT_EQ(data_folder_entries(), (std::vector<std::string>{"settings.json", "torvel.db"}));
  EXPECT_EQ(settings_text(), serialize_settings_json(default_stored_settings()));
}

TEST_F(SettingsStore, ADirectoryInPlaceOfTheFileStopsTheSave) {
  std::filesystem::create_directories(folder_.file("Torvel/settings.json"));
  auto saved = persist_settings(default_app_settings());
  ASSERT_FALSE(saved);
  EXPECT_EQ(
      saved.error().message,
      "Unable to save settings because the target path is a directory: " + paths().settings_path);
}

// The save must be all or nothing across two stores. The name, the dictionary and the phrases all
// change, but only the phrase insert fails, so a partial save would show up in either the file or
// the database.
TEST_F(SettingsStore, AFailedPhraseSaveLeavesEverythingAsItWas) {
  AppSettings before;
  before.display_name = "Before";
  before.user_dictionary = {VocabularyEntry{"old", false}};
  ASSERT_TRUE(persist_settings(before));
  {
    // The trigger is stored in the database file, so it still applies when persist_settings opens
    // its own connection. The block closes this connection before the bytes are captured.
    auto connection = open_user_data_db(db());
    ASSERT_TRUE(
        connection->execute("CREATE TRIGGER refuse_phrases BEFORE INSERT ON phrase_entries "
                            "BEGIN SELECT RAISE(ABORT, 'phrases are refused'); END;"));
  }
  const std::string file_before = settings_text();
  const std::string db_before = db_bytes();

  AppSettings after = before;
  after.display_name = "After";
  after.user_dictionary = {VocabularyEntry{"new", true}};
  after.phrases = {{"sig", "Best"}};
  auto saved = persist_settings(after);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "Unable to save phrase entries: phrases are refused");
  EXPECT_EQ(settings_text(), file_before);
  EXPECT_EQ(db_bytes(), db_before);
  EXPECT_EQ(data_folder_entries(), (std::vector<std::string>{"settings.json", "torvel.db"}));
}

// With no earlier settings.json there is nothing to restore, so undoing the save means deleting
// the file it created.
TEST_F(SettingsStore, AFailedFirstSaveRemovesTheNewFileAgain) {
  {
    // Opening through open_user_data_db creates the tables, which must exist before a trigger can
    // be attached to one.
    auto connection = open_user_data_db(db());
    ASSERT_TRUE(
        connection->execute("CREATE TRIGGER refuse_words BEFORE INSERT ON dictionary_entries "
                            "BEGIN SELECT RAISE(ABORT, 'words are refused'); END;"));
  }
  AppSettings settings;
  settings.user_dictionary = {VocabularyEntry{"w", false}};
  auto saved = persist_settings(settings);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "Unable to save dictionary entries: words are refused");
  EXPECT_FALSE(std::filesystem::exists(folder_.file("Torvel/settings.json")));
}

TEST_F(SettingsStore, ANewerDatabaseStopsLoadAndSaveUntouched) {
  write_settings("{}");
  {
    // A raw connection sets the version without the schema check. 9 is above the supported
    // version, so both directions must refuse, and the save must do so without replacing the "{}"
    // in the file.
    auto raw = sqlite::Connection::open(db(), 1000);
    ASSERT_TRUE(raw->execute("PRAGMA user_version = 9"));
  }
  const std::string db_before = db_bytes();
  EXPECT_FALSE(load_settings(paths()));
  EXPECT_FALSE(persist_settings(default_app_settings()));
  EXPECT_EQ(db_bytes(), db_before);
  EXPECT_EQ(settings_text(), "{}");
}

// A process killed at any instant of a save loop leaves a settings.json that loads.
TEST_F(SettingsStore, KillingASaveLoopNeverLeavesAnUnloadableFile) {
  ASSERT_TRUE(persist_settings(default_app_settings()));
  // The fixed seed repeats the same sequence of delays on each run; where a kill lands within a
  // save still depends on scheduling.
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child stays in this loop until it is killed, so it cannot fall through and carry on with
    // the parent's part of the test.
    if (child == 0) {
      AppSettings settings;
      for (int i = 0;; ++i) {
        // The length cycles from 0 to 3999, so successive files differ in size and a half-written
        // one would not pass for its predecessor.
        settings.display_name = std::string(static_cast<size_t>(i % 4000), 'x');
        settings.phrases = {{"p" + std::to_string(i), "t"}};
        (void)persist_settings(settings);
      }
    }
    // The wait is between 0 and 20 ms, so a kill can land before the first save as well as in the
    // middle of a later one. SIGKILL cannot be caught, which leaves the child no chance to tidy
    // up.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    // Waiting reaps the child and makes sure it has ended before the load, so the load sees what
    // the kill left and not a save still in progress.
    int status = 0;
    ::waitpid(child, &status, 0);
    auto loaded = load_settings(paths());
    ASSERT_TRUE(loaded) << "round " << round << ": " << loaded.error().message;
  }
}

// What a child process reports before it ends with a failure status.
int child_failure(int status, const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return status;
}

// An upper bound for the saver children, so that two processes blocking each other end in a failed
// test and not in a hang.
constexpr auto kChildLimit = std::chrono::seconds(120);

// Two processes saving side by side (one with a 1 MB display name): every save and every load in
// between succeeds, and the file ends as the last save of one of them.
TEST_F(SettingsStore, TwoProcessesSavingSideBySideNeverBreakTheFile) {
  ASSERT_TRUE(persist_settings(default_app_settings()));
  constexpr int kSaves = 150;
  const std::string long_name(1 << 20, 'a');
  // The prefix is captured by value because the inner lambda is run after this call has returned.
  // kSaves needs no capture, being a constant expression.
  const auto saver = [](std::string prefix) {
    return [prefix]() -> int {
      AppSettings settings;
      for (int i = 0; i < kSaves; ++i) {
        settings.display_name = prefix + std::to_string(i);
        if (auto saved = persist_settings(settings); !saved) {
          return child_failure(1, "save: " + saved.error().message);
        }
        // Only success is checked here, not the name: the other process may have saved between
        // this child's save and its load.
        if (auto loaded = load_settings(); !loaded) {
          return child_failure(2, "load: " + loaded.error().message);
        }
      }
      return 0;
    };
  };
  EXPECT_EQ(testing::run_in_child_processes({saver(long_name), saver("short")}, kChildLimit),
            (std::vector<int>{0, 0}));
  auto loaded = load_settings(paths());
  ASSERT_TRUE(loaded) << loaded.error().message;
  const std::string last = std::to_string(kSaves - 1);
  // Either process may finish last, so both final names, ending in 149, are accepted. A mixture of
  // the two is not. The failure text is cut to 40 characters because one name is over a megabyte
  // long.
  EXPECT_TRUE(loaded->display_name == long_name + last || loaded->display_name == "short" + last)
      << loaded->display_name.substr(0, 40);
  EXPECT_EQ(data_folder_entries(), (std::vector<std::string>{"settings.json", "torvel.db"}));
}

// A save that fails and puts the previous file back never undoes another process's newer save.
TEST_F(SettingsStore, AFailedSaveNeverRestoresBytesOlderThanAnotherProcessSave) {
  ASSERT_TRUE(persist_settings(default_app_settings()));
  {
    auto connection = open_user_data_db(db());
    // The WHEN clause limits the refusal to the phrase "refused", so one process fails on each
    // save while the other, sharing the same database, can succeed.
    ASSERT_TRUE(connection->execute(
        "CREATE TRIGGER refuse_phrases BEFORE INSERT ON phrase_entries WHEN NEW.phrase = "
        "'refused' BEGIN SELECT RAISE(ABORT, 'phrases are refused'); END;"));
  }
  constexpr int kSaves = 150;
  const auto failing = []() -> int {
    AppSettings settings;
    settings.display_name = "failing";
    settings.phrases = {{"refused", "never stored"}};
    for (int i = 0; i < kSaves; ++i) {
      auto saved = persist_settings(settings);
      if (saved) return child_failure(1, "a refused save succeeded");
      // The exact message matters: a save that failed for another reason, such as a busy database,
      // would not exercise the restore being tested.
      if (saved.error().message != "Unable to save phrase entries: phrases are refused") {
        return child_failure(2, saved.error().message);
      }
    }
    return 0;
  };
  const auto succeeding = []() -> int {
    AppSettings settings;
    for (int i = 0; i < kSaves; ++i) {
      settings.display_name = "saved-" + std::to_string(i);
      if (auto saved = persist_settings(settings); !saved) {
        return child_failure(3, "save: " + saved.error().message);
      }
      auto loaded = load_settings();
      if (!loaded) return child_failure(4, "load: " + loaded.error().message);
      // Equality can be demanded because the other process never completes a save. If its rollback
      // put back an older copy, saving "saved-7" could be followed by loading "saved-6"; reading
      // "failing" would mean an unfinished save was visible.
      if (loaded->display_name != settings.display_name) {
        return child_failure(5,
                             "saved " + settings.display_name + ", loaded " + loaded->display_name);
      }
    }
    return 0;
  };
  EXPECT_EQ(testing::run_in_child_processes({failing, succeeding}, kChildLimit),
            (std::vector<int>{0, 0}));
  EXPECT_EQ(load_settings(paths())->display_name, "saved-" + std::to_string(kSaves - 1));
}

// Read-modify-write through update_settings loses no change, whichever process makes it.
TEST_F(SettingsStore, UpdatesFromTwoProcessesAreAllKept) {
  AppSettings start;
  start.history_limit = 1000;
  ASSERT_TRUE(persist_settings(start));
  constexpr int kUpdates = 100;
  const auto updater = []() -> int {
    for (int i = 0; i < kUpdates; ++i) {
      // The callback changes settings that update_settings has read. If two processes could read
      // before either wrote, both might turn 1000 into 1001 and one increment would be lost.
      auto updated = update_settings([](AppSettings& settings) -> Result<void> {
        settings.history_limit += 1;
        return {};
      });
      if (!updated) return child_failure(1, updated.error().message);
    }
    return 0;
  };
  EXPECT_EQ(testing::run_in_child_processes({updater, updater}, kChildLimit),
            (std::vector<int>{0, 0}));
  // Two children with 100 increments each take 1000 to 1200. Each lost update would lower the
  // total by one.
  EXPECT_EQ(load_settings(paths())->history_limit, 1000u + 2 * kUpdates);
}

TEST_F(SettingsStore, AFailedUpdateSavesNothing) {
  AppSettings start;
  start.display_name = "kept";
  ASSERT_TRUE(persist_settings(start));
  const std::string before = settings_text();
  // The callback alters its settings before failing, which shows that the error, and not the
  // absence of a change, is what prevents the save.
  auto updated = update_settings([](AppSettings& settings) -> Result<void> {
    settings.display_name = "changed";
    return fail("The model is not installed.");
  });
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message, "The model is not installed.");
  EXPECT_EQ(settings_text(), before);
  auto applied = update_settings([](AppSettings& settings) -> Result<void> {
    settings.transcription_engine = "whisper";
    return {};
  });
  ASSERT_TRUE(applied) << applied.error().message;
  // A later update starts from the stored name, so the change made by the failed callback did not
  // linger in memory either.
  EXPECT_EQ(applied->display_name, "kept");
  EXPECT_EQ(load_settings(paths())->transcription_engine, "whisper");
}

// A scripted save of numbers the window never offers stores them held to their ranges, and the
// caller of update_settings sees what was stored.
TEST_F(SettingsStore, SavedNumbersAreHeldToTheirRanges) {
  auto updated = update_settings([](AppSettings& settings) -> Result<void> {
    // Each value lies outside its range and is expected at the nearest bound: 0 becomes 1, -3
    // becomes 0, 99999 becomes 1500, -1 becomes 0 and 2.0 becomes 1.0. Unlike an infinite
    // threshold, which falls back to 0.5, a finite one is clamped.
    settings.history_limit = 0;
    settings.history_retention_days = -3;
    settings.hangover_ms = 99'999;
    settings.partial_interval_ms = -1;
    settings.vad_threshold = 2.0f;
    return {};
  });
  ASSERT_TRUE(updated) << updated.error().message;
  // The same checks run on the returned value and on a fresh load, so a caller cannot be shown
  // numbers that differ from the stored ones.
  for (const AppSettings& settings : {*updated, *load_settings(paths())}) {
    EXPECT_EQ(settings.history_limit, 1u);
    EXPECT_EQ(settings.history_retention_days, 0);
    EXPECT_EQ(settings.hangover_ms, 1500);
    EXPECT_EQ(settings.partial_interval_ms, 0);
    EXPECT_EQ(settings.vad_threshold, 1.0f);
  }
  AppSettings whole = default_app_settings();
  // This covers the upper bound through persist_settings: 250000 has to appear as 100000 in the
  // file text itself, not merely after loading.
  whole.history_limit = 250'000;
  ASSERT_TRUE(persist_settings(whole));
  EXPECT_NE(settings_text().find("\"HistoryLimit\": 100000"), std::string::npos) << settings_text();
}

TEST_F(SettingsStore, SettingsAndTheirFolderArePrivate) {
  ASSERT_TRUE(persist_settings(default_app_settings()));
  for (const auto& [name, mode] :
       {std::pair{"Torvel", 0700u}, std::pair{"Torvel/settings.json", 0600u},
        std::pair{"Torvel/torvel.db", 0600u}}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder_.file(name).c_str(), &info), 0) << name;
    // The mask drops the file type bits, leaving only the permission bits. The folder keeps its
    // execute bit for the owner because entering a directory requires it.
    EXPECT_EQ(info.st_mode & 0777, mode) << name;
  }
}

}  // namespace
}  // namespace torvel::settings
