#include "insertion/dictionary_learning.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "fixtures/temp_data_folder.h"
#include "insertion/log_text.h"
#include "insertion/overlay_notices.h"
#include "settings/user_data_db.h"
#include "settings/user_data_repository.h"

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;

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

// Real edits of a pasted dictation. Text the user added to the dictated words (typed or pasted
// onto a word, or brought in from the clipboard) teaches nothing; learned as a replacement it would
// be appended to every later dictation of the word. Corrections of the words still teach.
TEST(DictionaryLearning, AddedTextIsNeverLearnedCorrectionsAre) {
  struct Case {
    const char* edit;
    std::string inserted;
    std::string corrected;
    ClipboardTexts clipboard;
    std::optional<UserDictionaryEntry> entry;  // nothing: skipped for `reason`
    std::string reason_or_message;
  };
  const std::string added = "text-added-to-dictated-words";
  const std::string pasted = "clipboard-text-pasted";
  const Case cases[] = {
      // Ctrl+V right after the dictation: the clipboard's text lands glued to the last word.
      {"hand paste glued to a word",
       "hello world.",
       "hello world.ORIG-mousepad-1",
       {},
       std::nullopt,
       added},
      {"hand paste glued, then typing",
       "hello world.",
       "hello world.ORIG-mousepad-1 |",
       {},
       std::nullopt,
       added},
      {"hand paste glued, clipboard known",
       "hello world.",
       "hello world.ORIG-mousepad-1",
       {"ORIG-mousepad-1"},
       std::nullopt,
       pasted},
      {"suffix typed onto a word",
       "send the report today",
       "send the reports today",
       {},
       std::nullopt,
       added},
      {"prefix typed onto a word", "meet at noon", "meet at afternoon", {}, std::nullopt, added},
      {"brackets around a word", "a cat sat", "a (cat) sat", {}, std::nullopt, added},
      {"two words extended",
       "call big data now",
       "call bigger datasets now",
       {},
       std::nullopt,
       added},
      {"a word typed after an extended one",
       "call big data now",
       "call bigger new data now",
       {},
       std::nullopt,
       added},
      {"a short word grown into a longer one",
       "go to town",
       "go too town",
       {},
       std::nullopt,
       added},
      // Only the clipboard tells these from a correction.
      {"clipboard pasted into a word",
       "hello world.",
       "hello worPASTEld.",
       {"PASTE"},
       std::nullopt,
       pasted},
      {"clipboard pasted over a word",
       "hello world.",
       "hello ORIG-mousepad-1.",
       {"ORIG-mousepad-1"},
       std::nullopt,
       pasted},
      {"clipboard pasted with a case change",
       "hello world.",
       "hello World.ORIG",
       {"ORIG"},
       std::nullopt,
       pasted},
      {"lines pasted over a word",
       "note the date here",
       "note 2026-12-18\nFriday here",
       {"2026-12-18\r\nFriday"},
       std::nullopt,
       pasted},
      // Corrections.
      {"misheard word",
       "see you on fryday",
       "see you on friday",
       {},
       ReplacementEntry{"fryday", "friday", true},
       "Learned: fryday -> friday"},
      {"misheard word, unrelated clipboard",
       "see you on fryday",
       "see you on friday",
       {"ORIG-mousepad-1"},
       ReplacementEntry{"fryday", "friday", true},
       "Learned: fryday -> friday"},
      {"misheard word, clipboard text also dictated",
       "hello world.",
       "hello word.",
       {"world"},
       ReplacementEntry{"world", "word", true},
       "Learned: world -> word"},
      {"misspelt term",
       "we run Kubernetis at work",
       "we run Kubernetes at work",
       {},
       VocabularyEntry{"Kubernetes", true},
       "Added: Kubernetes"},
      {"name spelt another way",
       "ask jon today",
       "ask Jonny today",
       {},
       ReplacementEntry{"jon", "Jonny", true},
       "Learned: jon -> Jonny"},
      {"homophone",
       "put it over their",
       "put it over there",
       {},
       ReplacementEntry{"their", "there", true},
       "Learned: their -> there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit);
    auto suggestion = suggest_dictionary_entry(c.inserted, c.corrected, {}, c.clipboard);
    const std::string reason = analyze_dictionary_change(c.inserted, c.corrected, {}, c.clipboard);
    if (!c.entry) {
      EXPECT_FALSE(suggestion) << suggestion->message;
      EXPECT_EQ(reason, c.reason_or_message);
      continue;
    }
    ASSERT_TRUE(suggestion) << reason;
    EXPECT_EQ(suggestion->entry, *c.entry);
    EXPECT_EQ(suggestion->message, c.reason_or_message);
  }
}

// The log tells what was learned by fingerprints only: the words are the user's dictated text.
TEST(DictionaryLearning, TheLogShowsLearnedWordsOnlyAsFingerprints) {
  testing::TempDataFolder folder;
  std::atomic<int> presented{0};
  std::string headline;
  std::mutex headline_mutex;
  set_dictionary_notice_lifetime_for_tests(100ms);
  register_dictionary_notifier(standalone_overlay_notifier([&](const OverlayChange& change) {
    std::lock_guard lock(headline_mutex);
    if (change.payload.visible) headline = change.payload.headline_text;
    ++presented;
  }));
  const auto log_path = folder.file("torvel.log");
  ASSERT_TRUE(install_log_file(log_path));
  learn_from_correction("see you on fryday", "see you on friday");
  // The notice, then its hiding: every line about it is written.
  for (int i = 0; i < 200 && presented < 2; ++i)
    std::this_thread::sleep_for(20ms);
  uninstall_log_sink();
  set_dictionary_notice_lifetime_for_tests(kDictionaryNoticeLifetime);
  register_dictionary_notifier(standalone_overlay_notifier(nullptr));

  {
    std::lock_guard lock(headline_mutex);
    EXPECT_EQ(headline, "Learned: fryday -> friday");  // the pill still reads it
  }
  const std::string log = folder.read("torvel.log");
  EXPECT_EQ(log.find("fryday"), std::string::npos) << log;
  EXPECT_EQ(log.find("friday"), std::string::npos) << log;
  EXPECT_NE(log.find("learned dictionary entry from post-insertion edit type=replacement from=" +
                     text_log_fingerprint("fryday") + " to=" + text_log_fingerprint("friday")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("dictionary overlay notifier requested message=" +
                     text_log_fingerprint("Learned: fryday -> friday")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("overlay dictionary message rendering headline=chars="), std::string::npos)
      << log;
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
