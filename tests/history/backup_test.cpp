/*
 * Checks that settings and history can be written to a backup document, read back and restored,
 * and that a restore which fails partway puts the earlier state back. Most tests build a document
 * with serialize_backup, save it in a temporary folder and hand its path to restore_backup
 * together with a set of hooks. The hooks come from a fake runtime that logs each changing step
 * and can refuse it, so the order of steps and of their rollback can be compared as a list. What
 * reached the database is read back with plain SQL. The last test uses the real settings store in
 * place of the fake one.
 */
#include "history/backup.h"

#include <gtest/gtest.h>

#include "history/queries.h"
#include "history/recording.h"
#include "history_test_support.h"
#include "settings/settings_store.h"
#include "settings/wire/wire_tables.h"

namespace torvel::history {
namespace {

using settings::AppSettings;
using testing::make_entry;
using testing::scalar;
using testing::StoreFixture;

// The running program as tests see it: settings kept in memory, every step recorded, any step
// made to fail on demand.
struct FakeRuntime {
  // What current_settings returns and a successful persist replaces. It starts with the defaults,
  // whose display name is empty, so an empty name after a failed restore means that the old
  // settings are back.
  AppSettings saved = settings::default_app_settings();
  // Each changing hook adds its line before it checks its failure flag, so refused attempts are
  // listed as well. Reading the current settings leaves no line.
  std::vector<std::string> calls;
  // Refuses only switching on. Switching off still works, which lets a rollback go through.
  bool fail_autostart_on = false;
  bool fail_hotkey = false;
  bool fail_persist = false;
  bool fail_runtime = false;
  // Stays empty until the runtime step succeeds, so it tells whether new settings ever reached the
  // running program.
  std::optional<AppSettings> applied;

  // The lambdas capture this, so the FakeRuntime must outlive the hooks and stay where it is. The
  // flags are read at call time and may be set after the hooks were made.
  RuntimeHooks hooks() {
    RuntimeHooks h;
    h.current_settings = [this]() -> Result<AppSettings> { return saved; };
    h.persist_settings = [this](const AppSettings& s) -> Result<void> {
      calls.push_back("persist " + s.display_name);
      // Returns before saved is assigned: a failed save leaves the earlier settings in force.
      if (fail_persist) return fail("Unable to save settings: disk full");
      saved = s;
      return {};
    };
    h.apply_launch_at_startup = [this](bool on) -> Result<void> {
      calls.push_back(on ? "autostart on" : "autostart off");
      if (on && fail_autostart_on) return fail("Failed to enable launch at startup: denied");
      return {};
    };
    h.register_recipe_picker_hotkey = [this](const settings::RecipePickerHotkey& key,
                                             bool enabled) -> Result<void> {
      calls.push_back("hotkey " + std::to_string(key.virtual_key) + (enabled ? " on" : " off"));
      // Only key 90, the one in backup_settings, is refused. Registering the previous shortcut
      // again during a rollback therefore succeeds.
      if (fail_hotkey && key.virtual_key == 90)
        return fail("Failed to register recipe picker hotkey: taken");
      return {};
    };
    h.apply_settings_to_runtime = [this](const AppSettings& s) -> Result<void> {
      calls.push_back("runtime " + s.display_name);
      if (fail_runtime) return fail("snapshot failed");
      applied = s;
      return {};
    };
    return h;
  }
};

// Settings that differ from the defaults in the fields the tests look at. The API key is filled in
// so that a test can show that it never gets into the document.
AppSettings backup_settings() {
  AppSettings s = settings::default_app_settings();
  s.display_name = "Restored";
  s.launch_at_startup = true;
  s.recipe_picker_hotkey.virtual_key = 90;
  s.history_limit = 250;
  s.ai_post_processing.api_key = "secret-key";
  s.phrases.push_back({"sig", "Best regards"});
  return s;
}

// Joins the statistics into one string, such as "1|2|unix-ms:500" for one dictation of two words.
// Without ifnull, a missing date would turn the whole concatenation into NULL.
std::string totals(const StoreFixture& f) {
  return scalar(
      f.store.database_path,
      "SELECT total_dictations || '|' || total_words || '|' || ifnull(last_dictated_at, 'NULL') "
      "FROM history_stats_totals");
}

// Lists the ids from newest to oldest, such as "new,old,local". The inner query fixes the order
// before the ids are joined, and ifnull turns the NULL that group_concat gives for an empty table
// into an empty string.
std::string entry_ids(const StoreFixture& f) {
  return scalar(f.store.database_path,
                "SELECT ifnull(group_concat(id, ','), '') FROM (SELECT id FROM history_entries "
                "ORDER BY sort_key DESC)");
}

// Each test starts with one recorded entry, "local", which has two words. The statistics are
// therefore "1|2|unix-ms:500" before any restore.
class BackupRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(record_history_entry(f.store, make_entry("local", "unix-ms:500", "local words"))
                    .has_value());
  }
  // Writes the document to the same file name each time, so a later call within a test replaces
  // the earlier backup. A history of nullopt is written as null, which differs from an empty list.
  std::string write_backup(const std::optional<std::vector<HistoryEntry>>& history) {
    std::string path = f.folder.file("backup.json").string();
    f.folder.write("backup.json", serialize_backup(backup_settings(), history));
    return path;
  }
  StoreFixture f;
  FakeRuntime runtime;
};

TEST(BackupDocument, WritesPrettyDocumentWithoutTheKey) {
  std::string text = serialize_backup(backup_settings(), std::nullopt);
  // rfind with position 0 can match only at the very start, so this pins the order of the first
  // keys and the two-space indentation.
  EXPECT_EQ(
      text.rfind("{\n  \"version\": 1,\n  \"settings\": {\n    \"displayName\": \"Restored\",", 0),
      0u)
      << text;
  // The key field is kept but emptied, and the secret itself must not turn up anywhere in the
  // text.
  EXPECT_NE(text.find("\"apiKey\": \"\""), std::string::npos);
  EXPECT_EQ(text.find("secret-key"), std::string::npos);
  // The expected ending is exactly 20 characters long, so this also shows that no newline follows
  // the last brace.
  EXPECT_EQ(text.substr(text.size() - 20), "\n  \"history\": null\n}");
  std::string with_history = serialize_backup(
      backup_settings(), std::vector<HistoryEntry>{make_entry("h1", "unix-ms:1", "x")});
  EXPECT_NE(with_history.find("  \"history\": [\n    {\n      \"id\": \"h1\",\n"),
            std::string::npos);
  EXPECT_EQ(with_history.substr(with_history.size() - 6), "\n  ]\n}");

  auto parsed = parse_backup(with_history);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_EQ(parsed->version, 1u);
  EXPECT_EQ(parsed->settings.display_name, "Restored");
  EXPECT_EQ(parsed->settings.ai_post_processing.api_key, "");
  ASSERT_TRUE(parsed->history.has_value());
  EXPECT_EQ(parsed->history->front().id, "h1");
}

TEST(BackupDocument, ReaderRules) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  // An object may leave out the history and may carry unknown keys. The array form gives version,
  // settings and history by position and needs all three. Columns count from 1: in {"version": 1}
  // the missing field is noticed at the closing brace, the 14th character, while a repeated key is
  // reported where its second name ends, at column 24.
  const Case cases[] = {
      {R"({"settings": {}, "version": 1})", nullptr},
      {R"({"version": 1, "settings": {}, "history": null, "extra": [1, 2]})", nullptr},
      {"{\"version\": 1, \"settings\": {}}\n \t\r\n", nullptr},
      {R"([1, {}, null])", nullptr},
      {R"({"version": 1})", "missing field `settings` at line 1 column 14"},
      {R"({"version": 1, "version": 1, "settings": {}})",
       "duplicate field `version` at line 1 column 24"},
      {R"({"version": "1", "settings": {}})",
       "invalid type: string \"1\", expected u32 at line 1 column 15"},
      {R"({"version": -1, "settings": {}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {R"({"version": 1, "settings": {}} x)", "trailing characters at line 1 column 32"},
      {R"({"version": 1, "settings": 5})",
       "invalid type: integer `5`, expected struct AppSettings at line 1 column 28"},
      {R"({"version": 1, "settings": {}, "history": {}})",
       "invalid type: map, expected a sequence at line 1 column 42"},
      {R"([1, {}])",
       "invalid length 2, expected struct TorvelBackup with 3 elements at line 1 column 7"},
      {R"([1, {}, null, 4])", "trailing characters at line 1 column 15"},
      {R"("backup")",
       "invalid type: string \"backup\", expected struct TorvelBackup at line 1 column 8"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_backup(c.text);
    if (c.error == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so error() is not touched
      // for a document that was accepted.
      EXPECT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error().message, c.error) << c.text;
    }
  }
  // A key in the file reaches the settings save, which keeps it in the secret store.
  auto keyed = parse_backup(R"({"version": 1, "settings": {"aiPostProcessing": {"apiKey": "k"}}})");
  ASSERT_TRUE(keyed.has_value()) << keyed.error().message;
  EXPECT_EQ(keyed->settings.ai_post_processing.api_key, "k");
  // Leaving out the history reads the same as an explicit null: the optional stays empty and a
  // restore has no entries to put in place.
  auto defaults = parse_backup(R"({"version": 1, "settings": {"displayName": "x"}})");
  ASSERT_TRUE(defaults.has_value());
  EXPECT_FALSE(defaults->history.has_value());
  EXPECT_EQ(defaults->settings.display_name, "x");
  // A missing key takes the wire form's default.
  EXPECT_EQ(defaults->settings.history_limit, settings::wire::absent_key_defaults().history_limit);
  // A float beyond the f32 range takes the setting's default instead of an infinity that the
  // settings file could not hold.
  auto huge = parse_backup(
      R"({"version": 1, "settings": {"vadThreshold": 1e39, "aiPostProcessing": {"temperature": 1e39}}})");
  // The largest f32 is about 3.4e38, so 1e39 does not fit. Neither the top-level number nor the
  // nested one makes the document invalid.
  ASSERT_TRUE(huge.has_value()) << huge.error().message;
  EXPECT_EQ(huge->settings.vad_threshold, settings::kDefaultVadThreshold);
  EXPECT_EQ(huge->settings.ai_post_processing.temperature, settings::kDefaultCleanupTemperature);
}

TEST_F(BackupRestore, RestoresSettingsAndHistoryInOrder) {
  // Of these five, "blank" is dropped for having no words and the two "old" entries become one.
  // The statistics go from 1 dictation and 2 words to 3 and 7: "new" adds 3 words and "old" adds
  // 2. The changed text of "local" has three words, but its first count of 2 stays.
  std::vector<HistoryEntry> history = {
      make_entry("new", "unix-ms:3000", "three words here"),
      make_entry("local", "unix-ms:500", "local words changed"),  // restored over an existing id
      make_entry("blank", "unix-ms:2500", "   "),
      make_entry("old", "unix-ms:1000", "one"),
      make_entry("old", "unix-ms:1000", "one again"),  // the later one stays, counted once
  };
  // The spaces around the path must be trimmed before the file is opened.
  auto restored =
      restore_backup("  " + write_backup(history) + "  ", true, f.store, runtime.hooks());
  ASSERT_TRUE(restored.has_value()) << restored.error().message;
  EXPECT_EQ(entry_ids(f), "new,old,local");
  EXPECT_EQ(scalar(f.store.database_path, "SELECT text FROM history_entries WHERE id = 'old'"),
            "one again");
  // "local" was counted when it was recorded; "new" and "old" are counted once each now, oldest
  // first, so the last dictation time is the newest one's.
  EXPECT_EQ(totals(f), "3|7|unix-ms:3000");  // "old" counts with the values that stay
  // The settings are saved first, then autostart and the shortcut follow, and the running program
  // is told last, when nothing else can fail any more.
  EXPECT_EQ(runtime.calls, (std::vector<std::string>{"persist Restored", "autostart on",
                                                     "hotkey 90 on", "runtime Restored"}));
  ASSERT_TRUE(runtime.applied.has_value());
  EXPECT_EQ(runtime.applied->history_limit, 250u);
}

TEST_F(BackupRestore, HistoryOnlyWhenAskedAndCarried) {
  struct Case {
    std::optional<std::vector<HistoryEntry>> history;
    bool restore_history;
    const char* ids;
  };
  // The cases share one store and run in this order. The first two leave "local" alone, because
  // the document has no history or because none was asked for. An empty list that was asked for
  // does replace the history and removes "local", so it has to come last.
  const Case cases[] = {
      {std::nullopt, true, "local"},
      {std::vector<HistoryEntry>{make_entry("b", "unix-ms:9", "b")}, false, "local"},
      {std::vector<HistoryEntry>{}, true, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(restore_backup(write_backup(c.history), c.restore_history, f.store, runtime.hooks())
                    .has_value());
    EXPECT_EQ(entry_ids(f), c.ids);
    // Statistics count what was once dictated, so they keep their values even when the last case
    // empties the history.
    EXPECT_EQ(totals(f), "1|2|unix-ms:500");
    // The settings are restored in every case, whatever happens to the history.
    EXPECT_EQ(runtime.saved.display_name, "Restored");
  }
}

TEST_F(BackupRestore, EarlyFailuresChangeNothing) {
  f.folder.write("v2.json", R"({"version": 2, "settings": {}})");
  f.folder.write("broken.json", R"({"version": 1})");
  struct Case {
    std::string path;
    std::string error;
  };
  // A path of blanks gives the same message as a missing file. The version 2 document is well
  // formed and is refused for its number, while the broken one is refused by the parser, whose
  // message follows the prefix.
  const Case cases[] = {
      {"   ", "Unable to read backup: No such file or directory (os error 2)"},
      {f.folder.file("missing.json").string(),
       "Unable to read backup: No such file or directory (os error 2)"},
      {f.folder.file("v2.json").string(), "Unsupported Torvel backup version 2."},
      {f.folder.file("broken.json").string(),
       "Invalid Torvel backup: missing field `settings` at line 1 column 14"},
  };
  for (const auto& c : cases) {
    auto restored = restore_backup(c.path, true, f.store, runtime.hooks());
    ASSERT_FALSE(restored.has_value()) << c.path;
    EXPECT_EQ(restored.error().message, c.error);
  }
  // An empty list means that the restore gave up before its first changing step, so there was
  // nothing to roll back.
  EXPECT_TRUE(runtime.calls.empty());
  EXPECT_EQ(entry_ids(f), "local");
}

TEST_F(BackupRestore, LaterFailuresRollEverythingBack) {
  struct Case {
    const char* name;
    bool persist, autostart, hotkey, runtime_step;
    const char* error;
    const char* saved_name;  // the settings in force afterwards
    const char* ids;
  };
  // One step is made to fail in each case. An empty saved name stands for the default settings
  // being back, and "local" for the old history being back.
  const Case cases[] = {
      {"save", true, false, false, false, "Unable to save settings: disk full", "", "local"},
      {"autostart", false, true, false, false, "Failed to enable launch at startup: denied", "",
       "local"},
      {"hotkey", false, false, true, false, "Failed to register recipe picker hotkey: taken", "",
       "local"},
      // The snapshot fails after everything was committed: the restore stands, the program is
      // told at its next refresh.
      {"runtime", false, false, false, true, "snapshot failed", "Restored", "new"},
  };
  for (const auto& c : cases) {
    // Every case gets its own store and runtime, so neither entries nor logged calls carry over
    // from the case before.
    StoreFixture store;
    ASSERT_TRUE(record_history_entry(store.store, make_entry("local", "unix-ms:500", "local words"))
                    .has_value());
    FakeRuntime fake;
    fake.fail_persist = c.persist;
    fake.fail_autostart_on = c.autostart;
    fake.fail_hotkey = c.hotkey;
    fake.fail_runtime = c.runtime_step;
    const std::string path = store.folder.file("b.json").string();
    store.folder.write(
        "b.json", serialize_backup(backup_settings(),
                                   std::vector<HistoryEntry>{make_entry("new", "unix-ms:9", "n")}));
    auto restored = restore_backup(path, true, store.store, fake.hooks());
    ASSERT_FALSE(restored.has_value()) << c.name;
    EXPECT_EQ(restored.error().message, c.error) << c.name;
    EXPECT_EQ(fake.saved.display_name, c.saved_name) << c.name;
    EXPECT_EQ(entry_ids(store), c.ids) << c.name;
    // This holds for the "runtime" case too, because the fake returns its error before it assigns
    // applied.
    EXPECT_EQ(fake.applied.has_value(), false) << c.name;
  }
}

TEST_F(BackupRestore, HotkeyFailurePutsThePreviousShortcutAndAutostartBack) {
  runtime.fail_hotkey = true;
  ASSERT_FALSE(
      restore_backup(write_backup(std::nullopt), true, f.store, runtime.hooks()).has_value());
  // The first three calls are the attempt, the last three its rollback in the same order. The
  // saved name is empty again, autostart goes back to off, and 82 is the key of the shortcut in
  // force before.
  EXPECT_EQ(runtime.calls,
            (std::vector<std::string>{"persist Restored", "autostart on", "hotkey 90 on",
                                      "persist ", "autostart off", "hotkey 82 on"}));
}

TEST_F(BackupRestore, AutostartRollbackFailureIsReported) {
  runtime.fail_autostart_on = true;
  RuntimeHooks hooks = runtime.hooks();
  int saves = 0;
  hooks.persist_settings = [&saves](const AppSettings&) -> Result<void> {
    // The first save stores the restored settings and succeeds. The second is the rollback after
    // the autostart error, so failing it there leaves the restore unable to undo itself.
    if (++saves == 2) return fail("read-only folder");
    return {};
  };
  auto restored = restore_backup(write_backup(std::nullopt), true, f.store, hooks);
  ASSERT_FALSE(restored.has_value());
  // The message has to carry both errors, the one that stopped the restore first and then the one
  // that stopped the rollback.
  EXPECT_EQ(restored.error().message,
            "Failed to enable launch at startup: denied Rollback failed after autostart error: "
            "read-only folder");
}

TEST(BackupExport, ExportsNewestFirstAndPathRules) {
  StoreFixture f;
  for (const auto& entry :
       {make_entry("a", "unix-ms:1", "first"), make_entry("b", "unix-ms:2", "second"),
        make_entry("c", "unix-ms:3", "third")}) {
    ASSERT_TRUE(record_history_entry(f.store, entry).has_value());
  }
  AppSettings current = backup_settings();
  ASSERT_TRUE(export_backup(" " + f.folder.file("with.json").string() + " ", true, current, f.store)
                  .has_value());
  auto parsed = parse_backup(f.folder.read("with.json"));
  ASSERT_TRUE(parsed.has_value());
  // Entries were recorded as a, b, c and are exported newest first, so "c" leads the list.
  ASSERT_EQ(parsed->history->size(), 3u);
  EXPECT_EQ(parsed->history->front().id, "c");
  EXPECT_EQ(parsed->history->back().id, "a");
  ASSERT_TRUE(
      export_backup(f.folder.file("without.json").string(), false, current, f.store).has_value());
  EXPECT_FALSE(parse_backup(f.folder.read("without.json"))->history.has_value());
  auto blank = export_backup("  ", true, current, f.store);
  ASSERT_FALSE(blank.has_value());
  // Export names the missing path itself, whereas restore reports a blank path as a file that was
  // not found.
  EXPECT_EQ(blank.error().message, "Export path is required.");

  // Restoring that file into an empty data folder counts them oldest first.
  StoreFixture empty;
  FakeRuntime runtime;
  ASSERT_TRUE(
      restore_backup(f.folder.file("with.json").string(), true, empty.store, runtime.hooks())
          .has_value());
  // Three entries of one word each give 3 and 3. Counting has to run against the order of the file
  // for the newest time to end up as the last dictation.
  EXPECT_EQ(totals(empty), "3|3|unix-ms:3");
  EXPECT_EQ(entry_ids(empty), "c,b,a");
}

// The real settings store: export, then restore into a fresh data folder, gives the same settings
// (without the key), the same history and the same statistics.
TEST(BackupRoundTrip, EmptyDataFolderGetsTheSameSettingsHistoryAndStatistics) {
  // Held for the whole test, so that anything worked out from local time comes from the same zone
  // before and after the restore.
  testing::ScopedTimeZone zone("UTC0");
  // These carry the values out of the inner block. The source store is destroyed at its end,
  // before the target store is made.
  std::string backup_text;
  AppSettings original;
  std::vector<HistoryEntry> history;
  HistoryStats stats;
  {
    StoreFixture source;
    original = backup_settings();
    // A backup never carries the key, so leaving it set would make the final comparison fail.
    original.ai_post_processing.api_key = "";
    original.user_dictionary.push_back(
        settings::UserDictionaryEntry{settings::VocabularyEntry{"Torvel", false}});
    ASSERT_TRUE(settings::persist_settings(original).has_value());
    // Fills the optional fields and uses a calendar timestamp next to the unix-ms one, so both
    // time forms and the extra columns have to survive the round trip.
    HistoryEntry rich = make_entry("r", "2024-03-01T10:00:00Z", "rich entry text", "firefox");
    rich.window_title = "Title";
    rich.duration_ms = 1234.5;
    rich.raw_text = "rich entry txt";
    for (const auto& entry : {make_entry("a", "unix-ms:1700000000000", "alpha beta"), rich}) {
      ASSERT_TRUE(record_history_entry(source.store, entry).has_value());
    }
    // Exports the settings as read back from the store, not the struct built above, so the stored
    // form is part of the round trip.
    auto loaded = settings::load_settings();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    ASSERT_TRUE(export_backup(source.folder.file("b.json").string(), true, *loaded, source.store)
                    .has_value());
    backup_text = source.folder.read("b.json");
    history = *query_history(source.store, kNoHistoryLimit, std::nullopt, std::nullopt);
    stats = *query_history_stats(source.store);
  }
  StoreFixture target;
  target.folder.write("b.json", backup_text);
  // Loading and saving go to the real settings store. The other hooks report success without doing
  // anything, so the test leaves autostart and shortcuts on the machine alone.
  RuntimeHooks hooks;
  hooks.current_settings = [] { return settings::load_settings(); };
  hooks.persist_settings = [](const AppSettings& s) { return settings::persist_settings(s); };
  hooks.apply_launch_at_startup = [](bool) -> Result<void> { return {}; };
  hooks.register_recipe_picker_hotkey = [](const settings::RecipePickerHotkey&,
                                           bool) -> Result<void> { return {}; };
  hooks.apply_settings_to_runtime = [](const AppSettings&) -> Result<void> { return {}; };
  auto restored = restore_backup(target.folder.file("b.json").string(), true, target.store, hooks);
  ASSERT_TRUE(restored.has_value()) << restored.error().message;
  auto loaded = settings::load_settings();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, original);
  EXPECT_EQ(*query_history(target.store, kNoHistoryLimit, std::nullopt, std::nullopt), history);
  EXPECT_EQ(*query_history_stats(target.store), stats);
}

}  // namespace
}  // namespace torvel::history
