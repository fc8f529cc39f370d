// Dictation after dictation in torvel_voice itself, each read off the home page as the user sees
// it: the page's own accessibility tree, through a private accessibility bus, gives the count the
// statistics show. Every dictation must show there once it is done, whatever the page was reading
// meanwhile; a page left with an older snapshot would show one less until the next dictation.

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/sqlite.h"
#include "e2e/dictation_session.h"

namespace torvel {
namespace {

using namespace std::chrono_literals;
using testing::wait_for;

constexpr int kDictations = 50;

std::string name_of(AtspiAccessible* node) {
  gchar* name = atspi_accessible_get_name(node, nullptr);
  std::string out = name != nullptr ? name : "";
  g_free(name);
  return out;
}

std::string text_of(AtspiAccessible* node) {
  AtspiText* text = atspi_accessible_get_text_iface(node);
  if (text == nullptr) return "";
  const gint count = atspi_text_get_character_count(text, nullptr);
  gchar* chars = atspi_text_get_text(text, 0, count, nullptr);
  std::string out = chars != nullptr ? chars : "";
  g_free(chars);
  g_object_unref(text);
  return out;
}

// Whether the node is named `name`, or is a paragraph of that text.
bool named_or_saying(AtspiAccessible* node, const std::string& name) {
  if (name_of(node) == name) return true;
  return atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_PARAGRAPH && text_of(node) == name;
}

// The first node below `node` (depth first) with the role and name, as a new reference; with
// ATSPI_ROLE_INVALID, any node named so or paragraph saying so.
AtspiAccessible* find_node(AtspiAccessible* node, AtspiRole role, const std::string& name,
                           int depth = 0) {
  if (depth > 40) return nullptr;
  const bool found =
      role == ATSPI_ROLE_INVALID
          ? named_or_saying(node, name)
          : atspi_accessible_get_role(node, nullptr) == role && name_of(node) == name;
  if (found) return static_cast<AtspiAccessible*>(g_object_ref(node));
  const gint children = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    if (child == nullptr) continue;
    AtspiAccessible* found = find_node(child, role, name, depth + 1);
    g_object_unref(child);
    if (found != nullptr) return found;
  }
  return nullptr;
}

// Reads the program's home page through the accessibility bus.
class HomePageReader {
 public:
  explicit HomePageReader(int pid) : pid_(pid) { atspi_init(); }

  // The dictations the statistics show (the second figure of the "Statistics" area), read
  // afresh; nothing while the page cannot be read.
  std::optional<long> dictations() {
    AtspiAccessible* app = application();
    if (app == nullptr) return std::nullopt;
    atspi_accessible_clear_cache(app);
    AtspiAccessible* stats = find_node(app, ATSPI_ROLE_LANDMARK, "Statistics");
    g_object_unref(app);
    if (stats == nullptr) return std::nullopt;
    std::optional<long> count;
    if (AtspiAccessible* figure = atspi_accessible_get_child_at_index(stats, 1, nullptr)) {
      const std::string text = text_of(figure);
      if (!text.empty() && std::all_of(text.begin(), text.end(), ::isdigit))
        count = std::stol(text);
      g_object_unref(figure);
    }
    g_object_unref(stats);
    return count;
  }

  // Whether the page shows an element named `name` (a notice, by its title) or a paragraph of
  // that text.
  bool shows(const std::string& name) {
    AtspiAccessible* found = find(ATSPI_ROLE_INVALID, name);
    if (found != nullptr) g_object_unref(found);
    return found != nullptr;
  }

  // Presses the button named `name` inside the element named `within`, as a screen reader
  // does; false when there is none.
  bool press(const std::string& within, const std::string& name) {
    AtspiAccessible* area = find(ATSPI_ROLE_INVALID, within);
    if (area == nullptr) return false;
    AtspiAccessible* button = find_node(area, ATSPI_ROLE_PUSH_BUTTON, name);
    g_object_unref(area);
    if (button == nullptr) return false;
    bool pressed = false;
    if (AtspiAction* action = atspi_accessible_get_action_iface(button)) {
      pressed = atspi_action_do_action(action, 0, nullptr) != FALSE;
      g_object_unref(action);
    }
    g_object_unref(button);
    return pressed;
  }

 private:
  AtspiAccessible* find(AtspiRole role, const std::string& name) {
    AtspiAccessible* app = application();
    if (app == nullptr) return nullptr;
    atspi_accessible_clear_cache(app);
    AtspiAccessible* found = find_node(app, role, name);
    g_object_unref(app);
    return found;
  }

  AtspiAccessible* application() {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) return nullptr;
    atspi_accessible_clear_cache(desktop);
    AtspiAccessible* found = nullptr;
    const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < apps && found == nullptr; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
      if (app == nullptr) continue;
      if (static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid_) {
        found = app;
      } else {
        g_object_unref(app);
      }
    }
    g_object_unref(desktop);
    return found;
  }

  int pid_;
};

class HomePageProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/libexec/at-spi-bus-launcher")) {
      GTEST_SKIP() << "needs the accessibility bus launcher";
    }
    if (auto started = desktop_.start(true); !started) GTEST_SKIP() << started.error().message;
    auto started = testing::start_accessibility_bus(desktop_);
    ASSERT_TRUE(started) << started.error().message;
    launcher_.emplace(std::move(*started));
  }

  void TearDown() override {
    if (program_) program_->kill();
    if (launcher_) launcher_->terminate(2s);
  }

  // The dictations history.db holds, as its statistics count them.
  long recorded_dictations() const {
    auto stats = history::query_history_stats(
        history::history_store_for_path(desktop_.folder().file("Torvel/history.db")));
    return stats ? static_cast<long>(stats->total_dictations) : -1;
  }

  // One hotkey dictation of the spoken test sound, held for 2.5 s, up to its stop: it ends idle
  // with a transcript.
  void dictate() {
    const std::size_t starts = count_logged("[INFO] start dictation ok state=Listening\n");
    const std::size_t stops = count_logged("[INFO] stop dictation ok state=");
    const std::string done =
        "[INFO] stop dictation ok state=Idle pending=false lastTranscript=true";
    const std::size_t dones = count_logged(done);
    ASSERT_TRUE(desktop_.run_on_display("xdotool", {"keydown", "ctrl", "super"}));
    ASSERT_TRUE(wait_for(
        [&] { return count_logged("[INFO] start dictation ok state=Listening\n") > starts; }, 60s))
        << desktop_.log();
    ASSERT_TRUE(desktop_.speak());
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(desktop_.run_on_display("xdotool", {"keyup", "super", "ctrl"}));
    ASSERT_TRUE(
        wait_for([&] { return count_logged("[INFO] stop dictation ok state=") > stops; }, 180s))
        << desktop_.log();
    ASSERT_EQ(count_logged(done), dones + 1) << desktop_.log();
  }

  std::size_t count_logged(const std::string& text) const {
    const std::string log = desktop_.log();
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
      ++count;
    return count;
  }

  testing::DictationDesktop desktop_;
  std::optional<ChildProcess> launcher_;
  std::optional<ChildProcess> program_;
};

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
  long shown = 0;
  for (int dictation = 1; dictation <= kDictations; ++dictation) {
    SCOPED_TRACE("dictation " + std::to_string(dictation));
    dictate();
    ASSERT_FALSE(HasFatalFailure());
    // Done: from here the page must come to show what history.db holds, and keep showing it. A
    // page left with an older snapshot shows one less until the next dictation, far past this
    // bound; how long it really took is printed below. (A dictation whose field did not say in
    // time whether it takes a password is not recorded, and the count stays.)
    const auto done = std::chrono::steady_clock::now();
    const long recorded = recorded_dictations();
    ASSERT_GT(recorded, 0L);
    ASSERT_TRUE(wait_for([&] { return page.dictations() == recorded; }, 10s))
        << "the home page shows " << page.dictations().value_or(-1) << " dictations, history.db "
        << recorded;
    delays_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - done).count());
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
    EXPECT_EQ(later, recorded);
    shown = recorded;
  }
  std::printf("dictations recorded and shown: %ld of %d\n", shown, kDictations);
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
