// Dictation after dictation in torvel_voice itself, each read off the home page as the user sees
// it: the page's own accessibility tree, through a private accessibility bus, gives the count the
// statistics show. Every dictation must show there once it is done, whatever the page was reading
// meanwhile; a page left with an older snapshot would show one less until the next dictation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/sqlite.h"
#include "e2e/voice_program.h"

namespace torvel {
namespace {

using namespace std::chrono_literals;
using testing::wait_for;

constexpr int kDictations = 50;

using testing::HomePageReader;
class HomePageProgram : public testing::VoiceProgramTest {};

TEST_F(HomePageProgram, EveryDictationShowsOnTheHomePageOnceItIsDone) {
  auto started = testing::start_voice_program(desktop_);
  ASSERT_TRUE(started) << started.error().message;
  program_.emplace(std::move(*started));
  ASSERT_TRUE(
      wait_for([&] { return count_logged("[INFO] desktop runtime hotkey installed\n") > 0; }, 120s))
      << desktop_.log();
  HomePageReader page(program_->pid());
  ASSERT_TRUE(wait_for([&] { return page.dictations() == 0L; }, 120s))
      << "the home page's statistics never showed 0 dictations";

  insertion::EntryWindow entry("");
  ASSERT_NE(entry.window(), 0u);
  ASSERT_TRUE(testing::activate_window(desktop_, entry.window()));

  std::vector<double> delays_ms;
  for (int dictation = 1; dictation <= kDictations; ++dictation) {
    SCOPED_TRACE("dictation " + std::to_string(dictation));
    dictate();
    ASSERT_FALSE(HasFatalFailure());
    // Done: every dictation is recorded, and the page shows it within a second and keeps showing
    // it (a page left with an older snapshot shows one less until the next dictation).
    const auto done = std::chrono::steady_clock::now();
    EXPECT_EQ(recorded_dictations(), dictation) << "the dictation was not recorded";
    const bool shown = wait_for([&] { return page.dictations() == dictation; }, 1s);
    delays_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - done).count());
    EXPECT_TRUE(shown) << "the home page shows " << page.dictations().value_or(-1)
                       << " dictations a second after the dictation ended";
    // Still shown a little later, once the page's own reads of the dictation came back.
    // (A read can miss the page's tree for a moment on a busy machine; only a figure counts.)
    std::this_thread::sleep_for(700ms);
    std::optional<long> later;
    wait_for(
        [&] {
          later = page.dictations();
          return later.has_value();
        },
        5s);
    EXPECT_EQ(later, dictation);
  }
  std::sort(delays_ms.begin(), delays_ms.end());
  std::printf("home page after each dictation: median %.0f ms, p90 %.0f ms, worst %.0f ms\n",
              delays_ms[delays_ms.size() / 2], delays_ms[delays_ms.size() * 9 / 10],
              delays_ms.back());
}

// A store that cannot be opened, on a desktop that dictates for real: the home page names it, a
// dictation is still typed into the focused field, and once the file is mended the notice's
// Try again takes the store back (the home page's history list with it).
TEST_F(HomePageProgram, AStoreOutOfUseKeepsDictationAndTryAgainTakesItBackOnceMended) {
  const auto set_version = [this](const char* database, int version) {
    auto connection = sqlite::Connection::open(desktop_.folder().file(database), 1000);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute("PRAGMA user_version = " + std::to_string(version)));
  };
  // What a user does on the notice's advice.
  const auto move_away = [this](const char* file) {
    std::filesystem::rename(desktop_.folder().file(file),
                            desktop_.folder().file(std::string(file) + ".moved"));
  };
  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::function<void()> mend;
    std::string notice;   // the notice's title
    std::string feature;  // as the program logs it
  };
  const std::vector<Case> cases = {
      {"history log is a folder",
       [this] {
         std::filesystem::create_directories(desktop_.folder().file("Torvel/history.db-wal"));
       },
       [this] { std::filesystem::remove_all(desktop_.folder().file("Torvel/history.db-wal")); },
       "History is unavailable", "history"},
      {"history from a newer release", [&] { set_version("Torvel/history.db", 99); },
       [&] { move_away("Torvel/history.db"); }, "History is unavailable", "history"},
      {"user data from a newer release", [&] { set_version("Torvel/torvel.db", 99); },
       [&] { move_away("Torvel/torvel.db"); }, "Dictionary, phrases and recipes are unavailable",
       "userData"},
  };
  insertion::EntryWindow entry("");
  ASSERT_NE(entry.window(), 0u);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    for (const char* file : {"Torvel/history.db", "Torvel/history.db-wal", "Torvel/history.db-shm",
                             "Torvel/torvel.db", "Torvel/torvel.db-wal", "Torvel/torvel.db-shm"})
      std::filesystem::remove_all(desktop_.folder().file(file));
    row.spoil();
    ASSERT_FALSE(HasFatalFailure());
    auto started = testing::start_voice_program(desktop_);
    ASSERT_TRUE(started) << started.error().message;
    program_.emplace(std::move(*started));
    HomePageReader page(program_->pid());
    ASSERT_TRUE(wait_for([&] { return page.shows(row.notice); }, 120s))
        << "no notice \"" << row.notice << "\"\n"
        << desktop_.log();
    if (row.feature == "history") {
      EXPECT_TRUE(page.shows("Your transcription history cannot be opened"));
    }
    const std::string available_again = "[INFO] " + row.feature + " available again\n";
    const std::size_t taken_back = count_logged(available_again);

    ASSERT_TRUE(testing::activate_window(desktop_, entry.window()));
    const std::string before = entry.text();
    dictate();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(wait_for([&] { return entry.text().size() > before.size(); }, 10s))
        << "nothing typed: " << entry.text();

    row.mend();
    // The page's tree can be out of reach for a while on a busy machine (the start of a full
    // run): asked again, within the bound the notice itself has.
    ASSERT_TRUE(wait_for([&] { return page.press(row.notice, "Try again"); }, 120s));
    EXPECT_TRUE(wait_for([&] { return count_logged(available_again) > taken_back; }, 30s))
        << desktop_.log();
    EXPECT_TRUE(wait_for([&] { return !page.shows(row.notice); }, 30s)) << "the notice stayed";

    if (row.feature == "history") {
      EXPECT_TRUE(wait_for([&] { return page.shows("Your transcription history is empty"); }, 30s))
          << "the home page's history did not come back";
    }
    program_->kill();
    program_.reset();
  }
}

}  // namespace
}  // namespace torvel
