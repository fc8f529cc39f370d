#include "insertion/dictionary_learning.h"

#include <gtest/gtest.h>

#include <thread>

#include "fixtures/temp_data_folder.h"
#include "settings/user_data_db.h"
#include "settings/user_data_repository.h"

namespace torvel::insertion {
namespace {

using settings::ReplacementEntry;
using settings::UserDictionaryEntry;
using settings::VocabularyEntry;

TEST(DictionaryLearning, SkipReasons) {
  const std::vector<UserDictionaryEntry> dictionary{ReplacementEntry{"JON", "Jonathan", false},
                                                    VocabularyEntry{"open  ai", false},
                                                    ReplacementEntry{"teh", "the", false}};
  const std::string a80(80, 'a');
  const std::string a81(81, 'a');
  struct Case {
    std::string inserted;
    std::string corrected;
    std::string reason;
  };
  const Case cases[] = {
      {"  ", "text", "original-empty"},
      {"text", "\n", "corrected-empty"},
      {" same text ", "same text", "texts-equal-after-trim"},
      {"a b c", "a c", "changed-span-empty prefix_words=1 suffix_words=1"},
      {"a c", "a b c", "changed-span-empty prefix_words=1 suffix_words=1"},
      {"a b c", "a w x y z c",
       "changed-span-too-large original_changed_words=1 corrected_changed_words=4"},
      {"a b c", "a ... c", "cleaned-change-empty"},
      {"x " + a81 + " y", "x " + std::string(81, 'b') + " y",
       "cleaned-change-too-long from_len=81 to_len=81"},
      {"say hello world", "say hello world.", "cleaned-change-equal"},
      {"say hello world", "say hello \"world\"", "cleaned-change-equal"},
      {"send it to jon tomorrow", "send it to jonny tomorrow", "replacement-already-exists"},
      {"use openai now", "use Open AI now", "vocabulary-already-exists"},
      {"teh", "the", "replacement-already-exists"},
      {"wrods", "words", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(analyze_dictionary_change(c.inserted, c.corrected, dictionary), c.reason)
        << c.corrected;
    EXPECT_EQ(suggest_dictionary_entry(c.inserted, c.corrected, dictionary), std::nullopt)
        << c.corrected;
  }
  // 80 bytes is still accepted.
  EXPECT_NE(suggest_dictionary_entry("x " + a80 + " y", "x " + std::string(80, 'b') + " y", {}),
            std::nullopt);
}

TEST(DictionaryLearning, Suggestions) {
  struct Case {
    std::string inserted;
    std::string corrected;
    std::string message;
    UserDictionaryEntry entry;
  };
  const Case cases[] = {
      {"send it to jon tomorrow", "send it to Jonny tomorrow", "Learned: jon -> Jonny",
       ReplacementEntry{"jon", "Jonny", true}},
      // A full stop inside: never a vocabulary word.
      {"built with node js today", "built with Node.js today", "Learned: node js -> Node.js",
       ReplacementEntry{"node js", "Node.js", true}},
      // Surrounding parentheses are part of the sentence, not of the saved term.
      {"deploy to kubernetes now", "deploy to (Kubernetes) now", "Added: Kubernetes",
       VocabularyEntry{"Kubernetes", true}},
  };
  for (const auto& c : cases) {
    auto suggestion = suggest_dictionary_entry(c.inserted, c.corrected, {});
    ASSERT_TRUE(suggestion) << c.corrected << " "
                            << analyze_dictionary_change(c.inserted, c.corrected, {});
    EXPECT_EQ(suggestion->message, c.message);
    EXPECT_EQ(suggestion->entry, c.entry);
  }
}

TEST(DictionaryLearning, TermKeysAndLookups) {
  EXPECT_EQ(dictionary_term_key("  Open \t AI "), "open ai");
  EXPECT_EQ(clean_change_text(" \"Hello!\" "), "Hello");
  EXPECT_EQ(clean_change_text("(word)"), "(word)");
  const std::vector<UserDictionaryEntry> entries{ReplacementEntry{" From  X ", "y", false}};
  EXPECT_TRUE(dictionary_has_replacement(entries, "from  x"));
  EXPECT_FALSE(dictionary_has_replacement(entries, "from x"));  // inner spaces count
  EXPECT_FALSE(vocabulary_has_word(entries, "   "));
}

TEST(DictionaryLearning, SavesOneRowAndRecordsTheEvent) {
  testing::TempDataFolder folder;
  const auto db = settings::user_data_db_path(folder.path());
  ASSERT_TRUE(settings::save_dictionary_entries(
      db, std::vector<UserDictionaryEntry>{VocabularyEntry{"Torvel", false}}));
  std::vector<LearningEvent> events;
  set_learning_event_sink([&](const LearningEvent& event) { events.push_back(event); });

  auto learned = learn_dictionary_entry(folder.path(), "ask jon", "ask Jonny");
  ASSERT_TRUE(learned) << learned.error().message;
  ASSERT_TRUE(std::holds_alternative<LearnedDictionaryEntry>(*learned));
  auto skipped = learn_dictionary_entry(folder.path(), "a b c", "a c");
  ASSERT_TRUE(skipped);
  set_learning_event_sink(nullptr);

  auto entries = settings::load_dictionary_entries(db);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0], UserDictionaryEntry(ReplacementEntry{"jon", "Jonny", true}));
  EXPECT_EQ((*entries)[1], UserDictionaryEntry(VocabularyEntry{"Torvel", false}));

  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].status, "added");
  EXPECT_EQ(events[0].message, "Learned: jon -> Jonny");
  EXPECT_TRUE(events[0].timestamp_utc.starts_with("unix-ms:"));
  EXPECT_EQ(events[1].status, "skipped");
  EXPECT_EQ(events[1].entry, std::nullopt);
  EXPECT_EQ(events[1].message, "changed-span-empty prefix_words=1 suffix_words=1");
}

TEST(DictionaryLearning, ParallelLearnersLoseNoEntry) {
  testing::TempDataFolder folder;
  const auto db = settings::user_data_db_path(folder.path());
  ASSERT_TRUE(settings::save_dictionary_entries(
      db, std::vector<UserDictionaryEntry>{VocabularyEntry{"Keep", false}}));
  constexpr int kLearners = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kLearners; ++i) {
    threads.emplace_back([&, i] {
      const std::string n = std::to_string(i);
      (void)learn_dictionary_entry(folder.path(), "ask word" + n + " now",
                                   "ask fixed" + n + " now");
    });
  }
  for (auto& thread : threads)
    thread.join();
  auto entries = settings::load_dictionary_entries(db);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), kLearners + 1u);
}

TEST(DictionaryLearning, AnEntryRemovedMeanwhileStaysRemoved) {
  testing::TempDataFolder folder;
  const auto db = settings::user_data_db_path(folder.path());
  const std::vector<UserDictionaryEntry> start{VocabularyEntry{"Gone", false},
                                               VocabularyEntry{"Kept", false}};
  ASSERT_TRUE(settings::save_dictionary_entries(db, start));
  // The user removes "Gone" while an earlier-loaded list is still in hand elsewhere; learning
  // writes only its own row.
  ASSERT_TRUE(settings::save_dictionary_entries(
      db, std::vector<UserDictionaryEntry>{VocabularyEntry{"Kept", false}}));
  ASSERT_TRUE(learn_dictionary_entry(folder.path(), "ask jon", "ask Jonny"));
  auto entries = settings::load_dictionary_entries(db);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 2u);
  for (const auto& entry : *entries) {
    EXPECT_NE(entry, UserDictionaryEntry(VocabularyEntry{"Gone", false}));
  }
}

TEST(DictionaryLearning, AMissingDatabaseFolderIsCreated) {
  testing::TempDataFolder folder;
  auto learned = learn_dictionary_entry(folder.path() / "nested", "ask jon", "ask Jonny");
  ASSERT_TRUE(learned) << learned.error().message;
}

}  // namespace
}  // namespace torvel::insertion
