// Real applications read through the accessibility bus: learning from an edit in a Chromium text
// area below a very long page and in a GTK editor, and telling password fields from
// other fields. Each test runs in an accessibility session of its own
// (fixtures/accessible_desktop.h) on a private display with a window manager.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "core/file_io.h"
#include "core/text.h"
#include "core/thread.h"
#include "desktop_apps.h"
#include "desktop_session.h"
#include "fixtures/accessible_desktop.h"
#include "fixtures/private_display.h"
#include "insertion/dictionary_learning.h"
#include "insertion/insert_text.h"
#include "insertion/post_watch.h"
#include "insertion/text_before_caret.h"
#include "settings/user_data_db.h"
#include "settings/user_data_repository.h"

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kInitial = "Dear Sam, Hello world. Bye";

// Passes every read to the real accessibility bus and counts the reads that gave text.
class CountingAccessibility final : public platform::Accessibility {
 public:
  explicit CountingAccessibility(platform::Accessibility* real) : real_(real) {}
  std::optional<std::string> browser_address(platform::WindowHandle window,
                                             std::uint32_t process_id) override {
    return real_->browser_address(window, process_id);
  }
  Result<platform::FieldText> focused_text(platform::WindowHandle window,
                                           std::uint32_t process_id) override {
    auto field = real_->focused_text(window, process_id);
    if (field) ++texts_read;
    return field;
  }
  platform::PasswordCheck focused_field_is_password(platform::WindowHandle window,
                                                    std::uint32_t process_id,
                                                    std::chrono::milliseconds limit) override {
    return real_->focused_field_is_password(window, process_id, limit);
  }

  std::atomic<int> texts_read{0};

 private:
  platform::Accessibility* real_;
};

// A private display with a window manager, and the desktop of it whose text reads are counted.
struct WatchedDesktop {
  testing::PrivateDisplay display;
  Desktop desktop;
  std::optional<CountingAccessibility> counting;

  Result<void> open() {
    auto made = apps::start_managed_desktop(display);
    if (!made) return fail(made.error());
    desktop = *made;
    counting.emplace(made->accessibility);
    desktop.accessibility = &*counting;
    return {};
  }
};

// Waits until the window in front belongs to a program whose focused field reads `expected`.
std::optional<InsertionTarget> wait_for_field(const Desktop& desktop, std::string_view expected) {
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    const InsertionTarget front = capture_window_in_front(desktop);
    if (front.hwnd != 0) {
      auto field = desktop.accessibility->focused_text(front.hwnd, front.process_id);
      if (field && field->text == expected) return front;
    }
    std::this_thread::sleep_for(200ms);
  }
  return std::nullopt;
}

// The watch on a thread of its own, handing each settled state of the user's edit to `on_state`.
// Once the state of the field's final text has been handed over, the watch is ended as the next
// dictation would end it, rather than after the rest of its 20 seconds.
class RunningWatch {
 public:
  RunningWatch(const Desktop& desktop, std::string dictated, const InsertionTarget& target,
               std::string initial, CorrectionHandler on_state,
               WatchTimings timings = WatchTimings{})
      : desktop_(desktop), dictated_(std::move(dictated)), initial_(std::move(initial)) {
    thread_ = std::thread([this, target, timings, on_state = std::move(on_state)] {
      run_post_insertion_watch(
          desktop_, dictated_, target, timings,
          [&](std::string_view a, std::string_view b, const std::vector<std::string>& clipboard) {
            on_state(a, b, clipboard);
            std::lock_guard lock(mutex_);
            handed_.emplace_back(b);
            handed_changed_.notify_all();
          },
          &stop_);
    });
  }
  ~RunningWatch() { finish(0s); }

  // Waits (within `bound`) until the watch has handed `state` over.
  bool wait_for_handed(const std::string& state, std::chrono::seconds bound) {
    std::unique_lock lock(mutex_);
    return handed_changed_.wait_for(lock, bound, [&] {
      return std::find(handed_.begin(), handed_.end(), state) != handed_.end();
    });
  }

  // After the user's keys: waits (within `bound`) until the watch has handed over the state of
  // the field's text as it now reads, then ends the watch. Returns every state handed over.
  std::vector<std::string> finish(std::chrono::seconds bound,
                                  const InsertionTarget* target = nullptr) {
    if (target != nullptr) {
      auto field = desktop_.accessibility->focused_text(target->hwnd, target->process_id);
      std::optional<std::string> expected;
      if (field) expected = analyze_target_change(dictated_, initial_, field->text);
      // Back to the dictated text after a correction: that state is handed over too.
      bool handed_before = false;
      {
        std::lock_guard lock(mutex_);
        handed_before = !handed_.empty();
      }
      if (field && !expected && handed_before &&
          shows_inserted_text_again(dictated_, initial_, field->text)) {
        expected = std::string(trim(dictated_));
      }
      if (expected) {
        std::unique_lock lock(mutex_);
        handed_changed_.wait_for(lock, bound,
                                 [&] { return !handed_.empty() && handed_.back() == *expected; });
      }
    }
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return handed_;
  }

 private:
  const Desktop& desktop_;
  std::string dictated_;
  std::string initial_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable handed_changed_;
  std::vector<std::string> handed_;
  std::thread thread_;
};

// Learns from each state a watch hands over as the program does: a later state takes back what
// an earlier one taught, so the data folder ends with what the edit's last state teaches.
struct EditLearner {
  fs::path data;
  std::string before_replacements;
  std::optional<std::string> corrected;
  std::optional<Result<LearningOutcome>> outcome;
  std::optional<LearnedDictionaryEntry> learned;

  CorrectionHandler handler() {
    return
        [this](std::string_view a, std::string_view b, const std::vector<std::string>& clipboard) {
          corrected = std::string(b);
          outcome = learn_dictionary_entry(data, a, b, clipboard, before_replacements, learned);
          learned.reset();
          if (*outcome) {
            if (const auto* entry = std::get_if<LearnedDictionaryEntry>(&**outcome))
              learned = *entry;
          }
        };
  }
};

struct Application {
  const char* name;
  const char* program;  // in /usr/bin
  // Starts the program showing kInitial, with the keyboard focus in that text.
  std::function<Result<ChildProcess>(const std::string& display, const fs::path& folder)> start;
  // Keys that bring the caret to the end of the text.
  std::vector<std::string> to_end;
};

// An editor from /usr/bin opening a letter that holds kInitial.
Result<ChildProcess> start_editor(const char* program, const std::string& display,
                                  const fs::path& folder) {
  const fs::path file = folder / "letter.txt";
  if (auto written = write_file_atomically(file, std::string(kInitial)); !written) {
    return fail(written.error());
  }
  return testing::start_on_display(display, program, {file.string()}, folder / "home");
}

const Application kApplications[] = {
    {"Chromium text area below 1,500 paragraphs",
     "chromium",
     [](const std::string& display, const fs::path& folder) -> Result<ChildProcess> {
       const fs::path page = folder / "page.html";
       if (auto written = write_file_atomically(
               page, testing::page_with_text_area(1500, std::string(kInitial)));
           !written) {
         return fail(written.error());
       }
       return testing::start_chromium(display, page, folder / "profile");
     },
     {}},
    {"GTK editor (mousepad)",
     "mousepad",
     [](const std::string& display, const fs::path& folder) {
       return start_editor("mousepad", display, folder);
     },
     {"ctrl+End"}},
    {"Qt editor (featherpad)",
     "featherpad",
     [](const std::string& display, const fs::path& folder) {
       return start_editor("featherpad", display, folder);
     },
     {"ctrl+End"}},
};

TEST(DesktopLearning, LearnsFromAnEditInEachApplicationThatExposesItsText) {
  TORVEL_RUN_IN_ACCESSIBILITY_SESSION();
  WatchedDesktop watched;
  auto opened = watched.open();
  ASSERT_TRUE(opened) << opened.error().message;
  const auto& display = watched.display;
  const Desktop& desktop = watched.desktop;
  const auto& counting = *watched.counting;

  for (const auto& app : kApplications) {
    SCOPED_TRACE(app.name);
    if (!fs::exists(fs::path("/usr/bin") / app.program)) {
      ADD_FAILURE() << app.program << " is not installed (scripts/setup.sh installs it)";
      continue;
    }
    char folder_template[] = "/tmp/torvel-learning-XXXXXX";
    const fs::path folder = ::mkdtemp(folder_template);
    auto program = app.start(display.name(), folder);
    ASSERT_TRUE(program) << program.error().message;

    auto target = wait_for_field(desktop, kInitial);
    if (!target) {
      const InsertionTarget front = capture_window_in_front(desktop);
      auto field = desktop.accessibility->focused_text(front.hwnd, front.process_id);
      FAIL() << "the field never showed its text through the accessibility bus; in front: "
             << front.window_title.value_or("no window") << " (process " << front.process_id
             << ", the program is " << program->pid()
             << "), read: " << (field ? "\"" + field->text + "\"" : field.error().message);
    }

    WatchTimings timings;
    timings.poll_window = 20000ms;
    std::vector<std::pair<std::string, std::string>> learned;
    const int reads_before = counting.texts_read;
    RunningWatch watch(
        desktop, "Hello world.", *target, std::string(kInitial),
        [&](std::string_view a, std::string_view b, const std::vector<std::string>&) {
          learned.emplace_back(std::string(a), std::string(b));
        },
        timings);
    // The watch has its first text before the user edits.
    for (int i = 0; i < 300 && counting.texts_read == reads_before; ++i)
      std::this_thread::sleep_for(50ms);
    std::vector<std::string> keys = {"key", "--delay", "60"};
    keys.insert(keys.end(), app.to_end.begin(), app.to_end.end());
    for (const char* key : {"Left", "Left", "Left", "Left", "Left", "BackSpace", "BackSpace", "d"})
      keys.emplace_back(key);
    EXPECT_TRUE(display.run("xdotool", keys));
    (void)watch.finish(30s, &*target);

    ASSERT_EQ(learned.size(), 1u);
    EXPECT_EQ(learned[0].first, "Hello world.");
    EXPECT_EQ(learned[0].second, "Hello word.");
    program->terminate(5s);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

// A dictation pasted into mousepad, then the user's own Ctrl+V: the clipboard's text (the user's,
// put back after the dictation's paste) lands glued to the dictated words or over one of them.
// Whatever the watch then hands to learning, nothing is learned.
TEST(DesktopLearning, AHandPasteAfterADictationTeachesNothing) {
  TORVEL_RUN_IN_ACCESSIBILITY_SESSION();
  for (const char* program : {"/usr/bin/mousepad", "/usr/bin/xclip", "/usr/bin/xdotool"}) {
    ASSERT_TRUE(fs::exists(program)) << program << " is not installed (scripts/setup.sh)";
  }
  WatchedDesktop watched;
  auto opened = watched.open();
  ASSERT_TRUE(opened) << opened.error().message;
  const auto& display = watched.display;
  const Desktop& desktop = watched.desktop;
  const auto& counting = *watched.counting;

  char folder_template[] = "/tmp/torvel-hand-paste-XXXXXX";
  const fs::path folder = ::mkdtemp(folder_template);
  ASSERT_TRUE(write_file_atomically(folder / "notes.txt", std::string("Notes")));
  auto program = testing::start_on_display(display.name(), "mousepad",
                                           {(folder / "notes.txt").string()}, folder / "home");
  ASSERT_TRUE(program) << program.error().message;
  auto target = wait_for_field(desktop, "Notes");
  ASSERT_TRUE(target) << "mousepad never showed its text through the accessibility bus";

  const std::string user_clipboard = "ORIG-mousepad-1";
  const std::string dictated = "hello world.";
  struct Edit {
    const char* name;
    std::vector<std::vector<std::string>> xdotool;  // one run each, after the dictation
  };
  const Edit edits[] = {
      {"Ctrl+V after the dictation, then typing",
       {{"key", "ctrl+v"}, {"type", "--delay", "60", " |"}, {"key", "Return"}}},
      {"Ctrl+V over a dictated word",
       {{"key", "--delay", "60", "Left", "ctrl+shift+Left", "ctrl+v"}}},
  };
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.name);
    // An empty document, and the user's own text on the clipboard.
    ASSERT_TRUE(display.run("xdotool", {"key", "--delay", "60", "ctrl+a", "Delete"}));
    ASSERT_TRUE(apps::wait_until(
        [&] {
          auto field = desktop.accessibility->focused_text(target->hwnd, target->process_id);
          return !field || field->text.empty();
        },
        20s));
    ASSERT_TRUE(apps::put_clipboard_text(user_clipboard));

    auto inserted = insert_text(desktop, dictated, *target);
    ASSERT_TRUE(inserted) << inserted.error().message;
    ASSERT_TRUE(inserted->paste_taken);

    EditLearner learner{folder / "data"};
    const auto& corrected = learner.corrected;
    const auto& outcome = learner.outcome;
    const int reads_before = counting.texts_read;
    RunningWatch watch(desktop, dictated, *target, dictated, learner.handler());
    // The watch has its first text, and the clipboard holds the user's text again.
    ASSERT_TRUE(apps::wait_until([&] { return counting.texts_read > reads_before; }, 30s));
    ASSERT_TRUE(apps::wait_until(
        [&] {
          testing::ProgramOptions read;
          read.args = {"10", "/usr/bin/xclip", "-selection", "clipboard", "-o"};
          return testing::run_program("/usr/bin/timeout", read).out == user_clipboard;
        },
        30s));
    for (const auto& run : edit.xdotool) {
      EXPECT_TRUE(display.run("xdotool", run));
      // The editor fetches a paste after the key; what is typed next waits for it, as a
      // person's next keys come after they see the paste.
      if (run.back() == "ctrl+v") {
        EXPECT_TRUE(apps::wait_until(
            [&] {
              auto field = desktop.accessibility->focused_text(target->hwnd, target->process_id);
              return field && field->text.find(user_clipboard) != std::string::npos;
            },
            20s));
      }
    }
    (void)watch.finish(30s, &*target);

    ASSERT_TRUE(corrected) << "the watch saw no change";
    EXPECT_NE(corrected->find(user_clipboard), std::string::npos) << *corrected;
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(*outcome) << (*outcome).error().message;
    const auto* skipped = std::get_if<NothingLearned>(&**outcome);
    ASSERT_NE(skipped, nullptr) << std::get<LearnedDictionaryEntry>(**outcome).message;
    EXPECT_EQ(skipped->reason, "clipboard-text-pasted");
    auto entries = settings::load_dictionary_entries(settings::user_data_db_path(folder / "data"));
    ASSERT_TRUE(entries) << entries.error().message;
    EXPECT_TRUE(entries->empty());
  }
  program->terminate(5s);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// A dictation pasted into mousepad, then corrections a user makes by hand: a name the model cut
// short, a word a learned replacement wrote, and the right spelling copied and pasted over a
// misheard word. The watch hands each to learning, which saves what the next dictation needs.
TEST(DesktopLearning, CorrectionsMadeInAnEditorAreLearned) {
  TORVEL_RUN_IN_ACCESSIBILITY_SESSION();
  for (const char* program : {"/usr/bin/mousepad", "/usr/bin/xclip", "/usr/bin/xdotool"}) {
    ASSERT_TRUE(fs::exists(program)) << program << " is not installed (scripts/setup.sh)";
  }
  WatchedDesktop watched;
  auto opened = watched.open();
  ASSERT_TRUE(opened) << opened.error().message;
  const auto& display = watched.display;
  const Desktop& desktop = watched.desktop;
  const auto& counting = *watched.counting;

  char folder_template[] = "/tmp/torvel-corrections-XXXXXX";
  const fs::path folder = ::mkdtemp(folder_template);
  ASSERT_TRUE(write_file_atomically(folder / "notes.txt", std::string("Notes")));
  auto program = testing::start_on_display(display.name(), "mousepad",
                                           {(folder / "notes.txt").string()}, folder / "home");
  ASSERT_TRUE(program) << program.error().message;
  auto target = wait_for_field(desktop, "Notes");
  ASSERT_TRUE(target) << "mousepad never showed its text through the accessibility bus";

  using settings::ReplacementEntry;
  using settings::UserDictionaryEntry;
  using settings::VocabularyEntry;
  struct Edit {
    const char* name;
    std::vector<UserDictionaryEntry> dictionary;  // before the dictation
    std::string clipboard;                        // the user's, before the dictation
    std::string dictated;
    std::string before_replacements;  // the dictation before the dictionary's replacements
    std::vector<std::string> keys;    // xdotool's arguments, after the dictation
    std::string message;
    std::vector<UserDictionaryEntry> after;
  };
  const Edit edits[] = {
      {"a letter typed onto a name cut short",
       {},
       "ORIG-unrelated",
       "I met Sara today.",
       "",
       {"key", "--delay", "60", "Left", "Left", "Left", "Left", "Left", "Left", "Left", "h"},
       "Added: Sarah",
       {VocabularyEntry{"Sarah", true}}},
      {"a word a learned replacement wrote",
       {ReplacementEntry{"apfel9", "Kumquat1", true}},
       "ORIG-unrelated",
       "I like Kumquat1 a lot.",
       "I like apfel9 a lot.",
       {"key", "--delay", "60", "Left", "Left", "Left", "Left", "Left", "Left", "Left", "BackSpace",
        "2"},
       "Learned: apfel9 -> Kumquat2",
       {ReplacementEntry{"apfel9", "Kumquat2", true}}},
      {"the right spelling pasted over a misheard name",
       {},
       "John",
       "send it to jon tomorrow.",
       "",
       {"key", "--delay", "60", "Left", "Left", "Left", "Left", "Left", "Left", "Left", "Left",
        "Left", "Left", "ctrl+shift+Left", "ctrl+v"},
       "Learned: jon -> John",
       {ReplacementEntry{"jon", "John", true}}},
  };
  int round = 0;
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.name);
    const fs::path data = folder / ("data-" + std::to_string(++round));
    const auto db = settings::user_data_db_path(data);
    ASSERT_TRUE(settings::save_dictionary_entries(db, edit.dictionary));
    ASSERT_TRUE(display.run("xdotool", {"key", "--delay", "60", "ctrl+a", "Delete"}));
    ASSERT_TRUE(apps::wait_until(
        [&] {
          auto field = desktop.accessibility->focused_text(target->hwnd, target->process_id);
          return !field || field->text.empty();
        },
        20s));
    ASSERT_TRUE(apps::put_clipboard_text(edit.clipboard));

    auto inserted = insert_text(desktop, edit.dictated, *target);
    ASSERT_TRUE(inserted) << inserted.error().message;
    ASSERT_TRUE(inserted->paste_taken);

    EditLearner learner{data, edit.before_replacements};
    const auto& corrected = learner.corrected;
    const auto& outcome = learner.outcome;
    const int reads_before = counting.texts_read;
    RunningWatch watch(desktop, edit.dictated, *target, edit.dictated, learner.handler());
    // The watch has its first text, and the clipboard holds the user's text again.
    ASSERT_TRUE(apps::wait_until([&] { return counting.texts_read > reads_before; }, 30s));
    ASSERT_TRUE(apps::wait_until(
        [&] {
          testing::ProgramOptions read;
          read.args = {"10", "/usr/bin/xclip", "-selection", "clipboard", "-o"};
          return testing::run_program("/usr/bin/timeout", read).out == edit.clipboard;
        },
        30s));
    EXPECT_TRUE(display.run("xdotool", edit.keys));
    (void)watch.finish(30s, &*target);

    ASSERT_TRUE(corrected) << "the watch saw no change";
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(*outcome) << (*outcome).error().message;
    const auto* learned = std::get_if<LearnedDictionaryEntry>(&**outcome);
    ASSERT_NE(learned, nullptr) << *corrected << ": " << std::get<NothingLearned>(**outcome).reason;
    EXPECT_EQ(learned->message, edit.message) << *corrected;
    auto entries = settings::load_dictionary_entries(db);
    ASSERT_TRUE(entries) << entries.error().message;
    EXPECT_EQ(*entries, edit.after);
  }
  program->terminate(5s);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// The user stops in the middle of an edit for longer than the watch's stability time, so the
// half-typed word is learned; then the edit goes on. The entry the half-made state taught gives
// way to what the finished edit teaches, and to nothing when the word is typed back as it was.
TEST(DesktopLearning, AnEditFinishedAfterAPauseTeachesOnlyItsEnd) {
  TORVEL_RUN_IN_ACCESSIBILITY_SESSION();
  for (const char* program : {"/usr/bin/mousepad", "/usr/bin/xdotool"}) {
    ASSERT_TRUE(fs::exists(program)) << program << " is not installed (scripts/setup.sh)";
  }
  WatchedDesktop watched;
  auto opened = watched.open();
  ASSERT_TRUE(opened) << opened.error().message;
  const auto& display = watched.display;
  const Desktop& desktop = watched.desktop;
  const auto& counting = *watched.counting;

  char folder_template[] = "/tmp/torvel-half-edit-XXXXXX";
  const fs::path folder = ::mkdtemp(folder_template);
  ASSERT_TRUE(write_file_atomically(folder / "notes.txt", std::string("Notes")));
  auto program = testing::start_on_display(display.name(), "mousepad",
                                           {(folder / "notes.txt").string()}, folder / "home");
  ASSERT_TRUE(program) << program.error().message;
  auto target = wait_for_field(desktop, "Notes");
  ASSERT_TRUE(target) << "mousepad never showed its text through the accessibility bus";

  using settings::ReplacementEntry;
  using settings::UserDictionaryEntry;
  struct Edit {
    const char* name;
    std::vector<std::string> after_pause;  // xdotool's arguments once the half state is learned
    std::vector<UserDictionaryEntry> after;
  };
  const Edit edits[] = {
      {"the word finished otherwise",
       {"key", "--delay", "60", "BackSpace", "d"},
       {ReplacementEntry{"world", "word", true}}},
      {"the word typed back as it was", {"key", "--delay", "60", "d"}, {}},
  };
  const std::string dictated = "hello world.";
  int round = 0;
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.name);
    const fs::path data = folder / ("data-" + std::to_string(++round));
    ASSERT_TRUE(display.run("xdotool", {"key", "--delay", "60", "ctrl+a", "Delete"}));
    ASSERT_TRUE(apps::wait_until(
        [&] {
          auto field = desktop.accessibility->focused_text(target->hwnd, target->process_id);
          return !field || field->text.empty();
        },
        20s));
    auto inserted = insert_text(desktop, dictated, *target);
    ASSERT_TRUE(inserted) << inserted.error().message;
    ASSERT_TRUE(inserted->paste_taken);

    EditLearner learner{data};
    const int reads_before = counting.texts_read;
    RunningWatch watch(desktop, dictated, *target, dictated, learner.handler());
    ASSERT_TRUE(apps::wait_until([&] { return counting.texts_read > reads_before; }, 30s));
    // "world" loses its last letter, and the user stops to think.
    EXPECT_TRUE(display.run("xdotool", {"key", "--delay", "60", "Left", "BackSpace"}));
    ASSERT_TRUE(watch.wait_for_handed("hello worl.", 30s)) << "the half-typed word was not seen";
    EXPECT_TRUE(display.run("xdotool", edit.after_pause));
    const auto handed = watch.finish(30s, &*target);
    ASSERT_FALSE(handed.empty());
    EXPECT_EQ(handed.front(), "hello worl.");

    auto entries = settings::load_dictionary_entries(settings::user_data_db_path(data));
    ASSERT_TRUE(entries) << entries.error().message;
    EXPECT_EQ(*entries, edit.after);
  }
  program->terminate(5s);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// How many of this process's threads carry the watch's name.
int running_watch_threads() {
  const std::string wanted = system_thread_name(kPostWatchThreadName);
  int count = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == wanted) ++count;
  }
  return count;
}

// Two dictations one after another into mousepad, as the program makes them: each starts by
// reading the text before the caret (beside the recording) and ends the watch of the dictation
// before it into the window. The second joins the first with a space and a capital, and the first
// one's watch is over before the second's text goes in, so it never takes it for a correction.
TEST(DesktopLearning, TwoDictationsInARowJoinAndTheFirstWatchEnds) {
  TORVEL_RUN_IN_ACCESSIBILITY_SESSION();
  for (const char* program : {"/usr/bin/mousepad", "/usr/bin/xdotool"}) {
    ASSERT_TRUE(fs::exists(program)) << program << " is not installed (scripts/setup.sh)";
  }
  WatchedDesktop watched;
  auto opened = watched.open();
  ASSERT_TRUE(opened) << opened.error().message;
  const auto& display = watched.display;
  const Desktop& desktop = watched.desktop;
  install_desktop(desktop);

  char folder_template[] = "/tmp/torvel-two-dictations-XXXXXX";
  const fs::path folder = ::mkdtemp(folder_template);
  ASSERT_TRUE(write_file_atomically(folder / "notes.txt", std::string("Notes")));
  ::setenv("APPDATA", (folder / "appdata").c_str(), 1);
  std::atomic<int> learning_attempts{0};
  set_learning_event_sink([&](const LearningEvent&) { ++learning_attempts; });
  auto program = testing::start_on_display(display.name(), "mousepad",
                                           {(folder / "notes.txt").string()}, folder / "home");
  ASSERT_TRUE(program) << program.error().message;
  auto target = wait_for_field(desktop, "Notes");
  ASSERT_TRUE(target) << "mousepad never showed its text through the accessibility bus";
  ASSERT_TRUE(display.run("xdotool", {"key", "--delay", "60", "ctrl+a", "Delete"}));
  ASSERT_TRUE(apps::wait_until(
      [&] {
        auto field = desktop.accessibility->focused_text(target->hwnd, target->process_id);
        return !field || field->text.empty();
      },
      20s));

  // One dictation from its start to its paste and the watch after it.
  const auto dictate = [&](std::string_view text) {
    InsertionTarget into = *target;
    end_post_insertion_watches_into(into.hwnd);
    start_text_before_caret_read(desktop, into);
    // The earlier watch is gone while this dictation still records.
    EXPECT_TRUE(apps::wait_until([] { return running_watch_threads() == 0; }, 5s))
        << "the watch of the dictation before still runs";
    stop_text_before_caret_reads();  // the recording gives the read this long and more
    const std::string pasted = join_text_before_caret(into, text, {});
    auto inserted = insert_text(desktop, pasted, into);
    ASSERT_TRUE(inserted) << inserted.error().message;
    ASSERT_TRUE(inserted->paste_taken);
    schedule_post_insertion_watch(pasted, into);
  };
  dictate("The data base report.");
  ASSERT_TRUE(apps::wait_until([] { return running_watch_threads() == 1; }, 5s));
  dictate("ask Sara for the numbers.");

  const std::string both = "The data base report. Ask Sara for the numbers.";
  EXPECT_TRUE(apps::wait_until(
      [&] {
        auto field = desktop.accessibility->focused_text(target->hwnd, target->process_id);
        return field && field->text == both;
      },
      20s))
      << [&] {
           auto field = desktop.accessibility->focused_text(target->hwnd, target->process_id);
           return field ? field->text : field.error().message;
         }();
  stop_post_insertion_watches();
  EXPECT_EQ(learning_attempts, 0);
  set_learning_event_sink(nullptr);
  program->terminate(5s);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

TEST(DesktopPassword, ADictationTargetKnowsAPasswordFieldByItsRole) {
  TORVEL_RUN_IN_ACCESSIBILITY_SESSION();
  testing::PrivateDisplay display;
  auto made = apps::start_managed_desktop(display);
  ASSERT_TRUE(made) << made.error().message;
  const Desktop desktop = *made;

  char folder_template[] = "/tmp/torvel-password-XXXXXX";
  const fs::path folder = ::mkdtemp(folder_template);
  const fs::path page = folder / "sign-in.html";
  ASSERT_TRUE(write_file_atomically(
      page,
      "<!doctype html><html><head><title>Sign in</title></head><body>"
      "<input id=\"user\" value=\"sam\"><input id=\"pass\" type=\"password\" value=\"x\">"
      "<script>document.getElementById('pass').focus();</script></body></html>"));

  struct Case {
    const char* name;
    std::function<std::optional<ChildProcess>()> start;  // nothing: an entry window instead
    bool password;
    bool entry_window;
  };
  const Case cases[] = {
      {"GTK entry hiding its text", nullptr, true, true},
      {"GTK entry showing its text", nullptr, false, true},
      {"Chromium password input",
       [&]() -> std::optional<ChildProcess> {
         auto started = testing::start_chromium(display.name(), page, folder / "profile");
         if (!started) return std::nullopt;
         return std::move(*started);
       },
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<EntryWindow> entry;
    std::optional<ChildProcess> browser;
    std::string expected;
    if (c.entry_window) {
      entry.emplace("sam-secret", c.password);
      ASSERT_NE(entry->window(), 0u);
      expected = "sam-secret";
    } else {
      browser = c.start();
      ASSERT_TRUE(browser);
      expected = "x";
    }
    // The field is in front with the focus once its text can be read (a password field shows
    // only bullets, or nothing at all).
    std::optional<InsertionTarget> target;
    for (int i = 0; i < 450 && !target; ++i) {
      const InsertionTarget front = capture_window_in_front(desktop);
      if (front.hwnd != 0 && (!entry || front.hwnd == entry->window())) {
        const auto password =
            desktop.accessibility->focused_field_is_password(front.hwnd, front.process_id, 2000ms);
        if (password == platform::PasswordCheck::Password ||
            (password == platform::PasswordCheck::NotPassword && !c.password)) {
          target = front;
        }
      }
      if (!target) std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(target) << "the field never reported its role";
    EXPECT_EQ(capture_dictation_target(desktop).password_field, c.password);
    // A read of the focused field (a post-insertion watch's) gets nothing of a password field,
    // not even its bullets.
    const auto read = desktop.accessibility->focused_text(target->hwnd, target->process_id);
    if (c.password) {
      EXPECT_FALSE(read) << read->text;
    } else {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(read->text, expected);
    }
    if (entry) entry->close();
    if (browser) browser->terminate(5s);
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace torvel::insertion
