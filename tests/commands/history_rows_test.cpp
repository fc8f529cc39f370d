/*
 * Runs the history and backup commands against a populated data folder and checks both the answer
 * and what is left on disk or broadcast. File commands ask the path_was_chosen service whether the
 * user picked the path, and here that service reads a ChooserRecord which a test can extend
 * between calls. Commands that change history or settings answer with a new snapshot and send one
 * event; refused ones leave no event behind. The rows of a table share one harness and one folder,
 * so in the history changes test their order matters.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>

#include "commands/command_harness.h"
#include "commands/snapshot_fixture.h"
#include "core/json/value.h"
#include "history/backup.h"
#include "platform/fake/fakes.h"
#include "settings/settings_store.h"

namespace torvel::commands {
namespace {

using testing::CommandHarness;
using testing::SnapshotEnvironment;

// Paths the file chooser "returned": (window, path).
struct ChooserRecord {
  // Window and path form one key, so a path picked in one window gives no permission to another.
  std::set<std::pair<std::string, std::string>> chosen;
};

// The callback keeps its own shared pointer to the record, so entries inserted after the harness
// was built still count. Without the second argument the autostart service stays null.
CommandServices services_with(const std::shared_ptr<ChooserRecord>& chooser,
                              const std::shared_ptr<platform::FakeAutostart>& autostart = {}) {
  CommandServices services;
  services.path_was_chosen = [chooser](const std::string& window,
                                       const std::filesystem::path& path) {
    return chooser->chosen.contains({window, path.string()});
  };
  services.autostart = autostart;
  return services;
}

// Adds the JSON quotes but escapes nothing, so it suits paths without quotes or backslashes.
std::string quoted(const std::filesystem::path& path) {
  return "\"" + path.string() + "\"";
}

TEST(HistoryFileCommands, ActOnlyOnPathsTheChooserReturnedToThatWindowOrInTheDataFolder) {
  SnapshotEnvironment environment;
  testing::populate_data_folder(environment);
  auto chooser = std::make_shared<ChooserRecord>();
  const auto outside = std::filesystem::canonical(environment.folder().path()) / "elsewhere";
  std::filesystem::create_directories(outside);
  const auto chosen = outside / "chosen.json";
  chooser->chosen.insert({"main", chosen.string()});
  CommandHarness harness(services_with(chooser));

  // [command, path, window, allowed]
  const std::vector<std::tuple<std::string, std::filesystem::path, std::string, bool>> cases = {
      {"export_history", outside / "picked-by-nobody.json", "main", false},
      {"export_history", chosen, "overlay", false},
      {"export_history", "relative.json", "main", false},
      {"export_history", outside / "sub/../chosen.json", "main", false},
      {"export_history", chosen, "main", true},
      {"export_history", environment.data_root() / "exports/in-data.json", "main", true},
      {"export_history", environment.data_root() / "../elsewhere/escape.json", "main", false},
      {"export_backup", outside / "backup.json", "main", false},
      {"export_backup", chosen, "main", true},
  };
  for (const auto& [command, path, window, allowed] : cases) {
    // Earlier rows may have written the same file, so it is removed first; otherwise the existence
    // check below would say nothing about this call.
    std::filesystem::remove(path);
    // The parent folder is created even for refused rows, so a missing directory cannot be the
    // reason that no file appears. The relative path has no parent and skips this.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    const std::string args = command == "export_history"
                                 ? R"({"format":"json","entries":[],"path":)" + quoted(path) + "}"
                                 : R"({"includeHistory":true,"path":)" + quoted(path) + "}";
    auto answer = harness.call(command, args, window);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, allowed) << command << " " << path << " " << answer->text;
    EXPECT_EQ(std::filesystem::exists(path), allowed) << path;
    if (!allowed) {
      // Finding the phrase at position 0 makes this a prefix test; the rest of the message varies
      // with the path.
      EXPECT_EQ(answer->text.rfind("Refusing to write ", 0), 0u) << answer->text;
    }
  }
}

// Sends the same request twice, before and after the file is recorded as chosen, so the choice is
// the only thing that differs between refusal and success.
TEST(HistoryFileCommands, ARestoreOfAFileNobodyChoseChangesNothing) {
  SnapshotEnvironment environment;
  testing::populate_data_folder(environment);
  auto chooser = std::make_shared<ChooserRecord>();
  auto autostart = std::make_shared<platform::FakeAutostart>();
  CommandHarness harness(services_with(chooser, autostart));

  auto restored_settings = testing::populated_settings();
  // These two values serve as markers: the name shows whether settings were replaced, the start-up
  // flag whether the autostart service was driven from them.
  restored_settings.display_name = "From the backup";
  restored_settings.launch_at_startup = true;
  const auto file = std::filesystem::canonical(environment.folder().path()) / "backup.json";
  // The temporary stream closes at the end of this statement, so the backup is fully written
  // before the command reads it. It contains no history, although the request asks for it; the
  // restore must still succeed.
  std::ofstream(file) << history::serialize_backup(restored_settings, std::nullopt);

  auto refused =
      harness.call("restore_backup", R"({"restoreHistory":true,"path":)" + quoted(file) + "}");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->text,
            "Refusing to read " + file.string() + ": choose the file in the open dialog first.");
  // Settings are loaded again through the store rather than taken from the answer, which proves
  // the refusal came before anything was saved.
  EXPECT_NE(settings::load_settings()->display_name, "From the backup");
  EXPECT_FALSE(autostart->enabled);
  EXPECT_TRUE(harness.events().empty());

  // Chosen in the open dialog of this window: restored, launch at login follows, and the running
  // program hears of the new snapshot.
  chooser->chosen.insert({"main", file.string()});
  auto restored =
      harness.call("restore_backup", R"({"restoreHistory":true,"path":)" + quoted(file) + "}");
  ASSERT_TRUE(restored);
  ASSERT_TRUE(restored->ok) << restored->text;
  auto answer = json::parse(restored->text);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->find("settings")->find("displayName")->as_string(), "From the backup");
  // The answer goes to a window, and the API key in it is blank.
  EXPECT_EQ(answer->find("settings")->find("aiPostProcessing")->find("apiKey")->as_string(), "");
  EXPECT_TRUE(autostart->enabled);
  ASSERT_EQ(harness.events().size(), 1u);
  EXPECT_EQ(harness.events()[0].name, "setup-changed-event");
}

// The rows build on each other: h-5 is corrected, then deleted, then everything is cleared. An id
// is trimmed before the lookup, so " h-5 " finds the entry, while one of blanks alone counts as
// missing.
TEST(HistoryCommands, ChangesAnswerAFreshSnapshotAndBroadcastIt) {
  SnapshotEnvironment environment;
  testing::populate_data_folder(environment);
  CommandHarness harness;
  // [command, arguments, ok, answer text when it fails, entries shown afterwards]
  const std::vector<std::tuple<std::string, std::string, bool, std::string, std::size_t>> cases = {
      {"delete_history_entry", R"({"entryId":"  "})", false, "History entry id is required.", 3},
      {"delete_history_entry", R"({"entryId":"h-404"})", false, "History entry was not found.", 3},
      {"correct_history_entry", R"({"entryId":"h-5","correctedText":"  "})", false,
       "Corrected transcript cannot be empty.", 3},
      {"correct_history_entry", R"({"entryId":"h-5","correctedText":"fifth, corrected"})", true, "",
       3},
      {"delete_history_entry", R"({"entryId":" h-5 "})", true, "", 3},
      {"clear_history", "{}", true, "", 0},
  };
  for (const auto& [command, args, ok, error, shown] : cases) {
    // Cleared for each row, so the counts below belong to this call alone.
    harness.clear_events();
    auto answer = harness.call(command, args);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, ok) << command << " " << args << " " << answer->text;
    // A failed change answers a plain sentence, not JSON, so the snapshot checks are skipped, and
    // nothing may have been broadcast.
    if (!ok) {
      EXPECT_EQ(answer->text, error);
      EXPECT_TRUE(harness.events().empty());
      continue;
    }
    auto snapshot = json::parse(answer->text);
    ASSERT_TRUE(snapshot);
    // The count stays at 3 after h-5 is deleted, because the snapshot shows fewer entries than the
    // folder holds and enough older ones remain.
    EXPECT_EQ(snapshot->find("history")->as_array().size(), shown) << command;
    // Deleting never lowers the statistics.
    EXPECT_EQ(snapshot->find("stats")->find("totalDictations")->as_u64(), 5u);
    ASSERT_EQ(harness.events().size(), 1u);
    // The event wraps the very text of the answer, so the caller and the listeners see the same
    // snapshot, revision included.
    EXPECT_EQ(harness.events()[0].payload, "{\"snapshot\":" + answer->text + "}");
  }
}

// Results come newest first, and the application names come sorted. A limit of 0 does not mean
// none or unlimited: it still returns one entry, h-5.
TEST(HistoryCommands, SearchAndTheApplicationList) {
  SnapshotEnvironment environment;
  testing::populate_data_folder(environment);
  CommandHarness harness;
  auto processes = harness.call("list_history_processes");
  ASSERT_TRUE(processes && processes->ok);
  EXPECT_EQ(processes->text, R"(["code","firefox","slack"])");
  // [arguments, ids found]
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {R"({"query":"entry"})", {"h-4", "h-2", "h-1"}},
      {R"({"query":"entry","appFilter":"code"})", {"h-4", "h-1"}},
      {R"({"query":"","maxHistory":2})", {"h-5", "h-4"}},
      {R"({"query":"","maxHistory":0})", {"h-5"}},
      {R"({"query":"nothing like it"})", {}},
  };
  for (const auto& [args, ids] : cases) {
    auto answer = harness.call("search_history", args);
    ASSERT_TRUE(answer && answer->ok) << args;
    auto entries = json::parse(answer->text);
    std::vector<std::string> found;
    for (const auto& entry : entries->as_array())
      found.push_back(entry.find("id")->as_string());
    // Compared as a vector, so a wrong order fails as well as a wrong selection.
    EXPECT_EQ(found, ids) << args;
  }
}

}  // namespace
}  // namespace torvel::commands
