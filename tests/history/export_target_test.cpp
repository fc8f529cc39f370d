// Exports and backups never replace Torvel's own files in the data folder, however the path is
// spelled; every other file, inside the data folder or not, can be written.

#include "history/export_target.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "history/backup.h"
#include "history/history_export.h"
#include "history/queries.h"
#include "history/recording.h"
#include "history_test_support.h"
#include "settings/app_settings.h"

namespace torvel::history {
namespace {

namespace fs = std::filesystem;
using testing::make_entry;

// Refusals are checked by their start, because the rest holds a path in the temporary folder.
constexpr std::string_view kRefusalStart = "Cannot export to ";

TEST(ExportTarget, RefusesTorvelsOwnFilesHoweverTheyAreNamed) {
  // The check is handed nothing but a path, so the data folder it guards comes from the
  // environment that this object sets up.
  torvel::testing::TempDataFolder folder;
  const fs::path root = folder.path() / "Torvel";
  for (std::string_view own :
       {"settings.json", "torvel.db", "torvel.db-wal", "history.db", "history.db-journal",
        "history.jsonl", "installation-id", "muted-audio-streams.json", "models/ggml-base.en.bin",
        "llm/model.gguf", "logs/torvel.log", "secrets/azure-openai-api-key"}) {
    // The files really exist, so links and dotted paths have something to resolve to.
    folder.write(fs::path("Torvel") / own, "original");
  }
  fs::create_directories(folder.path() / "elsewhere");
  // A harmless name that leads to the database: judging by the name alone would let the export
  // through.
  fs::create_symlink(root / "history.db", folder.path() / "elsewhere/link-to-history.json");
  fs::create_symlink(root, folder.path() / "data-link");

  struct Case {
    fs::path path;
    bool refused;
  };
  // models is guarded as a folder, so even a file not there yet is refused. Directly in the data
  // folder whole names count: history.db is refused while my-settings.json is free, and
  // exports/history.db is free as well. The exports folder is not created here, so a .. after a
  // missing folder must still be resolved.
  const Case cases[] = {
      {root / "history.db", true},
      {root / "torvel.db", true},
      {root / "torvel.db-wal", true},
      {root / "history.db-journal", true},
      {root / "settings.json", true},
      {root / "history.jsonl", true},
      {root / "installation-id", true},
      {root / "muted-audio-streams.json", true},
      {root / "models/ggml-base.en.bin", true},
      {root / "models/new-file.json", true},
      {root / "llm/model.gguf", true},
      {root / "logs/torvel.log", true},
      {root / "secrets/azure-openai-api-key", true},
      // Spelled with "..", through a linked data folder, through a link to the database.
      {root / "exports/../history.db", true},
      {root / "logs/../settings.json", true},
      {folder.path() / "data-link/torvel.db", true},
      {folder.path() / "elsewhere/link-to-history.json", true},
      {root, true},
      // Files that are not Torvel's own.
      {root / "exports/history.json", false},
      {root / "backup.json", false},
      {root / "my-settings.json", false},
      {root / "exports/history.db", false},
      {folder.path() / "elsewhere/history.db", false},
      {folder.path() / "settings.json", false},
  };
  for (const auto& c : cases) {
    // Spaces around the path must be trimmed here because the export trims them too; otherwise a
    // padded path could pass the check and still be written to a guarded file.
    auto refusal = refuse_own_file_as_export_target("  " + c.path.string() + " ");
    EXPECT_EQ(refusal.has_value(), c.refused) << c.path;
    if (refusal) {
      EXPECT_EQ(refusal->rfind(kRefusalStart, 0), 0u) << *refusal;
      // The message names the path as the caller spelled it, even where a link or .. leads
      // elsewhere.
      EXPECT_NE(refusal->find(c.path.string()), std::string::npos) << *refusal;
    }
  }
  // Nothing was written while asking.
  EXPECT_EQ(folder.read("Torvel/history.db"), "original");
}

TEST(ExportTarget, HistoryAndBackupExportsOntoTheDatabaseLeaveTheHistoryWhole) {
  torvel::testing::TempDataFolder folder;
  const fs::path db = folder.file("Torvel/history.db");
  fs::create_directories(db.parent_path());
  const HistoryStore store = history_store_for_path(db);
  ASSERT_TRUE(record_history_entry(store, make_entry("", "unix-ms:1700000000000", "kept text"))
                  .has_value());

  // This entry is not in the store, so an overwritten file could not pass for the old one.
  auto exported = export_history(db.string(), "json", {make_entry("x", "unix-ms:1", "new")});
  ASSERT_FALSE(exported.has_value());
  EXPECT_EQ(exported.error().message.rfind(kRefusalStart, 0), 0u) << exported.error().message;

  // The same database, spelled through a logs folder that does not exist here.
  auto backup = export_backup(db.parent_path().string() + "/logs/../history.db", true,
                              settings::default_app_settings(), store);
  ASSERT_FALSE(backup.has_value());
  EXPECT_EQ(backup.error().message.rfind(kRefusalStart, 0), 0u) << backup.error().message;

  // Reading through the store shows that the file is still a working database with its one entry,
  // which the error alone would not prove.
  auto entries = query_history(store, kNoHistoryLimit, std::nullopt, std::nullopt);
  ASSERT_TRUE(entries.has_value()) << entries.error().message;
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().text, "kept text");

  // A file of the user's own in the data folder is still written.
  auto beside = export_backup((db.parent_path() / "torvel-backup.json").string(), false,
                              settings::default_app_settings(), store);
  EXPECT_TRUE(beside.has_value()) << beside.error().message;
}

}  // namespace
}  // namespace torvel::history
