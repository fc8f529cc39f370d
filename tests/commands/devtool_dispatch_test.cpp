// `torvel_devtool dispatch` runs the real dispatcher without a display: the answer is one JSON
// line on standard output, events are "event <name> <payload>" lines on standard error, and a
// rejection is its text on standard error with exit code 1.

#include <gtest/gtest.h>

#include "fixtures/run_program.h"
#include "fixtures/temp_data_folder.h"
#include "ipc/command_registry.h"

#ifdef TORVEL_DEVTOOL_PATH

namespace torvel::commands {
namespace {

testing::ProgramRun dispatch(const testing::TempDataFolder& folder,
                             std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "dispatch");
  testing::ProgramOptions options;
  options.args = std::move(arguments);
  // No display and no session bus: the user's own keyring is never asked.
  options.env = {{"APPDATA", folder.path().string()},
                 {"DISPLAY", std::nullopt},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/torvel-bus"},
                 {"TORVEL_ROOT", folder.path().string()}};
  return testing::run_program(TORVEL_DEVTOOL_PATH, options);
}

TEST(DevtoolDispatch, AnswersOnStandardOutputAndEventsOnStandardError) {
  testing::TempDataFolder folder;
  auto controller = dispatch(folder, {"load_controller_snapshot"});
  EXPECT_EQ(controller.exit_code, 0) << controller.err;
  ASSERT_FALSE(controller.out.empty());
  EXPECT_EQ(controller.out.find('\n'), controller.out.size() - 1);
  const std::string answer = controller.out.substr(0, controller.out.size() - 1);
  EXPECT_EQ(controller.err, "event controller-changed-event {\"controller\":" + answer + "}\n");

  auto snapshot = dispatch(folder, {"load_fast_setup_snapshot", "{}"});
  EXPECT_EQ(snapshot.exit_code, 0) << snapshot.err;
  const std::string json = snapshot.out.substr(0, snapshot.out.size() - 1);
  EXPECT_NE(snapshot.err.find("event setup-changed-event {\"snapshot\":" + json + "}\n"),
            std::string::npos);
  EXPECT_NE(json.find(R"("apiKey":"")"), std::string::npos);
}

TEST(DevtoolDispatch, RejectionsGoToStandardErrorWithExitCodeOne) {
  testing::TempDataFolder folder;
  // [arguments, the text on standard error]
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"no_such_command"}, "command no_such_command not found\n"},
      {{"stop_dictation"},
       "invalid args `commit` for command `stop_dictation`: command stop_dictation missing "
       "required key commit\n"},
      {{"start_dictation", "{}"}, "start_dictation is not available in this build yet.\n"},
      {{"delete_history_entry", R"({"entryId":"h-404"})"}, "History entry was not found.\n"},
  };
  for (const auto& [arguments, error] : cases) {
    auto run = dispatch(folder, arguments);
    EXPECT_EQ(run.exit_code, 1) << arguments[0];
    EXPECT_EQ(run.err, error) << arguments[0];
    EXPECT_EQ(run.out, "") << arguments[0];
  }
}

TEST(DevtoolDispatch, EveryCommandIsReachable) {
  testing::TempDataFolder folder;
  for (const auto& command : ipc::command_declarations()) {
    auto run = dispatch(folder, {std::string(command.name), "{}"});
    const bool ok = run.exit_code == 0;
    EXPECT_TRUE(ok || run.exit_code == 1) << command.name << " " << run.exit_code;
    if (!ok) {
      // Events printed before a rejection may carry "not found" in their snapshot's health.
      EXPECT_EQ(run.err.find("command " + std::string(command.name) + " not found"),
                std::string::npos)
          << run.err;
      EXPECT_FALSE(run.err.empty()) << command.name;
    }
  }
}

}  // namespace
}  // namespace torvel::commands

#endif
