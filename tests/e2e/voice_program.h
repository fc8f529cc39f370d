#pragma once

// torvel_voice itself on a private desktop with an accessibility bus of its own: the program's
// pages are read as a screen reader reads them, and dictations are made with the real hotkey.

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e/dictation_session.h"
#include "history/queries.h"
#include "history/store.h"

namespace torvel::testing {

using namespace std::chrono_literals;

inline std::string name_of(AtspiAccessible* node) {
  gchar* name = atspi_accessible_get_name(node, nullptr);
  std::string out = name != nullptr ? name : "";
  g_free(name);
  return out;
}

inline std::string text_of(AtspiAccessible* node) {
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
inline bool named_or_saying(AtspiAccessible* node, const std::string& name) {
  if (name_of(node) == name) return true;
  return atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_PARAGRAPH && text_of(node) == name;
}

// The first node below `node` (depth first) with the role and name, as a new reference; with
// ATSPI_ROLE_INVALID, any node named so or paragraph saying so.
inline AtspiAccessible* find_node(AtspiAccessible* node, AtspiRole role, const std::string& name,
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

// The application of process `pid` on the accessibility bus, as a new reference; null when it is
// not there.
inline AtspiAccessible* application_of_process(int pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) return nullptr;
  atspi_accessible_clear_cache(desktop);
  AtspiAccessible* found = nullptr;
  const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < apps && found == nullptr; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    if (static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
      found = app;
    } else {
      g_object_unref(app);
    }
  }
  g_object_unref(desktop);
  return found;
}

// The text of the first multi-line text field of process `pid` (an editor's document), read
// through the accessibility bus; nothing when it cannot be read.
inline std::optional<std::string> document_text_of(int pid) {
  atspi_init();
  AtspiAccessible* app = application_of_process(pid);
  if (app == nullptr) return std::nullopt;
  atspi_accessible_clear_cache(app);
  std::function<AtspiAccessible*(AtspiAccessible*, int)> find = [&](AtspiAccessible* node,
                                                                    int depth) -> AtspiAccessible* {
    if (depth > 40) return nullptr;
    if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_TEXT) {
      return static_cast<AtspiAccessible*>(g_object_ref(node));
    }
    const gint children = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < children; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
      if (child == nullptr) continue;
      AtspiAccessible* found = find(child, depth + 1);
      g_object_unref(child);
      if (found != nullptr) return found;
    }
    return nullptr;
  };
  AtspiAccessible* field = find(app, 0);
  g_object_unref(app);
  if (field == nullptr) return std::nullopt;
  std::string text = text_of(field);
  g_object_unref(field);
  return text;
}

// Reads the program's home page through the accessibility bus.
class HomePageReader {
 public:
  explicit HomePageReader(int pid) : pid_(pid) { atspi_init(); }

  // The dictations the statistics show (the second figure of the "Statistics" area), read
  // afresh; nothing while the page cannot be read. The figure found once is read again directly
  // (one call, so a check takes a moment however busy the machine), and looked for anew when it
  // no longer reads as a figure.
  std::optional<long> dictations() {
    if (figure_ != nullptr) {
      atspi_accessible_clear_cache(figure_);
      AtspiStateSet* states = atspi_accessible_get_state_set(figure_);
      const bool gone = states == nullptr || atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT);
      if (states != nullptr) g_object_unref(states);
      if (!gone) {
        if (auto count = count_in(figure_)) return count;
      }
      g_object_unref(figure_);
      figure_ = nullptr;
    }
    AtspiAccessible* app = application();
    if (app == nullptr) return std::nullopt;
    atspi_accessible_clear_cache(app);
    AtspiAccessible* stats = find_node(app, ATSPI_ROLE_LANDMARK, "Statistics");
    g_object_unref(app);
    if (stats == nullptr) return std::nullopt;
    std::optional<long> count;
    if (AtspiAccessible* figure = atspi_accessible_get_child_at_index(stats, 1, nullptr)) {
      count = count_in(figure);
      if (count) {
        figure_ = figure;
      } else {
        g_object_unref(figure);
      }
    }
    g_object_unref(stats);
    return count;
  }

  ~HomePageReader() {
    if (figure_ != nullptr) g_object_unref(figure_);
  }
  HomePageReader(const HomePageReader&) = delete;
  HomePageReader& operator=(const HomePageReader&) = delete;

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

  AtspiAccessible* application() { return application_of_process(pid_); }

  static std::optional<long> count_in(AtspiAccessible* figure) {
    const std::string text = text_of(figure);
    if (text.empty() || !std::all_of(text.begin(), text.end(), ::isdigit)) return std::nullopt;
    return std::stol(text);
  }

  int pid_;
  AtspiAccessible* figure_ = nullptr;  // the statistics' dictation figure, once found
};

class VoiceProgramTest : public ::testing::Test {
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

  // One hotkey dictation of the spoken test sound, held for `hold` after the sound, up to its
  // stop: it ends idle with a transcript (with `ended_idle`, whether it did is said there instead).
  // `at_key_down` runs right after the key goes down.
  void dictate(std::chrono::milliseconds hold = 2500ms,
               const std::function<void()>& at_key_down = {}, bool* ended_idle = nullptr) {
    const std::size_t starts = count_logged("[INFO] start dictation ok state=Listening\n");
    const std::size_t stops = count_logged("[INFO] stop dictation ok state=");
    const std::string done =
        "[INFO] stop dictation ok state=Idle pending=false lastTranscript=true";
    const std::size_t dones = count_logged(done);
    ASSERT_TRUE(desktop_.run_on_display("xdotool", {"keydown", "ctrl", "super"}));
    if (at_key_down) at_key_down();
    ASSERT_TRUE(wait_for(
        [&] { return count_logged("[INFO] start dictation ok state=Listening\n") > starts; }, 60s))
        << desktop_.log();
    ASSERT_TRUE(desktop_.speak());
    std::this_thread::sleep_for(hold);
    ASSERT_TRUE(desktop_.run_on_display("xdotool", {"keyup", "super", "ctrl"}));
    ASSERT_TRUE(
        wait_for([&] { return count_logged("[INFO] stop dictation ok state=") > stops; }, 180s))
        << desktop_.log();
    if (ended_idle != nullptr) {
      *ended_idle = count_logged(done) == dones + 1;
      return;
    }
    ASSERT_EQ(count_logged(done), dones + 1) << desktop_.log();
  }

  // Starts torvel_voice and waits until its hotkey is installed.
  void start_program() {
    auto started = testing::start_voice_program(desktop_);
    ASSERT_TRUE(started) << started.error().message;
    program_.emplace(std::move(*started));
    ASSERT_TRUE(wait_for(
        [&] { return count_logged("[INFO] desktop runtime hotkey installed\n") > 0; }, 120s))
        << desktop_.log();
  }

  std::size_t count_logged(const std::string& text) const {
    const std::string log = whole_log();
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
      ++count;
    return count;
  }

  // The program's log since its start, across its rotations (it is asked often enough that the
  // log turns over at most once between two asks).
  std::string whole_log() const {
    const std::string current = desktop_.log();
    const bool turned_over = !head_.empty() && (current.size() < read_of_current_ ||
                                                current.compare(0, head_.size(), head_) != 0);
    // The file read last time is the previous one now, whole.
    if (turned_over) archived_ += desktop_.folder().read("Torvel/logs/torvel.log.1");
    read_of_current_ = current.size();
    head_ = current.substr(0, std::min<std::size_t>(current.size(), 256));
    return archived_ + current;
  }

  testing::DictationDesktop desktop_;
  std::optional<ChildProcess> launcher_;
  std::optional<ChildProcess> program_;

 private:
  mutable std::string archived_;  // the log's earlier files
  mutable std::size_t read_of_current_ = 0;
  mutable std::string head_;
};

}  // namespace torvel::testing
