// Text with a NUL, by every way into the store: it is stored with U+FFFD in the NUL's place, so the
// search index holds all of it and what follows the NUL is found.

#include <gtest/gtest.h>

#include <functional>

#include "core/sqlite_migrations.h"
#include "history/backup.h"
#include "history/commands.h"
#include "history/migrations.h"
#include "history/recording.h"
#include "history/store.h"
#include "history_test_support.h"
#include "settings/settings_store.h"

namespace torvel::history {
namespace {

using testing::make_entry;
using testing::scalar;
using testing::StoreFixture;

// Built from three parts because a std::string made from the literal "abc\0def" would stop at the
// NUL. This one is 7 bytes long.
const std::string kNulText = std::string("abc") + '\0' + "def";
const std::string kNulProcess = std::string("my") + '\0' + "app";
// EF BF BD is U+FFFD in UTF-8. The literal is split because the hex escape would otherwise take
// the d, e and f after it as further digits; the a of app below needs the same.
const std::string kHealedText =
    "abc\xEF\xBF\xBD"
    "def";
const std::string kHealedProcess =
    "my\xEF\xBF\xBD"
    "app";

// Gives the ids in the order of the search, joined with commas. A failed search gives a text
// starting with error, so it cannot pass for a search that found nothing.
std::string found_ids(const HistoryStore& store, const std::string& query) {
  auto found = search_history(store, query, std::nullopt, std::nullopt);
  if (!found) return "error: " + found.error().message;
  std::string ids;
  for (const auto& entry : *found)
    ids += (ids.empty() ? "" : ",") + entry.id;
  return ids;
}

// These hooks for restore_backup report success and change nothing, so the settings side cannot
// make the restore fail and the history side is what is tested.
RuntimeHooks accepting_hooks() {
  RuntimeHooks hooks;
  hooks.current_settings = []() -> Result<settings::AppSettings> {
    return settings::default_app_settings();
  };
  hooks.persist_settings = [](const settings::AppSettings&) -> Result<void> { return {}; };
  hooks.apply_launch_at_startup = [](bool) -> Result<void> { return {}; };
  hooks.register_recipe_picker_hotkey = [](const settings::RecipePickerHotkey&,
                                           bool) -> Result<void> { return {}; };
  hooks.apply_settings_to_runtime = [](const settings::AppSettings&) -> Result<void> { return {}; };
  return hooks;
}

TEST(NulText, EveryWayInStoresItWithoutTheNulAndSearchFindsWhatFollows) {
  struct Case {
    const char* name;
    std::function<Result<void>(StoreFixture&)> write;
  };
  // Every case stores one entry under the id e, so the same checks serve for all of them.
  const Case cases[] = {
      {"recorded",
       [](StoreFixture& f) {
         return record_history_entry(f.store,
                                     make_entry("e", "unix-ms:1000", kNulText, kNulProcess));
       }},
      {"restored from a backup",
       [](StoreFixture& f) -> Result<void> {
         f.folder.write("backup.json",
                        serialize_backup(settings::default_app_settings(),
                                         std::vector<HistoryEntry>{make_entry(
                                             "e", "unix-ms:1000", kNulText, kNulProcess)}));
         return restore_backup(f.folder.file("backup.json").string(), true, f.store,
                               accepting_hooks());
       }},
      {"imported from the old history file",
       [](StoreFixture& f) -> Result<void> {
         f.folder.write("history.jsonl",
                        R"({"Id": "e", "TimestampUtc": "unix-ms:1000", "ProcessName": )"
                        R"("my\u0000app", "Text": "abc\u0000def", "DurationMs": 100})");
         auto opened = open_history_store(f.store);
         if (!opened) return fail(opened.error());
         return {};
       }},
      {"corrected",
       [](StoreFixture& f) -> Result<void> {
         // The process name gets its NUL when the entry is recorded, the text only through the
         // correction, so both writes are tried in one case.
         auto recorded = record_history_entry(
             f.store, make_entry("e", "unix-ms:1000", "first words", kNulProcess));
         if (!recorded) return recorded;
         return correct_history_entry(f.store, "e", kNulText);
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    StoreFixture f;
    auto written = test.write(f);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(found_ids(f.store, "def"), "e");
    EXPECT_EQ(found_ids(f.store, "app"), "e");
    // scalar reads up to the first NUL, so a stored NUL would show here as abc alone.
    EXPECT_EQ(scalar(f.store.database_path, "SELECT text FROM history_entries WHERE id = 'e'"),
              kHealedText);
    EXPECT_EQ(
        scalar(f.store.database_path, "SELECT process_name FROM history_entries WHERE id = 'e'"),
        kHealedProcess);
  }
}

// Rows a store took in before: the first open heals those holding a NUL, index and all, and
// leaves the others as they are.
TEST(NulText, RowsStoredWithANulAreHealedWhenTheStoreOpens) {
  StoreFixture f;
  {
    auto raw = testing::raw_connection(f.store.database_path);
    // The schema is built without open_history_store, so the rows below go in unhealed and the
    // path still counts as unopened in this process.
    ASSERT_TRUE(sqlite::apply_migrations(raw, history_store_migrations()));
    // The values are bound, since SQL text cannot carry a NUL inside a quoted string.
    auto insert = raw.prepare(
        "INSERT INTO history_entries (id, timestamp_utc, sort_key, process_name, window_title, "
        "text) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->bind_all(
        std::string("e"), std::string("unix-ms:1000"), std::string("00000000000000001000"),
        kNulProcess, std::optional<std::string>(std::string("title") + '\0' + "x"), kNulText));
    ASSERT_TRUE(insert->run());
    ASSERT_TRUE(raw.execute(
        "INSERT INTO history_entries (id, timestamp_utc, sort_key, process_name, text) VALUES "
        "('plain', 'unix-ms:2000', '00000000000000002000', 'notepad', 'plain def words')"));
  }
  // The first search opens the store and so brings about the healing. Both rows hold def, and
  // plain is newer, 2000 against 1000.
  EXPECT_EQ(found_ids(f.store, "def"), "plain,e");
  EXPECT_EQ(found_ids(f.store, "app"), "e");
  EXPECT_EQ(scalar(f.store.database_path,
                   "SELECT text || '|' || process_name || '|' || window_title FROM "
                   "history_entries WHERE id = 'e'"),
            kHealedText + "|" + kHealedProcess + "|title\xEF\xBF\xBDx");
  EXPECT_EQ(scalar(f.store.database_path, "SELECT text FROM history_entries WHERE id = 'plain'"),
            "plain def words");
}

}  // namespace
}  // namespace torvel::history
