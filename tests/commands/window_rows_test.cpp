/*
 * Tests the cleaning of client diagnostics and the command that undoes the latest dictionary
 * learning. The diagnostic tests are tables of input and expected text. The undo tests save a
 * dictionary in a temporary environment, register a notifier, show a notice on it and then call
 * the command through a harness. The outcome is read back from the command's answer, from the
 * database and from the notifier's last payload. The notice has to be shown before the command
 * runs, because it decides which entry is taken back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_harness.h"
#include "commands/snapshot_fixture.h"
#include "commands/window_rows.h"
#include "core/json/value.h"
#include "insertion/learned_entry_store.h"
#include "insertion/overlay_notices.h"
#include "settings/data_paths.h"
#include "settings/user_data_db.h"
#include "settings/user_data_repository.h"

namespace torvel::commands {
namespace {

TEST(ClientDiagnostic, SourceKeepsItsCharacterSet) {
  // Trimming comes before replacement: the outer spaces of "  overlay " vanish while the inner one
  // of "main window" turns into "_". In the other order the blank source would give "___" instead
  // of an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"  overlay ", "overlay"},
      {"main window", "main_window"},
      {"page:settings-1.2_x", "page:settings-1.2_x"},
      {"héllo", "h_llo"},  // one "_" per character, also outside ASCII
      {"a\nb", "a_b"},
      {"   ", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(client_diagnostic_source(in), out) << in;
  }
}

TEST(ClientDiagnostic, MessageCannotForgeLogLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"  padded  ", "padded"},
      {"first\n[2026-01-01][00:00:00][torvel_shell_lib][ERROR] forged",
       "first\\n[2026-01-01][00:00:00][torvel_shell_lib][ERROR] forged"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"bell\x07 and \x1b[31mred", "bell\\u{7} and \\u{1b}[31mred"},
      {"next\u2028line", "next\\u{2028}line"},
      {"ünïcödé stays", "ünïcödé stays"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(client_diagnostic_message(in), out) << in;
  }
}

TEST(ClientDiagnostic, MessageIsCappedByCharacters) {
  EXPECT_EQ(client_diagnostic_message(std::string(kClientDiagnosticMaxChars, 'x')),
            std::string(kClientDiagnosticMaxChars, 'x'));
  // The dots are added on top of the cap, so a shortened message is three characters longer than
  // kClientDiagnosticMaxChars. A message exactly at the cap gets none.
  EXPECT_EQ(client_diagnostic_message(std::string(kClientDiagnosticMaxChars + 1, 'x')),
            std::string(kClientDiagnosticMaxChars, 'x') + "...");
  std::string wide;
  for (std::size_t i = 0; i < kClientDiagnosticMaxChars + 5; ++i)
    wide += "é";
  const std::string capped = client_diagnostic_message(wide);
  // Each "é" takes two bytes in UTF-8, so the kept characters fill twice the cap in bytes and the
  // dots add three. A cap counted in bytes would give about half that size.
  EXPECT_EQ(capped.size(), kClientDiagnosticMaxChars * 2 + 3);  // never cut inside a character
}

TEST(DictionaryUndo, RemovesTheLearnedEntryDismissesTheNoticeAndAnswersASnapshot) {
  testing::SnapshotEnvironment environment;
  testing::populate_data_folder(environment);
  const auto db = settings::user_data_db_path(environment.data_root());
  // The flag marks an entry as learned. Undo may take the flagged one only, so exactly "typed" has
  // to remain.
  ASSERT_TRUE(settings::save_dictionary_entries(
      db, std::vector<settings::UserDictionaryEntry>{settings::VocabularyEntry{"typed", false},
                                                     settings::VocabularyEntry{"learned", true}}));
  auto notifier = insertion::standalone_overlay_notifier([](const insertion::OverlayChange&) {});
  insertion::register_dictionary_notifier(notifier);
  // No learning is passed with this notice, so the command has to find the entry from the headline
  // text.
  insertion::show_overlay_message(notifier, "Added: learned");

  testing::CommandHarness harness;
  // Twice: the second finds nothing learned and still answers.
  for (int round = 0; round < 2; ++round) {
    // Events are counted per round, so those of the first call must not be left over for the
    // second.
    harness.clear_events();
    auto answer = harness.call("undo_latest_dictionary_learning", "{}");
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->ok) << answer->text;
    auto snapshot = json::parse(answer->text);
    ASSERT_TRUE(snapshot);
    const auto& dictionary = snapshot->find("settings")->find("userDictionary")->as_array();
    ASSERT_EQ(dictionary.size(), 1u) << round;
    EXPECT_NE(answer->text.find("\"typed\""), std::string::npos);
    EXPECT_EQ(answer->text.find("\"learned\""), std::string::npos);
    // The second answers the snapshot the pages were sent by the first.
    ASSERT_EQ(harness.events().size(), round == 0 ? 1u : 0u);
  }
  insertion::OverlayPayload shown;
  (void)notifier.with_fields([&](insertion::OverlayFields& f) { shown = f.last_payload; });
  EXPECT_FALSE(insertion::is_dictionary_notice(shown));
  // Comparing with a payload built from no arguments checks that every compared field was reset,
  // not just the visibility.
  EXPECT_EQ(shown, insertion::build_overlay_payload());
}

// The Undo takes back what the notice showed and nothing else: a new entry goes, an updated one
// gets its earlier value back, and a newer learned entry, or the user's own, stays. A notice the
// pages asked for names its entry in the headline.
TEST(DictionaryUndo, TakesBackExactlyWhatTheNoticeShowed) {
  using settings::ReplacementEntry;
  using settings::UserDictionaryEntry;
  using settings::VocabularyEntry;
  struct Case {
    const char* name;
    std::vector<UserDictionaryEntry> saved;  // before the notice
    std::string headline;
    // Holds the entry as learned, then the value it replaced. An empty second part means the entry
    // was new, so undoing it removes the row instead of restoring one.
    std::optional<insertion::NoticeLearning> learning;  // nothing: the headline names it
    std::vector<UserDictionaryEntry> after;
  };
  // Saved after the notice in each case, so it is in each expected result.
  const ReplacementEntry newer{"kumquat", "Kumquat", true};
  // In the updated case the database holds "Joan" and the notice remembers "John", so the undo
  // writes "John" back. In the last case the headline matches no entry, so "Sarah" stays although
  // she was learned, and the notice is still dismissed.
  const Case cases[] = {
      {"a new entry",
       {ReplacementEntry{"jon", "John", true}, VocabularyEntry{"Torvel", false}},
       "Learned: jon -> John",
       insertion::NoticeLearning{ReplacementEntry{"jon", "John", true}, std::nullopt},
       {newer, VocabularyEntry{"Torvel", false}}},
      {"an updated entry",
       {ReplacementEntry{"jon", "Joan", true}},
       "Learned: jon -> Joan",
       insertion::NoticeLearning{ReplacementEntry{"jon", "Joan", true},
                                 ReplacementEntry{"jon", "John", true}},
       {newer, ReplacementEntry{"jon", "John", true}}},
      {"a notice the pages asked for",
       {VocabularyEntry{"Sarah", true}},
       "Added: Sarah",
       std::nullopt,
       {newer}},
      {"a headline that names no entry",
       {VocabularyEntry{"Sarah", true}},
       "Dictionary saved",
       std::nullopt,
       {newer, VocabularyEntry{"Sarah", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SnapshotEnvironment environment;
    testing::populate_data_folder(environment);
    const auto db = settings::user_data_db_path(environment.data_root());
    ASSERT_TRUE(settings::save_dictionary_entries(db, c.saved));
    auto notifier = insertion::standalone_overlay_notifier([](const insertion::OverlayChange&) {});
    insertion::register_dictionary_notifier(notifier);
    if (c.learning) {
      insertion::show_overlay_message(notifier, c.headline, c.learning);
    } else {
      insertion::show_overlay_message(notifier, c.headline);
    }
    // Another learning, saved after the one shown: the newest learned row.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // An undo that simply took the newest learned row would remove this one and fail each case.
    // The pause before it keeps the two saves apart in time.
    ASSERT_TRUE(insertion::upsert_learned_entry(db, newer));

    testing::CommandHarness harness;
    auto answer = harness.call("undo_latest_dictionary_learning", "{}");
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->ok) << answer->text;
    auto entries = settings::load_dictionary_entries(db);
    ASSERT_TRUE(entries) << entries.error().message;
    // The order of the loaded rows is not part of the check. This form of is_permutation also
    // compares the lengths, so a surplus row fails.
    EXPECT_TRUE(
        std::is_permutation(entries->begin(), entries->end(), c.after.begin(), c.after.end()))
        << answer->text;
    insertion::OverlayPayload shown;
    (void)notifier.with_fields([&](insertion::OverlayFields& f) { shown = f.last_payload; });
    EXPECT_FALSE(shown.visible);

    // Once taken back, a second Undo finds nothing of it to take back.
    auto again = harness.call("undo_latest_dictionary_learning", "{}");
    ASSERT_TRUE(again && again->ok);
    auto still = settings::load_dictionary_entries(db);
    ASSERT_TRUE(still);
    EXPECT_EQ(*still, *entries);
  }
  // Replaces the notifier registered by the last case, so that it does not stay registered for
  // tests that run later.
  insertion::register_dictionary_notifier(insertion::standalone_overlay_notifier(nullptr));
}

}  // namespace
}  // namespace torvel::commands
