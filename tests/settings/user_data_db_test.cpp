/*
 * Checks how the settings database is created, migrated, refused and kept private, and how entry
 * keys and row ids are derived from text. The database tests shape a real file in a scratch
 * folder, often through a raw sqlite connection, and then open it through open_user_data_db or a
 * repository function. The stored user_version steers the result: lower versions are brought up to
 * 3, higher ones are refused. The key tests at the end need no file.
 */
#include "settings/user_data_db.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "core/sqlite.h"
#include "scratch_folder.h"
#include "settings/user_data_repository.h"

namespace torvel::settings {
namespace {

using testing::ScratchFolder;

// Binary mode keeps the bytes unaltered, so two results can be compared for an exact match.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names come back as "type:name", with sqlite's internal objects left out. The fixed order puts
// indexes before tables, so the result can be compared with a literal list.
std::vector<std::string> schema_objects(sqlite::Connection& db) {
  auto statement = db.prepare(
      "SELECT type || ':' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
      "ORDER BY type, name");
  std::vector<std::string> names;
  while (*statement->step())
    names.push_back(*statement->text_column(0));
  return names;
}

TEST(UserDataDb, ANewFolderGetsTheCurrentSchema) {
  ScratchFolder scratch;
  // Neither "missing" nor the folder below it exists yet, so opening has to create the whole path.
  const auto db_path = user_data_db_path(scratch.path() / "missing" / "Torvel");
  auto db = open_user_data_db(db_path);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(*db->user_version(), 3);
  EXPECT_EQ(schema_objects(*db),
            (std::vector<std::string>{
                "index:idx_dictionary_replacement_unique", "index:idx_dictionary_usage",
                "index:idx_dictionary_vocabulary_unique", "index:idx_phrase_entries_phrase_unique",
                "index:idx_phrase_entries_usage", "index:idx_recipes_name_unique",
                "index:idx_recipes_sort", "table:dictionary_entries", "table:phrase_entries",
                "table:recipes"}));
}

TEST(UserDataDb, OlderFilesAreBroughtUpToDateKeepingTheirRows) {
  ScratchFolder scratch;
  const auto db_path = scratch.path() / "torvel.db";
  {
    // A raw connection runs no migration, so the file stays at version 1 until
    // load_dictionary_entries opens it.
    auto raw = sqlite::Connection::open(db_path, 1000);
    ASSERT_TRUE(raw);
    // A version-1 file holding one dictionary row, built by hand.
    ASSERT_TRUE(raw->execute(
        "CREATE TABLE dictionary_entries (id TEXT PRIMARY KEY NOT NULL, type TEXT NOT NULL, "
        "from_text TEXT, to_text TEXT, word TEXT, ai_learned INTEGER NOT NULL DEFAULT 0, "
        "usage_count INTEGER NOT NULL DEFAULT 1, created_at INTEGER NOT NULL, "
        "updated_at INTEGER NOT NULL);"
        "INSERT INTO dictionary_entries VALUES ('dict-1', 'vocabulary', NULL, NULL, 'Kubernetes', "
        "1, 4, 10, 20);"
        "PRAGMA user_version = 1;"));
  }
  auto entries = load_dictionary_entries(db_path);
  ASSERT_TRUE(entries) << entries.error().message;
  EXPECT_EQ(*entries, (std::vector<UserDictionaryEntry>{VocabularyEntry{"Kubernetes", true}}));
  // Reading the version through a raw connection shows what the earlier load left behind;
  // open_user_data_db could migrate the file itself and hide a missed step.
  auto db = sqlite::Connection::open(db_path, 1000);
  EXPECT_EQ(*db->user_version(), 3);
  // Only the later steps ran: the hand-made version-1 table keeps its own (missing) indexes.
  EXPECT_EQ(schema_objects(*db).size(), 7u);
}

TEST(UserDataDb, TablesWithoutAVersionAreAdopted) {
  ScratchFolder scratch;
  const auto db_path = scratch.path() / "torvel.db";
  {
    auto db = open_user_data_db(db_path);
    ASSERT_TRUE(db);
    // Version 0 is also what a new sqlite file reports, so the migration meets tables that already
    // exist and must not fail on creating them.
    ASSERT_TRUE(db->execute("PRAGMA user_version = 0"));
  }
  // A copy under another name is another file, so it is examined afresh.
  const auto copy = scratch.path() / "copy.db";
  std::filesystem::copy_file(db_path, copy);
  auto reopened = open_user_data_db(copy);
  ASSERT_TRUE(reopened) << reopened.error().message;
  EXPECT_EQ(*reopened->user_version(), 3);
}

TEST(UserDataDb, ANewerSchemaIsRefusedAndLeftByteIdentical) {
  ScratchFolder scratch;
  const auto db_path = scratch.path() / "torvel.db";
  {
    auto raw = sqlite::Connection::open(db_path, 1000);
    ASSERT_TRUE(raw->execute("CREATE TABLE future (x); PRAGMA user_version = 4;"));
  }
  const std::string before = read_bytes(db_path);
  // The second attempt shows that a refusal is not remembered as a completed check, which would
  // let the next open through.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto db = open_user_data_db(db_path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message,
              "Torvel DB schema version 4 is newer than this version of Torvel supports (3).");
    // The repository functions must refuse too, since a write through them would alter a file
    // whose layout is unknown here.
    EXPECT_FALSE(save_phrases(db_path, std::vector<PhraseEntry>{{"a", "b"}}));
  }
  EXPECT_EQ(read_bytes(db_path), before);
}

// A file deleted or replaced while the program runs is checked on the next open and brought up to
// date again, instead of failing every later save with "no such table".
TEST(UserDataDb, ADeletedOrReplacedFileIsMigratedAgain) {
  ScratchFolder scratch;
  const auto db_path = scratch.path() / "torvel.db";
  ASSERT_TRUE(save_phrases(db_path, std::vector<PhraseEntry>{{"sig", "Best"}}));
  // The first save has already checked this path. Remembering the path alone would skip the
  // migration and leave the new file without tables.
  std::filesystem::remove(db_path);
  ASSERT_TRUE(save_phrases(db_path, std::vector<PhraseEntry>{{"sig", "Again"}}));
  EXPECT_EQ(*load_phrases(db_path), (std::vector<PhraseEntry>{{"sig", "Again"}}));

  // Replaced by an empty database of another program.
  std::filesystem::remove(db_path);
  { ASSERT_TRUE(sqlite::Connection::open(db_path, 1000)->execute("CREATE TABLE other (x)")); }
  ASSERT_TRUE(save_dictionary_entries(
      db_path, std::vector<UserDictionaryEntry>{VocabularyEntry{"Torvel", false}}));
  EXPECT_EQ(load_dictionary_entries(db_path)->size(), 1u);

  // Replaced by a newer program's file: refused, and left as it was.
  { ASSERT_TRUE(sqlite::Connection::open(db_path, 1000)->execute("PRAGMA user_version = 7")); }
  EXPECT_FALSE(load_phrases(db_path));
}

TEST(UserDataDb, TheDatabaseAndANewFolderArePrivate) {
  ScratchFolder scratch;
  const auto folder = scratch.path() / "new" / "Torvel";
  const auto db_path = user_data_db_path(folder);
  ASSERT_TRUE(open_user_data_db(db_path));
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(db_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A file an older version left readable by others is narrowed on the next open.
  ASSERT_EQ(::chmod(db_path.c_str(), 0644), 0);
  ASSERT_TRUE(load_recipes(db_path));
  ASSERT_EQ(::stat(db_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(EntryKeys, IgnoreCaseAndWhiteSpaceRuns) {
  EXPECT_EQ(vocabulary_entry_id("New  York"), "vocabulary:new york");
  EXPECT_EQ(vocabulary_entry_id("  NEW YORK \t"), "vocabulary:new york");
  // Joined with a space, both pairs would read "a b c" and collide; a separator that is not white
  // space keeps them apart.
  EXPECT_NE(replacement_entry_id("a b", "c"), replacement_entry_id("a", "b c"));
  // The literal is split because a hex escape takes as many hex digits as follow, so "b" would
  // otherwise become part of \x1f.
  EXPECT_EQ(replacement_entry_id("A", "B"), std::string("replacement:a\x1f") + "b");
  // U+3000, the ideographic space, counts as white space, so this text normalises to nothing.
  EXPECT_EQ(normalize_id_text(" \u3000 "), "");
  // Normalising twice gives the same result as once, so a key that has already been normalised
  // stays stable.
  EXPECT_EQ(normalize_id_text(normalize_id_text(" a \n b ")), "a b");
  // A capital sigma that ends a word folds to the final sigma.
  EXPECT_EQ(phrase_entry_key("ΟΔΟΣ"), "οδος");
  EXPECT_NE(phrase_entry_key("ΟΔΟΣ"), "οδοσ");
  // The sharp s is kept and not expanded to "ss", so the key uses lower-casing and not full case
  // folding.
  EXPECT_EQ(phrase_entry_key("Straße"), "straße");
}

TEST(EntryKeys, NewRowIdsHashTheKey) {
  // Hashing no bytes returns the FNV-1a starting value unchanged.
  EXPECT_EQ(fnv1a_64(""), 14695981039346656037ull);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
  // An id is the prefix, the number and the key's hash in hexadecimal, joined by hyphens. An empty
  // key therefore ends in the starting value from above, written as cbf29ce484222325.
  EXPECT_EQ(new_row_id("dict", 1700000000123, "a"), "dict-1700000000123-af63dc4c8601ec8c");
  EXPECT_EQ(new_row_id("phrase", 5, ""), "phrase-5-cbf29ce484222325");
}

}  // namespace
}  // namespace torvel::settings
