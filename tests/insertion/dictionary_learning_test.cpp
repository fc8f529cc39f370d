/*
 * Compares a dictated text with what the user made of it, and checks what the dictionary learns
 * from the difference. The first tests call the pure functions, where suggest_dictionary_entry
 * gives the entry and analyze_dictionary_change the reason for a skip. Later ones go through
 * learn_dictionary_entry and learn_from_correction into a database in a temporary folder, then
 * read the rows back. Taking a learning back is checked down to the stored columns. The notifier,
 * the event sink, the log and the notice lifetime are shared by the whole process, so a test that
 * sets one puts it back before it ends.
 */
#include "insertion/dictionary_learning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "fixtures/temp_data_folder.h"
#include "insertion/learned_entry_store.h"
#include "insertion/log_text.h"
#include "insertion/overlay_notices.h"
#include "settings/data_paths.h"
#include "settings/user_data_db.h"
#include "settings/user_data_repository.h"
#include "text_cleanup/dictionary_replacements.h"

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;

using settings::ReplacementEntry;
using settings::UserDictionaryEntry;
using settings::VocabularyEntry;

// Both functions get the same arguments in each row: one has to name the reason and the other has
// to suggest nothing. A change to one that the other does not follow shows up here.
TEST(DictionaryLearning, SkipReasons) {
  // These entries are written unlike the corrections that meet them. JON stops jon -> jonny
  // although its output is Jonathan, so the spoken side alone decides, in any letter case. "open
  // ai" with two spaces still matches Open AI.
  const std::vector<UserDictionaryEntry> dictionary{ReplacementEntry{"JON", "Jonathan", false},
                                                    VocabularyEntry{"open  ai", false},
                                                    ReplacementEntry{"teh", "the", false}};
  // The two sides of the length limit: a changed text of 80 bytes is learned and one of 81 is
  // skipped.
  const std::string a80(80, 'a');
  const std::string a81(81, 'a');
  struct Case {
    std::string inserted;
    std::string corrected;
    std::string reason;
  };
  // Words shared at the start and at the end are set aside first, and the rest is the change. "a b
  // c" against "a c" shares one word on each side and leaves b against nothing, hence
  // prefix_words=1 suffix_words=1. With w x y z in place of b, one word stands against four, which
  // is too large. A change that differs only in outer punctuation is equal once cleaned. The last
  // row keeps no dictated word at all and ends as "unknown".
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

// Which kind of entry a correction gives. The dictionary is empty here, so no existing entry can
// stop a suggestion.
TEST(DictionaryLearning, Suggestions) {
  struct Case {
    std::string inserted;
    std::string corrected;
    std::string message;
    UserDictionaryEntry entry;
  };
  // A changed word with another spelling becomes a replacement, as jon -> Jonny does. For
  // kubernetes only the letter case differs once the parentheses are gone, so the word itself is
  // saved as vocabulary.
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
    // The suggestion is read below, so the test has to stop here without one; the message then
    // carries the reason for the skip.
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
  // One edit of a dictation, with the texts known to have been on the clipboard.
  // `reason_or_message` is the skip reason when `entry` is empty and the notice's message
  // otherwise.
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
  // Several rows are the same edit with and without the clipboard, which shows the order of the
  // checks. "hello world.ORIG-mousepad-1" is added text on its own and pasted text once the
  // clipboard is known. The empty and too large spans are found before the clipboard is looked at,
  // so the sentence pasted after a dictation is reported as changed-span-empty. A clipboard text
  // alone does not forbid learning: John pasted over jon teaches, while "John, jr." does not. The
  // pasted lines match although the clipboard has another kind of line break.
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
      {"hand paste glued to a word whose case changed",
       "hello world.",
       "hello World.ORIG-mousepad-1",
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
       ReplacementEntry{"report", "reports", true},
       "Learned: report -> reports"},
      {"prefix typed onto a word",
       "meet at noon",
       "meet at afternoon",
       {},
       ReplacementEntry{"noon", "afternoon", true},
       "Learned: noon -> afternoon"},
      {"brackets around a word", "a cat sat", "a (cat) sat", {}, std::nullopt, added},
      {"text typed after a word and a hyphen",
       "read the e-mail now",
       "read the e-mail-ORIG now",
       {},
       std::nullopt,
       added},
      {"a possessive added to a name",
       "ask jon today",
       "ask jon's team today",
       {},
       std::nullopt,
       added},
      {"a possessive and a word added to a name written with a capital",
       "ask jon today",
       "ask Jon's team today",
       {},
       std::nullopt,
       added},
      {"a note typed after a full stop",
       "I met Sara today.",
       "I met Sara today.(see notes)",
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
      // Other edits that teach nothing.
      {"a word deleted",
       "send the big file",
       "send the file",
       {},
       std::nullopt,
       "changed-span-empty prefix_words=2 suffix_words=1"},
      {"a comma added",
       "hello world how are you",
       "hello, world how are you",
       {},
       std::nullopt,
       "cleaned-change-equal"},
      {"a word added at the end",
       "send the file",
       "send the file now",
       {},
       std::nullopt,
       "changed-span-empty prefix_words=3 suffix_words=0"},
      {"a sentence pasted after the dictation",
       "hello world.",
       "hello world. Lunch is cancelled.",
       {"Lunch is cancelled."},
       std::nullopt,
       "changed-span-empty prefix_words=2 suffix_words=0"},
      {"a whole new sentence pasted over the dictation",
       "meet at noon",
       "Lunch is cancelled.",
       {"Lunch is cancelled."},
       std::nullopt,
       pasted},
      {"a word corrected and a clipboard text pasted onto it",
       "hello world.",
       "hello word.ORIG",
       {"ORIG"},
       std::nullopt,
       pasted},
      {"a name pasted over a misheard one, with more typed after it",
       "send it to jon tomorrow",
       "send it to John, jr. tomorrow",
       {"John"},
       std::nullopt,
       pasted},
      {"a long sentence pasted over the dictation",
       "meet at noon",
       "The quarterly report is attached below.",
       {"The quarterly report is attached below."},
       std::nullopt,
       "changed-span-too-large original_changed_words=3 corrected_changed_words=6"},
      {"a whole new sentence typed over the dictation",
       "meet at noon",
       "Lunch is cancelled.",
       {},
       std::nullopt,
       "unknown"},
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
      // Words grown by letters: the speech model cut them short.
      {"two words extended",
       "call big data now",
       "call bigger datasets now",
       {},
       ReplacementEntry{"big data", "bigger datasets", true},
       "Learned: big data -> bigger datasets"},
      {"a word extended and one typed after it",
       "call big data now",
       "call bigger new data now",
       {},
       ReplacementEntry{"big", "bigger new", true},
       "Learned: big -> bigger new"},
      {"a short word grown into a longer one",
       "go to town",
       "go too town",
       {},
       ReplacementEntry{"to", "too", true},
       "Learned: to -> too"},
      {"a name cut short",
       "I met Sara today",
       "I met Sarah today",
       {},
       VocabularyEntry{"Sarah", true},
       "Added: Sarah"},
      {"a name cut short, at the end of a sentence",
       "I met Sara.",
       "I met Sarah.",
       {},
       VocabularyEntry{"Sarah", true},
       "Added: Sarah"},
      {"a product cut short",
       "deploy it on Kube now",
       "deploy it on Kubernetes now",
       {},
       ReplacementEntry{"Kube", "Kubernetes", true},
       "Learned: Kube -> Kubernetes"},
      {"a lower-case word cut short",
       "the file is on postgre",
       "the file is on postgres",
       {},
       ReplacementEntry{"postgre", "postgres", true},
       "Learned: postgre -> postgres"},
      {"a name cut short in a sentence",
       "call Ann later",
       "call Anne later",
       {},
       ReplacementEntry{"Ann", "Anne", true},
       "Learned: Ann -> Anne"},
      {"a case change",
       "we use github",
       "we use GitHub",
       {},
       VocabularyEntry{"GitHub", true},
       "Added: GitHub"},
      {"a case change of two words",
       "we live in new york",
       "we live in New York",
       {},
       VocabularyEntry{"New York", true},
       "Added: New York"},
      {"a word swapped",
       "the cat sat",
       "the dog sat",
       {},
       ReplacementEntry{"cat", "dog", true},
       "Learned: cat -> dog"},
      // The user copied the right spelling and pasted it over the word.
      {"a name pasted over a misheard one",
       "send it to jon tomorrow",
       "send it to John tomorrow",
       {"John"},
       ReplacementEntry{"jon", "John", true},
       "Learned: jon -> John"},
      {"a name pasted over one cut short",
       "deploy it on kube now",
       "deploy it on kubernetes now",
       {"kubernetes"},
       ReplacementEntry{"kube", "kubernetes", true},
       "Learned: kube -> kubernetes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit);
    auto suggestion = suggest_dictionary_entry(c.inserted, c.corrected, {}, c.clipboard);
    // Worked out for every row, also where an entry is expected, so that a missing suggestion can
    // say why.
    const std::string reason = analyze_dictionary_change(c.inserted, c.corrected, {}, c.clipboard);
    if (!c.entry) {
      // The streamed text is evaluated only when the check fails, and then there is a suggestion
      // to read. Moved out of the check, this would read an empty optional.
      EXPECT_FALSE(suggestion) << suggestion->message;
      EXPECT_EQ(reason, c.reason_or_message);
      // The checks below read `c.entry`, which is empty for a skipped row.
      continue;
    }
    // Stops the whole test, not just this row, since the next lines read the suggestion.
    ASSERT_TRUE(suggestion) << reason;
    EXPECT_EQ(suggestion->entry, *c.entry);
    EXPECT_EQ(suggestion->message, c.reason_or_message);
  }
}

// A correction of words that a replacement entry wrote (the text before the replacements held
// its `from` there): the speech never holds those words, so an entry from them would never apply;
// the learned entry that wrote them takes the correction. One the user made is never rewritten.
// Words the speech itself held are a new correction, whatever entry writes the same words
// elsewhere. A learned vocabulary word spelt anew gives way to the new spelling; the user's own
// stays.
TEST(DictionaryLearning, ACorrectionOfWhatAnEntryWroteUpdatesThatEntry) {
  const ReplacementEntry learned{"apfel9", "Kumquat1", true};
  const ReplacementEntry users{"jay son", "JSON", false};
  const ReplacementEntry city{"big apple", "New York City", true};
  const ReplacementEntry typo{"teh", "the", true};
  // Two entries share the spoken word jon: this learned one and the user's own below. Which of
  // them a correction belongs to depends on the output found in the inserted text, John or John
  // Miller.
  const ReplacementEntry name{"jon", "John", true};
  const ReplacementEntry full_name{"jon", "John Miller", false};
  const VocabularyEntry learned_word{"Kumquat", true};
  const VocabularyEntry users_word{"Torvel", false};
  // One dictionary serves all rows, so each correction also has to pass by the entries that have
  // nothing to do with it.
  const std::vector<UserDictionaryEntry> dictionary{learned, users,     city,         typo,
                                                    name,    full_name, learned_word, users_word};
  // `learned` holds the message, the new entry and the entry it takes the place of. An empty third
  // value means a new row, not an update.
  struct Case {
    const char* edit;
    std::string inserted;
    std::string corrected;
    std::string before_replacements;                // empty: no replacement applied
    std::optional<LearnedDictionaryEntry> learned;  // nothing: skipped for `reason`
    std::string reason;
  };
  // An entry is credited only when the spoken text holds its `from` at the corrected place. In
  // "the Kumquat1 and the Kumquat1", spoken as "the Kumquat1 and the apfel9", the entry wrote only
  // the second one. A longer output is corrected as a whole: City -> Town gives New York Town for
  // big apple. Where one spoken apfel9 stands against two Kumquat1 in the text, the places cannot
  // be matched, so the change is learned as a plain new entry.
  const Case cases[] = {
      {"a learned replacement's word corrected", "I like Kumquat1 a lot", "I like Kumquat2 a lot",
       "I like apfel9 a lot",
       LearnedDictionaryEntry{"Learned: apfel9 -> Kumquat2",
                              ReplacementEntry{"apfel9", "Kumquat2", true}, learned},
       ""},
      {"at the end of a sentence, in another letter case", "I like kumquat1.", "I like Kumquat2.",
       "I like apfel9.",
       LearnedDictionaryEntry{"Learned: apfel9 -> Kumquat2",
                              ReplacementEntry{"apfel9", "Kumquat2", true}, learned},
       ""},
      {"the whole dictation was the entry's word", "Kumquat1", "Kumquat2", "apfel9",
       LearnedDictionaryEntry{"Learned: apfel9 -> Kumquat2",
                              ReplacementEntry{"apfel9", "Kumquat2", true}, learned},
       ""},
      {"one word of a longer output", "I live in New York City now", "I live in New York Town now",
       "I live in big apple now",
       LearnedDictionaryEntry{"Learned: big apple -> New York Town",
                              ReplacementEntry{"big apple", "New York Town", true}, city},
       ""},
      {"the entry wrote the second of two", "the Kumquat1 and the Kumquat1",
       "the Kumquat1 and the Kumquat2", "the Kumquat1 and the apfel9",
       LearnedDictionaryEntry{"Learned: apfel9 -> Kumquat2",
                              ReplacementEntry{"apfel9", "Kumquat2", true}, learned},
       ""},
      {"the speech held the word the entry writes", "close the window", "close a window",
       "close the window",
       LearnedDictionaryEntry{"Learned: the -> a", ReplacementEntry{"the", "a", true},
                              std::nullopt},
       ""},
      {"no replacement applied to this dictation", "tell John the news", "tell Joan the news", "",
       LearnedDictionaryEntry{"Learned: John -> Joan", ReplacementEntry{"John", "Joan", true},
                              std::nullopt},
       ""},
      {"the entry wrote another place of the same word", "John told John the news",
       "John told Joan the news", "jon told John the news",
       LearnedDictionaryEntry{"Learned: John -> Joan", ReplacementEntry{"John", "Joan", true},
                              std::nullopt},
       ""},
      {"a later stage changed how often the word shows", "the Kumquat1 Kumquat1 a lot",
       "the Kumquat2 Kumquat1 a lot", "the apfel9 a lot",
       LearnedDictionaryEntry{"Learned: Kumquat1 -> Kumquat2",
                              ReplacementEntry{"Kumquat1", "Kumquat2", true}, std::nullopt},
       ""},
      {"the user's own replacement stays theirs", "parse the JSON file", "parse the JSON5 file",
       "parse the jay son file", std::nullopt, "replacement-made-by-user"},
      {"a hand-made entry's longer output", "call John Miller today", "call John Smith today",
       "call jon today", std::nullopt, "replacement-made-by-user"},
      {"put back to what was spoken", "I like Kumquat1 a lot", "I like apfel9 a lot",
       "I like apfel9 a lot", std::nullopt, "correction-restores-replaced-text"},
      {"text added after the entry's word", "I like Kumquat1 a lot", "I like Kumquat1-ORIG a lot",
       "I like apfel9 a lot", std::nullopt, "text-added-to-dictated-words"},
      {"another word beside the entry's word", "Kumquat1 and pear", "Kumquat1 and bear",
       "apfel9 and pear",
       LearnedDictionaryEntry{"Learned: pear -> bear", ReplacementEntry{"pear", "bear", true},
                              std::nullopt},
       ""},
      {"a learned vocabulary word spelt anew", "buy a Kumquat today", "buy a Kumquats today", "",
       LearnedDictionaryEntry{"Added: Kumquats", VocabularyEntry{"Kumquats", true}, learned_word},
       ""},
      {"the user's own vocabulary word stays", "we ship Torvel today", "we ship Torvell today", "",
       LearnedDictionaryEntry{"Added: Torvell", VocabularyEntry{"Torvell", true}, std::nullopt},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit);
    // The clipboard is left empty, so the spoken text is the only extra evidence in these rows.
    auto suggestion =
        suggest_dictionary_entry(c.inserted, c.corrected, dictionary, {}, c.before_replacements);
    const std::string reason =
        analyze_dictionary_change(c.inserted, c.corrected, dictionary, {}, c.before_replacements);
    // No expected learning means a skip, and only then does `reason` hold anything to compare.
    if (!c.learned) {
      EXPECT_FALSE(suggestion) << suggestion->message;
      EXPECT_EQ(reason, c.reason);
      continue;
    }
    ASSERT_TRUE(suggestion) << reason;
    EXPECT_EQ(suggestion->message, c.learned->message);
    EXPECT_EQ(suggestion->entry, c.learned->entry);
    // `replaces` tells an update from a new entry. A wrong value here would leave the old row
    // standing or touch one that has nothing to do with the correction.
    EXPECT_EQ(suggestion->replaces, c.learned->replaces);
  }
}

// The learned replacement is corrected again and again: each time its one row takes the new
// spelling, and the next dictation of the spoken word gets it.
TEST(DictionaryLearning, ALearnedReplacementCorrectedAgainKeepsOneRowThatApplies) {
  // Learning is given the folder and keeps its rows in the database under it, which the test opens
  // by the same path.
  testing::TempDataFolder folder;
  const auto db = settings::user_data_db_path(folder.path());
  // Two entries of the user's own, there to show that the rounds below leave them alone.
  ASSERT_TRUE(settings::save_dictionary_entries(
      db, std::vector<UserDictionaryEntry>{VocabularyEntry{"Torvel", false},
                                           ReplacementEntry{"jay son", "JSON", false}}));
  // No spoken text is passed: nothing had replaced apfel9 yet, so this makes a new row.
  auto first =
      learn_dictionary_entry(folder.path(), "I like apfel9 a lot", "I like Kumquat1 a lot");
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(std::holds_alternative<LearnedDictionaryEntry>(*first));

  // What the entry writes at present, and so what the next dictation would insert.
  std::string spelling = "Kumquat1";
  for (int round = 2; round <= 4; ++round) {
    SCOPED_TRACE(round);
    const std::string next = "Kumquat" + std::to_string(round);
    // Round two corrects Kumquat1 to Kumquat2, round three Kumquat2 to Kumquat3. The spoken text
    // stays apfel9 throughout, and through it the learning finds the row to update.
    auto outcome = learn_dictionary_entry(folder.path(), "I like " + spelling + " a lot",
                                          "I like " + next + " a lot", {}, "I like apfel9 a lot");
    ASSERT_TRUE(outcome) << outcome.error().message;
    const auto* learned = std::get_if<LearnedDictionaryEntry>(&*outcome);
    // The null pointer means the other outcome is held, so its reason can be read for the failure
    // message.
    ASSERT_NE(learned, nullptr) << std::get<NothingLearned>(*outcome).reason;
    EXPECT_EQ(learned->message, "Learned: apfel9 -> " + next);
    spelling = next;

    // Loaded again in each round: a second apfel9 row would show in the count, and a stale
    // spelling in the first entry.
    auto entries = settings::load_dictionary_entries(db);
    ASSERT_TRUE(entries) << entries.error().message;
    // The updated entry is the newest; the two saved together come in either order.
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0], UserDictionaryEntry(ReplacementEntry{"apfel9", next, true}));
    const std::vector<UserDictionaryEntry> rest{ReplacementEntry{"jay son", "JSON", false},
                                                VocabularyEntry{"Torvel", false}};
    // This form of is_permutation takes the length from the first range, so the count of three
    // checked above is what keeps it from reading past the two entries in `rest`.
    EXPECT_TRUE(std::is_permutation(entries->begin() + 1, entries->end(), rest.begin()));
    // The loaded rows are applied to the spoken text, as a later dictation would have it. A row
    // with the right look but the wrong `from` would fail here.
    const auto applied = text_cleanup::apply_dictionary_replacements(
        "I like apfel9 a lot", text_cleanup::dictionary_replacement_pairs(*entries));
    EXPECT_EQ(applied.text, "I like " + next + " a lot");
  }

  // The user's own replacement: a correction of what it wrote leaves it as the user made it.
  auto users = learn_dictionary_entry(folder.path(), "parse the JSON file", "parse the JSON5 file",
                                      {}, "parse the jay son file");
  ASSERT_TRUE(users) << users.error().message;
  // Nothing learned is still a success of the call: the outcome inside the result tells the two
  // apart.
  ASSERT_TRUE(std::holds_alternative<NothingLearned>(*users));
  auto entries = settings::load_dictionary_entries(db);
  ASSERT_TRUE(entries) << entries.error().message;
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_NE(std::find(entries->begin(), entries->end(),
                      UserDictionaryEntry(ReplacementEntry{"jay son", "JSON", false})),
            entries->end());
}

// A watch hands over each settled state of one edit, the last one being its end: what a half-made
// state taught is taken back before the next state is learned from, so the dictionary ends with
// what the finished edit teaches, and with nothing when the edit went back to the dictated text.
// An entry the half-made state updated gets its value back first. The notice of a learning taken
// back with nothing in its place goes.
TEST(DictionaryLearning, OnlyTheLastStateOfAnEditStaysLearned) {
  const ReplacementEntry kumquat{"apfel9", "Kumquat1", true};
  // `states` are the texts in the order the watch saw them, and `after` is the dictionary once the
  // last of them has been handled.
  struct Case {
    const char* name;
    std::vector<UserDictionaryEntry> dictionary;
    std::string inserted;
    std::string before_replacements;
    std::vector<std::string> states;  // as the watch hands them over
    std::vector<UserDictionaryEntry> after;
    bool notice_shown;  // after the last state
  };
  // In the first row "hello worl." teaches world -> worl; "hello word." takes that back and
  // teaches world -> word, leaving one row. In the second the last state equals the dictated text,
  // so nothing stays. In the last two the half-made Kumqua is written into the apfel9 row, which
  // has to return to Kumquat1 before the next state counts.
  const Case cases[] = {
      {"a pause in the middle of a word",
       {},
       "hello world.",
       "",
       {"hello worl.", "hello word."},
       {ReplacementEntry{"world", "word", true}},
       true},
      {"the word typed again as it was",
       {},
       "hello world.",
       "",
       {"hello worl.", "hello world."},
       {},
       false},
      {"an entry's word corrected in two goes",
       {kumquat},
       "I like Kumquat1 a lot",
       "I like apfel9 a lot",
       {"I like Kumqua a lot", "I like Kumquat2 a lot"},
       {ReplacementEntry{"apfel9", "Kumquat2", true}},
       true},
      {"an entry's word put back as the entry wrote it",
       {kumquat},
       "I like Kumquat1 a lot",
       "I like apfel9 a lot",
       {"I like Kumqua a lot", "I like Kumquat1 a lot"},
       {kumquat},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made before the paths are resolved: learn_from_correction is given no folder, so the test
    // reads the database at the place the process itself resolves.
    testing::TempDataFolder folder;
    auto paths = settings::resolve_data_paths();
    ASSERT_TRUE(paths);
    const auto db = settings::user_data_db_path(paths->root_directory);
    ASSERT_TRUE(settings::save_dictionary_entries(db, c.dictionary));
    // It has nothing to call when the notice changes; the test reads the notice from its fields
    // instead.
    auto notifier = standalone_overlay_notifier(nullptr);
    register_dictionary_notifier(notifier);
    // Carries each learning into the next call, which is how that call knows what to take back.
    // Without it every state would count as an edit of its own, and the half-made words would
    // stay.
    std::optional<LearnedDictionaryEntry> learned;
    for (const auto& state : c.states)
      learned = learn_from_correction(c.inserted, state, {}, c.before_replacements, learned);
    auto entries = settings::load_dictionary_entries(db);
    ASSERT_TRUE(entries) << entries.error().message;
    // The order is compared too, not just the content.
    EXPECT_EQ(*entries, c.after);
    OverlayPayload shown;
    (void)notifier.with_fields([&](OverlayFields& fields) { shown = fields.last_payload; });
    // A notice taken away may leave its text in the payload, so it counts as shown only while it
    // is visible and is a dictionary notice.
    EXPECT_EQ(shown.visible && is_dictionary_notice(shown), c.notice_shown) << shown.headline_text;
  }
  // The registration outlives the test, so a fresh notifier takes the place of the one holding the
  // last row's notice.
  register_dictionary_notifier(standalone_overlay_notifier(nullptr));
}

// Every stored column of every dictionary row, by identifier: what "as it was" means.
std::vector<std::string> stored_rows(const std::filesystem::path& db) {
  // Opens a connection for this call alone. The checks are the EXPECT kind because an ASSERT
  // cannot be used in a function that returns a value; on failure the list is empty.
  auto connection = settings::open_user_data_db(db);
  EXPECT_TRUE(connection) << connection.error().message;
  if (!connection) return {};
  // Each row is joined into one text, so two states of the table compare as lists. In SQLite
  // joining with NULL gives NULL, so the columns that may be empty are turned into "-" first;
  // otherwise one of them would blank the whole row. The learned flag has to stay sixth, as
  // hand_made_rows counts on it.
  auto select = connection->prepare(
      "SELECT id || '|' || type || '|' || ifnull(from_text, '-') || '|' || ifnull(to_text, '-') "
      "|| '|' || ifnull(word, '-') || '|' || ai_learned || '|' || usage_count || '|' || "
      "created_at || '|' || updated_at FROM dictionary_entries ORDER BY id");
  EXPECT_TRUE(select);
  std::vector<std::string> rows;
  while (select) {
    auto row = select->step();
    // Ends the loop both after the last row and on an error; `select` itself does not change.
    if (!row || !*row) break;
    rows.push_back(select->text_column(0).value_or("?"));
  }
  return rows;
}

// The rows the user made, as stored.
std::vector<std::string> hand_made_rows(const std::vector<std::string>& rows) {
  // Works on the texts from stored_rows and needs their column order. It also needs dictionary
  // words without a bar in them, as in these tests.
  std::vector<std::string> made;
  // The sixth column is the learned flag.
  std::copy_if(rows.begin(), rows.end(), std::back_inserter(made), [](const std::string& row) {
    std::size_t at = 0;
    // Five bars are passed, which leaves `at` on the sixth column. In a row ending in
    // world|globe|-|0|3|1000|2000 that is the 0.
    for (int column = 0; column < 5; ++column)
      at = row.find('|', at) + 1;
    // The bar is part of the comparison, so the column has to be exactly 0 and not just begin with
    // it.
    return row.compare(at, 2, "0|") == 0;
  });
  return made;
}

// A learning never changes or removes a row the user made, not even its time: one that says what
// the correction teaches already stays as it is, and the learned entry that wrote the corrected
// words gives way to it. Taking the learning back, by the notice's Undo or because the edit went
// on, puts every row back exactly as it was.
TEST(DictionaryLearning, NoLearningOrTakeBackChangesAHandMadeEntry) {
  // In most rows this learned entry wrote the word that is corrected: world was spoken and earth
  // was inserted.
  const ReplacementEntry earth{"world", "earth", true};
  struct Case {
    const char* name;
    std::vector<UserDictionaryEntry> dictionary;  // newest first
    std::string inserted;
    std::string before_replacements;
    std::string corrected;
    std::vector<UserDictionaryEntry> learned;  // the dictionary after the learning
  };
  // In the first row earth is corrected to globe, which would turn the learned entry into world ->
  // globe. The user's own entry says that already, so the learned row goes and theirs stays. The
  // same holds when their entry is World -> Globe, or when it is another learned one. Where theirs
  // says planet, the outputs differ, so the learned row is updated and both remain. The last row
  // adds an entry that has nothing to do with theirs.
  const Case cases[] = {
      {"a learned entry corrected to what the user's own entry says",
       {earth, ReplacementEntry{"world", "globe", false}},
       "hello earth.",
       "hello world.",
       "hello globe.",
       {ReplacementEntry{"world", "globe", false}}},
      {"the user's entry in another letter case",
       {earth, ReplacementEntry{"World", "Globe", false}},
       "hello earth.",
       "hello world.",
       "hello globe.",
       {ReplacementEntry{"World", "Globe", false}}},
      {"a learned entry corrected to what another learned entry says",
       {earth, ReplacementEntry{"world", "globe", true}},
       "hello earth.",
       "hello world.",
       "hello globe.",
       {ReplacementEntry{"world", "globe", true}}},
      {"the user's entry for the same word with another output",
       {earth, ReplacementEntry{"world", "planet", false}},
       "hello earth.",
       "hello world.",
       "hello globe.",
       {ReplacementEntry{"world", "globe", true}, ReplacementEntry{"world", "planet", false}}},
      {"a new entry beside the user's own",
       {ReplacementEntry{"world", "globe", false}},
       "see you there",
       "",
       "see you their",
       {ReplacementEntry{"there", "their", true}, ReplacementEntry{"world", "globe", false}}},
  };
  // Undo goes through the notice and the rows it names; EditWentOn goes through a further learning
  // call that is handed the earlier one.
  enum class TakeBack { Undo, EditWentOn };
  for (const auto& c : cases) {
    for (const TakeBack way : {TakeBack::Undo, TakeBack::EditWentOn}) {
      SCOPED_TRACE(std::string(c.name) + (way == TakeBack::Undo ? ", undone" : ", edit went on"));
      // A folder for each way as well as for each row, since both ways start from the same saved
      // dictionary.
      testing::TempDataFolder folder;
      auto paths = settings::resolve_data_paths();
      ASSERT_TRUE(paths);
      const auto db = settings::user_data_db_path(paths->root_directory);
      ASSERT_TRUE(settings::save_dictionary_entries(db, c.dictionary));
      {
        // Times of their own, long ago, newest first as listed: a row touched shows.
        auto connection = settings::open_user_data_db(db);
        ASSERT_TRUE(connection);
        // Learned rows get 3000 and the user's 2000, so a learned row sorts as the newer one. Any
        // row written with the present time stands out against these small numbers, and the usage
        // count of 3 shows whether a row put back kept its count.
        ASSERT_TRUE(connection->execute(
            "UPDATE dictionary_entries SET created_at = 1000, usage_count = 3, updated_at = "
            "CASE ai_learned WHEN 1 THEN 3000 ELSE 2000 END"));
      }
      // Taken after the times are set, because this is the state that both ways have to bring
      // back.
      const auto before = stored_rows(db);
      auto notifier = standalone_overlay_notifier(nullptr);
      register_dictionary_notifier(notifier);

      // No earlier learning is passed: this is the first state of the edit.
      auto learned = learn_from_correction(c.inserted, c.corrected, {}, c.before_replacements);
      ASSERT_TRUE(learned);
      auto entries = settings::load_dictionary_entries(db);
      ASSERT_TRUE(entries) << entries.error().message;
      EXPECT_EQ(*entries, c.learned);
      // Checked before anything is taken back, or a change to the user's row that the take-back
      // repaired would go unseen.
      EXPECT_EQ(hand_made_rows(stored_rows(db)), hand_made_rows(before));

      if (way == TakeBack::Undo) {
        // What the shown notice would undo: the entry, the entry it took the place of and the rows
        // as they were saved.
        auto shown = shown_notice_learning(notifier);
        ASSERT_TRUE(shown);
        // With `saved` the rows can be put back as they were, with identifier, times and count;
        // the words alone could not give those.
        auto taken = take_back_learned_entry(db, shown->entry, shown->replaces, shown->saved);
        ASSERT_TRUE(taken) << taken.error().message;
        EXPECT_TRUE(*taken);
      } else {
        // The dictated text itself is the new state, so there is nothing to learn, and the call
        // only takes back what `learned` did.
        EXPECT_EQ(learn_from_correction(c.inserted, c.inserted, {}, c.before_replacements, learned),
                  std::nullopt);
      }
      // Compares the stored columns and not just the entries, so a row deleted and made again
      // under a new identifier or time fails.
      EXPECT_EQ(stored_rows(db), before);
    }
  }
  register_dictionary_notifier(standalone_overlay_notifier(nullptr));
}

// Taken back by its texts alone (a notice the page showed names no rows): a row the user made
// with the words of the learning or of the entry it updated is never changed or removed.
TEST(DictionaryLearning, TakingBackByTextsLeavesHandMadeRows) {
  // The same words as the learning that is taken back below, but without the learned flag, which
  // is all that tells the two apart.
  const ReplacementEntry globe{"world", "globe", false};
  const ReplacementEntry earth{"world", "earth", true};
  struct Case {
    const char* name;
    std::vector<UserDictionaryEntry> saved;
    std::optional<UserDictionaryEntry> replaces;
  };
  // In the last row the user's globe stands beside the learned earth. Turning globe back into
  // earth would overwrite the user's row, and earth is there already, so nothing is left to do.
  const Case cases[] = {
      {"the learned words are the user's own row", {globe}, std::nullopt},
      {"the same, for an update", {globe}, earth},
      {"beside the entry it updated", {globe, earth}, earth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDataFolder folder;
    const auto db = settings::user_data_db_path(folder.path());
    ASSERT_TRUE(settings::save_dictionary_entries(db, c.saved));
    const auto before = stored_rows(db);
    // No saved rows are passed, so the match goes by the texts and the learned flag.
    auto changed =
        take_back_learned_entry(db, ReplacementEntry{"world", "globe", true}, c.replaces);
    ASSERT_TRUE(changed) << changed.error().message;
    // False means that the call worked and found nothing of its own to change.
    EXPECT_FALSE(*changed);
    EXPECT_EQ(stored_rows(db), before);
  }
}

// The log tells what was learned by fingerprints only: the words are the user's dictated text.
TEST(DictionaryLearning, TheLogShowsLearnedWordsOnlyAsFingerprints) {
  testing::TempDataFolder folder;
  // Counts the changes shown. It is atomic because the waiting loop below reads it without the
  // lock, while the callback may run on another thread.
  std::atomic<int> presented{0};
  std::string headline;
  std::mutex headline_mutex;
  // Short, so that the notice also hides while the test is waiting.
  set_dictionary_notice_lifetime_for_tests(100ms);
  register_dictionary_notifier(standalone_overlay_notifier([&](const OverlayChange& change) {
    std::lock_guard lock(headline_mutex);
    // Only a visible payload sets the headline, so the hiding that follows does not wipe the text
    // checked below.
    if (change.payload.visible) headline = change.payload.headline_text;
    ++presented;
  }));
  const auto log_path = folder.file("torvel.log");
  // Opened after the notifier is registered and just before the learning, so the log holds little
  // beyond the lines under test.
  ASSERT_TRUE(install_log_file(log_path));
  // What it returns is not needed: the headline and the log lines below show that it learned.
  learn_from_correction("see you on fryday", "see you on friday");
  // The notice, then its hiding: every line about it is written.
  for (int i = 0; i < 200 && presented < 2; ++i)
    std::this_thread::sleep_for(20ms);
  // Closed before the file is read, so no line arrives during the checks.
  uninstall_log_sink();
  set_dictionary_notice_lifetime_for_tests(kDictionaryNoticeLifetime);
  // The callback refers to locals of this test, so it has to be replaced before they go away.
  register_dictionary_notifier(standalone_overlay_notifier(nullptr));

  {
    // The last callback may still hold the lock, so the headline is read under it as well.
    std::lock_guard lock(headline_mutex);
    EXPECT_EQ(headline, "Learned: fryday -> friday");  // the pill still reads it
  }
  const std::string log = folder.read("torvel.log");
  // Finding no words proves little by itself, as an empty log would pass too. The searches further
  // down show that the lines about this learning were written.
  EXPECT_EQ(log.find("fryday"), std::string::npos) << log;
  EXPECT_EQ(log.find("friday"), std::string::npos) << log;
  // The fingerprints are worked out again from the same words, which ties the line to this
  // correction without the words being in it.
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

// The helpers the comparisons rest on, with the spacing and punctuation that are easy to get
// wrong.
TEST(DictionaryLearning, TermKeysAndLookups) {
  // Trimmed, in lower case, and with each run of spaces or tabs made one space.
  EXPECT_EQ(dictionary_term_key("  Open \t AI "), "open ai");
  EXPECT_EQ(clean_change_text(" \"Hello!\" "), "Hello");
  // Brackets survive the cleaning, unlike the quotes and the exclamation mark above. Added
  // brackets therefore still count as a change to the word.
  EXPECT_EQ(clean_change_text("(word)"), "(word)");
  const std::vector<UserDictionaryEntry> entries{ReplacementEntry{" From  X ", "y", false}};
  // Outer spaces and letter case do not matter, so " From  X " is found by "from  x".
  EXPECT_TRUE(dictionary_has_replacement(entries, "from  x"));
  EXPECT_FALSE(dictionary_has_replacement(entries, "from x"));  // inner spaces count
  // A blank word is not in a vocabulary, and asking for one is allowed.
  EXPECT_FALSE(vocabulary_has_word(entries, "   "));
}

// An event goes out for a skip as well as for a learning, so whoever listens hears of both.
TEST(DictionaryLearning, SavesOneRowAndRecordsTheEvent) {
  testing::TempDataFolder folder;
  const auto db = settings::user_data_db_path(folder.path());
  ASSERT_TRUE(settings::save_dictionary_entries(
      db, std::vector<UserDictionaryEntry>{VocabularyEntry{"Torvel", false}}));
  std::vector<LearningEvent> events;
  // The sink is shared by the process and writes into a local list, so it is removed below before
  // the list goes away.
  set_learning_event_sink([&](const LearningEvent& event) { events.push_back(event); });

  auto learned = learn_dictionary_entry(folder.path(), "ask jon", "ask Jonny");
  ASSERT_TRUE(learned) << learned.error().message;
  ASSERT_TRUE(std::holds_alternative<LearnedDictionaryEntry>(*learned));
  // Only b was deleted, so nothing is learned; the result still counts as a success, since no
  // error occurred.
  auto skipped = learn_dictionary_entry(folder.path(), "a b c", "a c");
  ASSERT_TRUE(skipped);
  set_learning_event_sink(nullptr);

  auto entries = settings::load_dictionary_entries(db);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  // The learned row comes first because it is the newest; the user's earlier word stays behind it.
  EXPECT_EQ((*entries)[0], UserDictionaryEntry(ReplacementEntry{"jon", "Jonny", true}));
  EXPECT_EQ((*entries)[1], UserDictionaryEntry(VocabularyEntry{"Torvel", false}));

  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].status, "added");
  EXPECT_EQ(events[0].message, "Learned: jon -> Jonny");
  EXPECT_TRUE(events[0].timestamp_utc.starts_with("unix-ms:"));
  EXPECT_EQ(events[1].status, "skipped");
  EXPECT_EQ(events[1].entry, std::nullopt);
  // For a skip the message is the reason itself, with its word counts, and `entry` stays empty.
  EXPECT_EQ(events[1].message, "changed-span-empty prefix_words=1 suffix_words=1");
}

// Each learner has to add its row without writing back a list it loaded earlier; a late writer
// would otherwise drop what the others had added.
TEST(DictionaryLearning, ParallelLearnersLoseNoEntry) {
  testing::TempDataFolder folder;
  const auto db = settings::user_data_db_path(folder.path());
  ASSERT_TRUE(settings::save_dictionary_entries(
      db, std::vector<UserDictionaryEntry>{VocabularyEntry{"Keep", false}}));
  constexpr int kLearners = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kLearners; ++i) {
    // `i` is captured by value, as the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      // Every thread corrects a word of its own, for example word3 -> fixed3, so no two of them
      // compete for one entry.
      const std::string n = std::to_string(i);
      (void)learn_dictionary_entry(folder.path(), "ask word" + n + " now",
                                   "ask fixed" + n + " now");
    });
  }
  // All of them have to end before the rows are counted.
  for (auto& thread : threads)
    thread.join();
  auto entries = settings::load_dictionary_entries(db);
  ASSERT_TRUE(entries);
  // Eight learned entries and Keep make nine. The threads drop their results, so a failed learning
  // shows only as a missing row here.
  EXPECT_EQ(entries->size(), kLearners + 1u);
}

// Saving a list replaces the stored one, so the second save removes Gone. If learning saved a
// whole list of its own from before that, Gone would come back.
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
  // Kept and jon -> Jonny: the new row came in and nothing else returned.
  EXPECT_EQ(entries->size(), 2u);
  for (const auto& entry : *entries) {
    EXPECT_NE(entry, UserDictionaryEntry(VocabularyEntry{"Gone", false}));
  }
}

// Taking a learning back touches the learning's own row alone, also when the dictionary changed
// meanwhile: a row the user made with the same words stays, a row removed meanwhile is not made
// again, and an earlier value saved again meanwhile is not doubled.
TEST(DictionaryLearning, TakingALearningBackTouchesOnlyItsOwnRow) {
  // The learning that is taken back in every row; `earlier` below is the value it had overwritten
  // in those rows that name one.
  const ReplacementEntry learned{"jon", "Joan", true};
  const ReplacementEntry earlier{"jon", "John", true};
  const VocabularyEntry users_word{"Kept", false};
  // `changed` is what the call has to report, and `after` the dictionary it has to leave, in any
  // order.
  struct Case {
    const char* name;
    std::vector<UserDictionaryEntry> saved;
    UserDictionaryEntry taken;
    std::optional<UserDictionaryEntry> replaces;
    bool changed;
    std::vector<UserDictionaryEntry> after;
  };
  // Taking back jon -> Joan with an earlier John turns that row into jon -> John. When the row has
  // been removed meanwhile there is nothing to turn back, so John is not added either. When John
  // was saved again meanwhile, the Joan row just goes, which leaves one John and not two.
  const Case cases[] = {
      {"a new entry goes", {learned, users_word}, learned, std::nullopt, true, {users_word}},
      {"an update gets its earlier value back",
       {learned, users_word},
       learned,
       earlier,
       true,
       {earlier, users_word}},
      {"the user's own row with the same words stays",
       {ReplacementEntry{"jon", "Joan", false}, users_word},
       learned,
       std::nullopt,
       false,
       {ReplacementEntry{"jon", "Joan", false}, users_word}},
      {"a row removed meanwhile is not made again",
       {users_word},
       learned,
       earlier,
       false,
       {users_word}},
      {"an earlier value saved again meanwhile is not doubled",
       {learned, earlier},
       learned,
       earlier,
       true,
       {earlier}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDataFolder folder;
    const auto db = settings::user_data_db_path(folder.path());
    ASSERT_TRUE(settings::save_dictionary_entries(db, c.saved));
    auto changed = take_back_learned_entry(db, c.taken, c.replaces);
    ASSERT_TRUE(changed) << changed.error().message;
    // Tells a call that did nothing from one that changed a row, which the dictionary alone would
    // not show for the user's own row.
    EXPECT_EQ(*changed, c.changed);
    auto entries = settings::load_dictionary_entries(db);
    ASSERT_TRUE(entries) << entries.error().message;
    // With both ends given, lists of different lengths simply do not match. The order is left
    // open, because a row put back may sort elsewhere.
    EXPECT_TRUE(
        std::is_permutation(entries->begin(), entries->end(), c.after.begin(), c.after.end()));
    // Adds nothing to the verdict, but prints both counts when they differ.
    EXPECT_EQ(entries->size(), c.after.size());
  }
}

// The temporary folder exists and "nested" inside it does not, as on a first start. Learning has
// to make the folder and the database itself instead of failing.
TEST(DictionaryLearning, AMissingDatabaseFolderIsCreated) {
  testing::TempDataFolder folder;
  auto learned = learn_dictionary_entry(folder.path() / "nested", "ask jon", "ask Jonny");
  ASSERT_TRUE(learned) << learned.error().message;
}

}  // namespace
}  // namespace torvel::insertion
