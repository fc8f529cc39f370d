/*
 * Saves dictionary, phrase and recipe lists to a real SQLite file, loads them again and compares
 * what comes back. A save replaces the whole stored list, so much of the checking is about which
 * row survives when an entry is rewritten, renamed or left out. Rows are also read and altered
 * with plain SQL, behind the repository's back, to see identities and counters that loading does
 * not show and to imitate age and use. The last test lets two processes save into one database at
 * the same time.
 */
#include "settings/user_data_repository.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "core/sqlite.h"
#include "fixtures/child_processes.h"
#include "scratch_folder.h"
#include "settings/user_data_db.h"

namespace torvel::settings {
namespace {

using testing::ScratchFolder;

// The bookkeeping columns of a stored entry. Comparing them before and after a save tells an
// updated row from one that was deleted and inserted again.
struct Row {
  std::string id;
  std::int64_t created_at;
  std::int64_t usage_count;
};

// GoogleTest builds a new fixture object for each test, so tests share neither the scratch folder
// nor the database inside it.
class Repositories : public ::testing::Test {
 protected:
  std::filesystem::path db() const { return scratch_.path() / "torvel.db"; }

  // Table and column names cannot be bound as SQL parameters, so they are joined into the text;
  // pass only names fixed in the tests. Rows come back by id, which says nothing about list order.
  std::vector<Row> rows(std::string_view table, std::string_view usage_column = "usage_count") {
    auto connection = open_user_data_db(db());
    auto statement = connection->prepare("SELECT id, created_at, " + std::string(usage_column) +
                                         " FROM " + std::string(table) + " ORDER BY id");
    std::vector<Row> result;
    // The star unwraps the result of the step, so the loop tests whether a row arrived and ends
    // after the last one.
    while (*statement->step()) {
      result.push_back({*statement->text_column(0), *statement->integer_column(1),
                        *statement->integer_column(2)});
    }
    return result;
  }

  // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test goes
  // on.
  void execute(std::string_view sql) {
    auto connection = open_user_data_db(db());
    ASSERT_TRUE(connection->execute(sql));
  }

  ScratchFolder scratch_;
};

TEST_F(Repositories, ANewFolderLoadsEmptyLists) {
  // Two folder levels are missing here, so a mere load has to create the folders as well as the
  // database file.
  const auto nested = scratch_.path() / "not" / "yet" / "torvel.db";
  EXPECT_EQ(load_dictionary_entries(nested)->size(), 0u);
  EXPECT_EQ(load_phrases(nested)->size(), 0u);
  EXPECT_EQ(load_recipes(nested)->size(), 0u);
  EXPECT_TRUE(std::filesystem::exists(nested));
}

TEST_F(Repositories, DictionarySaveNormalisesSkipsAndMerges) {
  // Six entries go in: two are skipped, and the other four share two keys, which leaves two rows.
  const std::vector<UserDictionaryEntry> entries = {
      ReplacementEntry{"  open  ai ", "OpenAI", false},
      ReplacementEntry{"x", "   ", false},  // skipped: empty "to"
      VocabularyEntry{" \t ", true},        // skipped: empty word
      VocabularyEntry{"kubernetes", false},
      VocabularyEntry{"KUBERNETES ", true},         // same key: merges, later flag wins
      ReplacementEntry{"OPEN AI", "OpenAI", true},  // same key as the first
  };
  ASSERT_TRUE(save_dictionary_entries(db(), entries));
  auto loaded = load_dictionary_entries(db());
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ(rows("dictionary_entries").size(), 2u);
  std::vector<UserDictionaryEntry> sorted = *loaded;
  // The two remaining entries are of different kinds, so sorting by the variant's index gives a
  // fixed order without relying on the order of loading.
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.index() < b.index(); });
  // Both the spelling and the flag come from the later duplicate. "  open  ai " and "OPEN AI" meet
  // because keys ignore case and extra spacing.
  EXPECT_EQ(sorted[0], (UserDictionaryEntry{ReplacementEntry{"OPEN AI", "OpenAI", true}}));
  EXPECT_EQ(sorted[1], (UserDictionaryEntry{VocabularyEntry{"KUBERNETES", true}}));
}

TEST_F(Repositories, ChangingOnlyCaseOrSpacingKeepsTheRowIdentity) {
  ASSERT_TRUE(save_phrases(db(), std::vector<PhraseEntry>{{"my address", "1 Main St"}}));
  // A freshly inserted row would not carry 7 and 42, so finding them after the next save proves
  // that the row was updated in place.
  execute("UPDATE phrase_entries SET usage_count = 7, created_at = 42");
  const auto before = rows("phrase_entries");
  ASSERT_TRUE(save_phrases(db(), std::vector<PhraseEntry>{{"My   Address ", " 2 Main St "}}));
  const auto after = rows("phrase_entries");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].id, before[0].id);
  EXPECT_EQ(after[0].created_at, 42);
  EXPECT_EQ(after[0].usage_count, 7);
  // The new spelling is stored with its ends trimmed and the inner run of three spaces reduced to
  // one.
  EXPECT_EQ(*load_phrases(db()), (std::vector<PhraseEntry>{{"My Address", "2 Main St"}}));
}

TEST_F(Repositories, UsageCountsBelowOneAreWrittenBackAsOne) {
  ASSERT_TRUE(
      save_dictionary_entries(db(), std::vector<UserDictionaryEntry>{VocabularyEntry{"w"}}));
  // Puts in a count that is out of range; the save of "W" then finds the row of "w" and raises -3
  // to 1.
  execute("UPDATE dictionary_entries SET usage_count = -3");
  ASSERT_TRUE(
      save_dictionary_entries(db(), std::vector<UserDictionaryEntry>{VocabularyEntry{"W"}}));
  EXPECT_EQ(rows("dictionary_entries")[0].usage_count, 1);
}

TEST_F(Repositories, SavingAnEmptyListEmptiesTheTable) {
  ASSERT_TRUE(save_phrases(db(), std::vector<PhraseEntry>{{"a", "b"}, {"c", "d"}}));
  // An empty list is a real request to delete everything, not a call with nothing to do.
  ASSERT_TRUE(save_phrases(db(), std::vector<PhraseEntry>{}));
  EXPECT_TRUE(load_phrases(db())->empty());
}

TEST_F(Repositories, PhrasesLoadInLowerCasedOrderAndDropClearedTexts) {
  // "beta" goes in before "Alpha" but comes out after it, so insertion order is not kept. "gamma"
  // drops out for its blank text, the last entry for its blank phrase.
  ASSERT_TRUE(save_phrases(
      db(), std::vector<PhraseEntry>{{"beta", "2"}, {"Alpha", "1"}, {"gamma", "  "}, {"  ", "x"}}));
  EXPECT_EQ(*load_phrases(db()), (std::vector<PhraseEntry>{{"Alpha", "1"}, {"beta", "2"}}));
}

TEST_F(Repositories, AFinalCapitalSigmaMatchesTheLowerCaseFinalSigma) {
  // Lower-casing letter by letter turns the last Σ into σ, while the word is written with ς at its
  // end. Unless the key treats the two alike, the second save would make a new row.
  ASSERT_TRUE(save_phrases(db(), std::vector<PhraseEntry>{{"ΟΔΟΣ", "street"}}));
  const auto before = rows("phrase_entries");
  ASSERT_TRUE(save_phrases(db(), std::vector<PhraseEntry>{{"οδος", "street"}}));
  EXPECT_EQ(rows("phrase_entries")[0].id, before[0].id);
}

TEST_F(Repositories, RecipesKeepListOrderAndIdentity) {
  // Sorting by id or by name would put "r-1", "First" ahead, so this order can only come from the
  // list positions.
  const std::vector<Recipe> recipes = {
      {"r-2", "  Second   recipe ", " desc ", " prompt two "},
      {"", "No prompt", "", "   "},  // skipped, but still counts for positions
      {"r-1", "First", "", "prompt one"},
  };
  ASSERT_TRUE(save_recipes(db(), recipes));
  EXPECT_EQ(*load_recipes(db()),
            (std::vector<Recipe>{{"r-2", "Second recipe", "desc", "prompt two"},
                                 {"r-1", "First", "", "prompt one"}}));
  // An empty id takes over the stored recipe of the same name.
  ASSERT_TRUE(save_recipes(db(), std::vector<Recipe>{{"", "FIRST", "", "p"}}));
  // "r-2" is gone because the new list does not hold it, while "First" and "FIRST" match
  // regardless of case.
  EXPECT_EQ(*load_recipes(db()), (std::vector<Recipe>{{"r-1", "FIRST", "", "p"}}));
  // Without a match it gets a new recipe id.
  ASSERT_TRUE(save_recipes(db(), std::vector<Recipe>{{"", "Fresh", "", "p"}}));
  EXPECT_TRUE(load_recipes(db())->at(0).id.starts_with("recipe-"));
}

TEST_F(Repositories, RecipeRenamesSwapsAndReCreationsSave) {
  ASSERT_TRUE(
      save_recipes(db(), std::vector<Recipe>{{"a", "Alpha", "", "p"}, {"b", "Beta", "", "q"}}));
  struct Case {
    const char* what;
    std::vector<Recipe> next;
  };
  // The cases run on one table, each starting from what the one before left. Names are unique
  // regardless of case, so writing row by row could collide halfway: in the swap, "a" becomes
  // "Beta" while "b" still has that name.
  const std::vector<Case> cases = {
      {"swap names", {{"a", "Beta", "", "p"}, {"b", "Alpha", "", "q"}}},
      {"take a removed recipe's name", {{"b", "Beta", "", "q"}}},
      {"re-create under a new id", {{"c", "beta", "", "q"}, {"a", "Alpha", "", "p"}}},
  };
  for (const auto& c : cases) {
    auto saved = save_recipes(db(), c.next);
    // The text after << is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(saved) << c.what << ": " << saved.error().message;
    auto loaded = load_recipes(db());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->size(), c.next.size()) << c.what;
  }
}

TEST_F(Repositories, DuplicateRecipeNamesFailAndLeaveTheTableAsItWas) {
  ASSERT_TRUE(save_recipes(db(), std::vector<Recipe>{{"a", "Alpha", "", "p"}}));
  auto saved =
      save_recipes(db(), std::vector<Recipe>{{"x", "Same", "", "p"}, {"y", "SAME", "", "q"}});
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message.find("UNIQUE constraint failed"), std::string::npos)
      << saved.error().message;
  // The failed save has undone all of its work: "Alpha", which was not in the new list, is still
  // there and neither new recipe is.
  EXPECT_EQ(*load_recipes(db()), (std::vector<Recipe>{{"a", "Alpha", "", "p"}}));
}

TEST_F(Repositories, TheSameRecipeIdTwiceKeepsTheLaterValuesAndPosition) {
  ASSERT_TRUE(save_recipes(
      db(),
      std::vector<Recipe>{{"a", "One", "", "p"}, {"b", "Two", "", "q"}, {"a", "Three", "", "r"}}));
  // "a" stands at positions 0 and 2 and keeps the later one, so "b" at position 1 now comes first.
  EXPECT_EQ(*load_recipes(db()),
            (std::vector<Recipe>{{"b", "Two", "", "q"}, {"a", "Three", "", "r"}}));
}

TEST_F(Repositories, ReAddingAnEntryTakesOverTheLearnedRow) {
  ASSERT_TRUE(save_dictionary_entries(
      db(), std::vector<UserDictionaryEntry>{ReplacementEntry{"teh", "the", true}}));
  const auto learned = rows("dictionary_entries");
  ASSERT_TRUE(save_dictionary_entries(
      db(), std::vector<UserDictionaryEntry>{ReplacementEntry{"TEH", "The", false}}));
  // The key of "TEH" equals that of "teh", so the row stays while its spelling, its replacement
  // and its flag are overwritten.
  EXPECT_EQ(rows("dictionary_entries")[0].id, learned[0].id);
  EXPECT_EQ(*load_dictionary_entries(db()),
            (std::vector<UserDictionaryEntry>{ReplacementEntry{"TEH", "The", false}}));
}

TEST_F(Repositories, ImportFillsOnlyAnEmptyTable) {
  // Rows in the table win over the file's list.
  ASSERT_TRUE(save_phrases(db(), std::vector<PhraseEntry>{{"kept", "yes"}}));
  EXPECT_EQ(*load_phrases_migrating(db(), {{"file", "list"}}),
            (std::vector<PhraseEntry>{{"kept", "yes"}}));
  // An empty table takes the file's list.
  ASSERT_TRUE(save_phrases(db(), std::vector<PhraseEntry>{}));
  // A table emptied by a save is treated like one that was never filled, so the list is imported
  // although phrases were stored before.
  EXPECT_EQ(*load_phrases_migrating(db(), {{"file", "list"}}),
            (std::vector<PhraseEntry>{{"file", "list"}}));
  // A list whose entries are all skipped leaves the table empty.
  EXPECT_TRUE(load_recipes_migrating(db(), {{"", "", "", "prompt"}})->empty());
}

TEST_F(Repositories, UndoRemovesTheNewestLearnedEntryOnly) {
  ASSERT_TRUE(save_dictionary_entries(
      db(), std::vector<UserDictionaryEntry>{VocabularyEntry{"old", true},
                                             VocabularyEntry{"mine", false}}));
  // Saves made within one test can fall on the same clock reading, so the times are pushed apart
  // by hand to make the newest entry certain.
  execute("UPDATE dictionary_entries SET updated_at = updated_at - 10 WHERE word = 'old'");
  // The list is loaded and extended rather than saved with the new word alone, because entries
  // missing from a save are deleted.
  ASSERT_TRUE(save_dictionary_entries(db(), [&] {
    auto entries = *load_dictionary_entries(db());
    entries.push_back(VocabularyEntry{"new", true});
    return entries;
  }()));
  execute("UPDATE dictionary_entries SET updated_at = updated_at + 10 WHERE word = 'new'");
  EXPECT_EQ(delete_latest_learned_dictionary_entry(db()), true);
  auto left = *load_dictionary_entries(db());
  EXPECT_EQ(left.size(), 2u);
  EXPECT_EQ(std::count(left.begin(), left.end(), UserDictionaryEntry{VocabularyEntry{"new", true}}),
            0);
  EXPECT_EQ(delete_latest_learned_dictionary_entry(db()), true);
  // "mine" is still in the table, but its flag is false, so there is nothing left to undo and the
  // call succeeds with false.
  EXPECT_EQ(delete_latest_learned_dictionary_entry(db()), false);
}

// Writers take the database's write lock when they begin, so two processes saving lists at once
// wait for each other (up to the busy time-out) instead of one failing with "database is locked".
TEST_F(Repositories, ListSavesOfTwoProcessesWaitForEachOther) {
  // Creates the database before the children start, so that they compete over saves and not over
  // setting it up.
  ASSERT_TRUE(load_phrases(db()));
  constexpr int kSaves = 200;
  // Builds the job of one child. Even rounds save phrases and odd rounds the dictionary, 100 of
  // each, so both kinds of save meet in the same file.
  const auto saver = [this](std::string who) {
    return [this, who]() -> int {
      for (int i = 0; i < kSaves; ++i) {
        const std::string text = who + std::to_string(i);
        auto saved =
            i % 2 == 0 ? save_phrases(db(), std::vector<PhraseEntry>{{text, "t"}})
                       : save_dictionary_entries(
                             db(), std::vector<UserDictionaryEntry>{VocabularyEntry{text, false}});
        if (!saved) {
          // An assertion failing in a child would not be recorded in the parent, so the reason
          // goes to stderr and the outcome into the exit code.
          std::fprintf(stderr, "%s save %d: %s\n", who.c_str(), i, saved.error().message.c_str());
          return 1;
        }
      }
      return 0;
    };
  };
  EXPECT_EQ(
      torvel::testing::run_in_child_processes({saver("a"), saver("b")}, std::chrono::seconds(120)),
      (std::vector<int>{0, 0}));
  // Each save replaces the list with a single entry, so whichever process wrote last, one row per
  // table remains.
  EXPECT_EQ(load_phrases(db())->size(), 1u);
  EXPECT_EQ(load_dictionary_entries(db())->size(), 1u);
}

}  // namespace
}  // namespace torvel::settings
