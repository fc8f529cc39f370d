// The snapshot's settings, recent history and statistics are kept between snapshots; what another
// process writes through the same code (a settings save, a recorded dictation) shows in this
// process's very next snapshot, exactly as a process that keeps nothing sees it.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/command_harness.h"
#include "commands/setup_snapshot.h"
#include "commands/snapshot_fixture.h"
#include "core/file_stamp.h"
#include "core/json/value.h"
#include "fixtures/run_program.h"

#ifdef TORVEL_DEVTOOL_PATH

namespace torvel::commands {
namespace {

using testing::SnapshotEnvironment;

testing::ProgramRun devtool(const SnapshotEnvironment& environment,
                            std::vector<std::string> arguments, std::string input = "") {
  testing::ProgramOptions options;
  options.args = std::move(arguments);
  options.input = std::move(input);
  // No display and no session bus: the user's own desktop and keyring are never touched.
  options.env = {{"APPDATA", environment.folder().path().string()},
                 {"XDG_CONFIG_HOME", environment.folder().file("config").string()},
                 {"DISPLAY", std::nullopt},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/torvel-bus"},
                 {"TORVEL_ROOT", environment.app_base().string()},
                 {"TZ", "UTC"}};
  return testing::run_program(TORVEL_DEVTOOL_PATH, options);
}

json::Value parsed(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value{};
}

std::string part(const json::Value& snapshot, std::string_view key) {
  const auto* found = snapshot.find(key);
  return found != nullptr ? json::to_string(*found) : "<missing>";
}

TEST(KeptSnapshotParts, WhatAnotherProcessWritesShowsInTheNextSnapshot) {
  SnapshotEnvironment environment;
  testing::populate_data_folder(environment);
  // A settings file younger than the file system's time step is read afresh every time; once it
  // is settled the snapshots below serve the kept settings while nothing changes.
  const auto settings_file = environment.data_root() / "settings.json";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!stamp_is_settled(stamp_path(settings_file).value()) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  testing::CommandHarness harness;
  auto first = harness.call("load_fast_setup_snapshot");
  ASSERT_TRUE(first && first->ok) << (first ? first->text : "");
  auto again = harness.call("load_fast_setup_snapshot");
  ASSERT_TRUE(again && again->ok);
  // Every build has a revision of its own; all else is the same.
  EXPECT_GT(snapshot_json_revision(again->text), snapshot_json_revision(first->text));
  auto content = [](const std::string& text) {
    return text.substr(0, text.rfind(",\"revision\":"));
  };
  EXPECT_EQ(content(again->text), content(first->text));

  const auto before = parsed(first->text);
  json::Value settings = *before.find("settings");
  const auto hangover = settings.find("hangoverMs")->as_i64();
  *settings.find("hangoverMs") = json::Value(hangover + 100);
  auto saved =
      devtool(environment, {"dispatch", "save_settings",
                            json::to_string(json::Value(json::Object{{"settings", settings}}))});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  auto recorded =
      devtool(environment, {"history-record"},
              R"({"id": "from-another-process", "timestampUtc": "unix-ms:1900000000000",)"
              R"( "processName": "notepad", "text": "three more words",)"
              R"( "durationMs": 250})");
  ASSERT_EQ(recorded.exit_code, 0) << recorded.err;

  auto next = harness.call("load_fast_setup_snapshot");
  ASSERT_TRUE(next && next->ok) << (next ? next->text : "");
  const auto after = parsed(next->text);
  EXPECT_EQ(after.find("settings")->find("hangoverMs")->as_i64(), hangover + 100);
  EXPECT_EQ(after.find("stats")->find("totalDictations")->as_u64(),
            before.find("stats")->find("totalDictations")->as_u64() + 1);
  EXPECT_EQ(after.find("history")->as_array().front().find("id")->as_string(),
            "from-another-process");

  auto fresh = devtool(environment, {"dispatch", "load_fast_setup_snapshot", "{}"});
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  const auto elsewhere = parsed(fresh.out);
  for (const char* key : {"settings", "history", "stats"}) {
    EXPECT_EQ(part(after, key), part(elsewhere, key)) << key;
  }
}

}  // namespace
}  // namespace torvel::commands

#endif
