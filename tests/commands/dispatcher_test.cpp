/*
 * Checks the command layer from declaration to answer: the declared command list, the table that
 * ties names to handlers, and the dispatcher that validates arguments, chooses a thread and
 * settles a responder. Tests that go through the harness get an optional back: empty means the
 * dispatcher did not take the name, filled carries the success flag, the answer text and the
 * answering thread. Two tests build a Dispatcher by hand around a table of their own and collect
 * the answer through a promise. Both mark the managers ready before invoking, because a dispatcher
 * that has not been started refuses commands that need that state.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "commands/command_harness.h"
#include "fixtures/fake_http_server.h"
#include "fixtures/temp_data_folder.h"
#include "ipc/command_registry.h"

namespace torvel::commands {
namespace {

using testing::CommandHarness;

// Pins the declaration list as a whole, so adding a command, or moving one between synchronous and
// asynchronous, must be matched here.
TEST(CommandTable, DeclaresTheFiftyTwoCommandsWithTheTenAsynchronousOnes) {
  const auto& commands = ipc::command_declarations();
  ASSERT_EQ(commands.size(), 52u);
  std::set<std::string_view> names;
  std::set<std::string_view> asynchronous;
  for (const auto& command : commands) {
    // A set drops duplicates, so comparing its size with 52 further down proves that no name is
    // declared twice.
    names.insert(command.name);
    if (command.asynchronous) asynchronous.insert(command.name);
    // The bounds are inclusive: run_recipe, with exactly 10 characters, sits on the lower one.
    EXPECT_GE(command.name.size(), 10u) << command.name;
    EXPECT_LE(command.name.size(), 31u) << command.name;
  }
  EXPECT_EQ(names.size(), 52u);
  EXPECT_EQ(asynchronous,
            (std::set<std::string_view>{
                "retry_last_dictation", "test_detorvel_provider", "test_ollama_connection",
                "test_azure_openai_connection", "list_ollama_models", "run_detorvel_benchmark",
                "run_recipe", "run_recipe_with_clipboard", "run_instruction_with_clipboard",
                "finish_instruction_recording"}));
}

TEST(CommandTable, ArgumentsTravelUnderCamelCaseKeys) {
  // [command, the wire keys in order, which of them may be absent]
  const std::vector<std::tuple<std::string_view, std::vector<std::string>, std::set<std::string>>>
      cases = {
          {"correct_history_entry", {"entryId", "correctedText"}, {}},
          {"search_history", {"query", "appFilter", "maxHistory"}, {"appFilter", "maxHistory"}},
          {"export_history", {"path", "format", "entries"}, {}},
          {"export_backup", {"path", "includeHistory"}, {}},
          {"restore_backup", {"path", "restoreHistory"}, {}},
          {"install_model_preset", {"modelId", "useAsDefault"}, {}},
          {"run_detorvel_benchmark", {"settings", "modelNames"}, {"modelNames"}},
          {"run_recipe", {"recipeId", "input"}, {}},
          {"show_mascot_context_menu", {"x", "y"}, {}},
          {"stop_dictation", {"commit"}, {}},
          {"load_setup_snapshot", {}, {}},
      };
  // Keys are compared as a vector, so their declared order counts, while the optional ones are
  // compared as a set. For search_history the order is query, appFilter, maxHistory, and only the
  // last two may be absent.
  for (const auto& [name, keys, optional] : cases) {
    const auto* command = ipc::find_command_declaration(name);
    ASSERT_NE(command, nullptr) << name;
    std::vector<std::string> actual;
    std::set<std::string> actual_optional;
    for (const auto& argument : command->arguments) {
      actual.push_back(argument.key());
      if (argument.optional) actual_optional.insert(argument.key());
    }
    EXPECT_EQ(actual, keys) << name;
    EXPECT_EQ(actual_optional, optional) << name;
  }
  // Declared as unable to fail, yet a rejection can still come back for this command: the tests
  // with an unset row and with a throwing handler both provoke one.
  EXPECT_FALSE(ipc::find_command_declaration("get_available_accelerators")->can_fail);
}

TEST(Dispatcher, LeavesUnknownNamesToTheFramework) {
  CommandHarness harness;
  // Near misses of the real name load_setup_snapshot: wrong case at the start, wrong case at the
  // end, one letter too many, and a bare prefix. Matching must be exact and case-sensitive, and a
  // name that is not ours has to yield no answer at all rather than an error, so that someone else
  // can still handle it.
  for (const char* name : {"Load_setup_snapshot", "load_setup_snapshoT", "load_setup_snapshots",
                           "load_setup", "", "plugin:dialog|open"}) {
    EXPECT_FALSE(harness.call(name).has_value()) << name;
  }
}

// Walks the declaration list, so a newly declared command with a required argument is covered
// without touching this test. The second half pins the exact wording for values of the wrong type.
TEST(Dispatcher, EveryCommandRefusesMissingAndMistypedArgumentsNamingTheKey) {
  testing::TempDataFolder folder;
  CommandHarness harness;
  for (const auto& command : ipc::command_declarations()) {
    for (const auto& argument : command.arguments) {
      // Optional arguments may be left out without an error, so they cannot provoke the refusal
      // wanted here.
      if (argument.optional) continue;
      const std::string key = argument.key();
      // An empty object lacks all the required keys at once, which is why one call per command is
      // enough and the loop stops after the first required argument.
      auto missing = harness.call(std::string(command.name), "{}");
      ASSERT_TRUE(missing.has_value());
      EXPECT_FALSE(missing->ok);
      EXPECT_NE(missing->text.find("`" + std::string(command.name) + "`"), std::string::npos)
          << missing->text;
      // The first required key is the one named.
      if (&argument == &command.arguments.front()) {
        // The full sentence is compared only when the required argument is also the first declared
        // one; otherwise the check above, that the command is named, has to do.
        EXPECT_EQ(missing->text, ipc::invalid_argument_text(command.name, key,
                                                            "command " + std::string(command.name) +
                                                                " missing required key " + key));
      }
      break;
    }
  }
  // A value of the wrong JSON type is refused like a missing one.
  const std::vector<std::tuple<std::string, std::string, std::string>> mistyped = {
      {"stop_dictation", R"({"commit":"yes"})",
       "invalid args `commit` for command `stop_dictation`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"delete_history_entry", R"({"entryId":5})",
       "invalid args `entryId` for command `delete_history_entry`: invalid type: integer `5`, "
       "expected a string"},
      {"search_history", R"({"query":"a","maxHistory":-1})",
       "invalid args `maxHistory` for command `search_history`: invalid value: integer `-1`, "
       "expected usize"},
      {"run_detorvel_benchmark", R"({"settings":{},"modelNames":"a"})",
       "invalid args `modelNames` for command `run_detorvel_benchmark`: invalid type: string "
       "\"a\", expected a sequence"},
      {"run_detorvel_benchmark", R"({"modelNames":["a"]})",
       "invalid args `settings` for command `run_detorvel_benchmark`: command "
       "run_detorvel_benchmark missing required key settings"},
      {"export_history", R"({"path":"p","format":"json","entries":[1]})",
       "invalid args `entries` for command `export_history`: invalid type: integer `1`, expected "
       "struct HistoryEntry"},
      {"show_mascot_context_menu", R"({"x":1.5,"y":"2"})",
       "invalid args `y` for command `show_mascot_context_menu`: invalid type: string \"2\", "
       "expected f64"},
  };
  // The rows also fix which key gets the blame: the offending one, not the first. In
  // show_mascot_context_menu the valid x of 1.5 passes and y is named; in export_history a bad
  // element inside the array is reported under entries.
  for (const auto& [name, args, text] : mistyped) {
    auto answer = harness.call(name, args);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->text, text);
  }
}

// Number arguments are checked where they become whole numbers: a value outside what a screen
// can have is refused with the invalid-argument text and never reaches the window.
TEST(Dispatcher, NumberArgumentsOutsideTheirRangeAreRefused) {
  // Collects the coordinates that get as far as the window callback. The callback holds a
  // reference to it, so it is declared before the harness and outlives it.
  std::vector<std::pair<int, int>> shown;
  auto desktop = std::make_shared<commands::DesktopServices>();
  desktop->show_mascot_context_menu = [&shown](int x, int y) -> Result<void> {
    shown.emplace_back(x, y);
    return {};
  };
  commands::CommandServices services;
  services.desktop = desktop;
  CommandHarness harness(services);
  // 32768 is one past the upper bound, and 1e300 does not fit an int at all. Converting such a
  // double to int is undefined in C++, so the range has to be tested on the floating point value
  // before the conversion.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"x":1e300,"y":0})",
       "invalid args `x` for command `show_mascot_context_menu`: invalid value: floating point "
       "`1e+300`, expected a number from -32768 to 32767"},
      {R"({"x":0,"y":-1e300})",
       "invalid args `y` for command `show_mascot_context_menu`: invalid value: floating point "
       "`-1e+300`, expected a number from -32768 to 32767"},
      {R"({"x":32768,"y":0})",
       "invalid args `x` for command `show_mascot_context_menu`: invalid value: floating point "
       "`32768.0`, expected a number from -32768 to 32767"},
  };
  for (const auto& [args, text] : refused) {
    auto answer = harness.call("show_mascot_context_menu", args);
    ASSERT_TRUE(answer.has_value()) << args;
    EXPECT_FALSE(answer->ok) << args;
    EXPECT_EQ(answer->text, text);
  }
  // Refusal alone is not enough: none of the three calls may have touched the window.
  EXPECT_TRUE(shown.empty());
  // Both bounds belong to the allowed range, and a fraction inside it is accepted and dropped, so
  // 12.7 arrives as 12.
  for (const char* args : {R"({"x":12.7,"y":-3})", R"({"x":32767,"y":-32768})"}) {
    auto answer = harness.call("show_mascot_context_menu", args);
    ASSERT_TRUE(answer.has_value()) << args;
    EXPECT_TRUE(answer->ok) << args << " " << answer->text;
  }
  EXPECT_EQ(shown, (std::vector<std::pair<int, int>>{{12, -3}, {32767, -32768}}));
}

// An explicit null counts as absent for an optional argument. The data folder holds no history, so
// a successful search answers an empty JSON array whatever the filter.
TEST(Dispatcher, OptionalArgumentsMayBeAbsentOrNull) {
  testing::TempDataFolder folder;
  CommandHarness harness;
  for (const char* args : {R"({"query":""})", R"({"query":"x","appFilter":null})",
                           R"({"query":"x","appFilter":null,"maxHistory":null})",
                           R"({"query":"x","appFilter":"code","maxHistory":3})"}) {
    auto answer = harness.call("search_history", args);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok) << args << " " << answer->text;
    EXPECT_EQ(answer->text, "[]");
  }
}

// Compares the two lists that must grow together: a declaration without a row in
// build_command_table fails here by name. The rows are only looked up, not run.
TEST(Dispatcher, EveryDeclaredCommandHasARowInTheProgramsTable) {
  const CommandTable table = build_command_table();
  for (const auto& command : ipc::command_declarations()) {
    EXPECT_TRUE(table.has_handler(command.name)) << command.name;
  }
  // A table whose row was never set says so instead of staying silent.
  Dispatcher bare({}, {}, CommandTable());
  // With the managers marked ready, a start-up refusal is ruled out as the cause of the rejection
  // below.
  bare.context().set_managers_ready(true);
  std::promise<std::string> rejected;
  shell::Invocation call{
      "get_available_accelerators", "{}", "main",
      shell::Responder("get_available_accelerators", [&rejected](bool, std::string text) {
        rejected.set_value(std::move(text));
      })};
  // The name is declared, so the dispatcher takes the call even though the table has no row for
  // it; the caller is told through the responder, not through the return value.
  ASSERT_TRUE(bare.invoke(call));
  EXPECT_EQ(rejected.get_future().get(), "command get_available_accelerators has no handler");
}

// The cloud model list asks the web service (here a fake one on 127.0.0.1) once per call and
// answers both lists as the service sent them, or the service's failure.
TEST(Dispatcher, CloudModelListComesFromTheWebService) {
  testing::TempDataFolder folder;
  testing::FakeHttpServer server;
  ::setenv("TORVEL_SERVICE_BASE_URL", server.base_url().c_str(), 1);
  // Created after the base URL is in the environment, so the fake server is found whether the
  // address is read at construction or at call time.
  CommandHarness harness;
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string answer;
  };
  // A list row may be an array, read by position as id, label, description, model, or an object,
  // read by key. Both come out as objects with those four keys in that order; the unknown field
  // extra and the unknown list other are dropped. A list missing from the reply becomes an empty
  // one, and a 404 is a failure even though its body would parse.
  const std::vector<Case> cases = {
      {200,
       R"({"transcription":[["fast","Fast","Quick","whisper-1"]],"cleanup":[{"model":"m",)"
       R"("id":"c","label":"Clean","description":"","extra":1}],"other":null})",
       true,
       R"({"transcription":[{"id":"fast","label":"Fast","description":"Quick","model":"whisper-1"}],)"
       R"("cleanup":[{"id":"c","label":"Clean","description":"","model":"m"}]})"},
      {200, "{}\n", true, R"({"transcription":[],"cleanup":[]})"},
      {404, R"({"cleanup":[]})", false, "Elvar model service returned HTTP 404."},
  };
  for (const auto& c : cases) {
    server.respond("GET", "/api/elvar/models", c.status, c.body);
    auto answer = harness.call("load_elvar_models");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->ok, c.ok) << c.body;
    EXPECT_EQ(answer->text, c.answer) << c.body;
  }
  // A list that is null is not treated like a missing one: it is rejected as malformed. Only the
  // start of the message is compared, leaving the parser's detail free to change.
  server.respond("GET", "/api/elvar/models", 200, R"({"cleanup":null})");
  auto broken = harness.call("load_elvar_models");
  ASSERT_TRUE(broken.has_value());
  EXPECT_FALSE(broken->ok);
  EXPECT_TRUE(broken->text.starts_with("Elvar model response was not valid JSON: "))
      << broken->text;
  // Three cases plus the broken reply make four requests, so nothing is cached between calls and a
  // failed one is not retried.
  EXPECT_EQ(server.request_count(), cases.size() + 1);
  ::unsetenv("TORVEL_SERVICE_BASE_URL");
}

// Start-up has two stages, managers first and the desktop runtime second, and a command is refused
// with the name of the state it still lacks. The test moves through the stages on one harness.
TEST(Dispatcher, RefusesStateCommandsBeforeStartUpWithTheFrameworkPhrase) {
  testing::TempDataFolder folder;
  CommandHarness harness({}, /*started=*/false);
  for (const char* name : {"load_setup_snapshot", "load_fast_setup_snapshot",
                           "load_controller_snapshot", "list_history_processes"}) {
    auto answer = harness.call(name);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    EXPECT_NE(answer->text.find("must call `.manage()` before using this command"),
              std::string::npos)
        << answer->text;
    EXPECT_NE(answer->text.find("`managers`"), std::string::npos);
  }
  // Managers registered, desktop runtime not yet: commands that change the runtime's state wait.
  harness.dispatcher().context().set_managers_ready(true);
  // With the managers ready the refusal must move on to the next missing state and name the
  // runtime.
  auto clear = harness.call("clear_history");
  ASSERT_TRUE(clear.has_value());
  EXPECT_NE(clear->text.find("`runtime`"), std::string::npos) << clear->text;
  // The snapshot loads answer anyway and skip the runtime side effect: no event.
  auto snapshot = harness.call("load_setup_snapshot");
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(snapshot->ok) << snapshot->text;
  EXPECT_TRUE(harness.events().empty());
  // Accelerators need no state at all.
  EXPECT_TRUE(harness.call("get_available_accelerators")->ok);
}

// Inline execution is decided per call, not only per command: stop_dictation leaves the calling
// thread when commit is true and stays on it when commit is false. load_elvar_models is not among
// the asynchronous declarations, yet it must not block the caller either.
TEST(Dispatcher, BlockingAndAsynchronousCommandsNeverRunOnTheCallingThread) {
  testing::TempDataFolder folder;
  CommandHarness harness;
  const auto caller = std::this_thread::get_id();
  // [command, arguments, runs on the calling thread]
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"load_elvar_models", "{}", false},
      {"stop_dictation", R"({"commit":true})", false},
      {"stop_dictation", R"({"commit":false})", true},
      {"run_recipe", R"({"recipeId":"r","input":"i"})", false},
      {"finish_instruction_recording", "{}", false},
      {"load_controller_snapshot", "{}", true},
      {"get_available_accelerators", "{}", true},
  };
  for (const auto& [name, args, inline_call] : cases) {
    auto answer = harness.call(name, args);
    ASSERT_TRUE(answer.has_value()) << name;
    // Only the thread is compared. Some of these commands may well answer with an error here, and
    // that does not matter for the rule.
    EXPECT_EQ(answer->thread == caller, inline_call) << name << " " << args;
  }
}

// An exception must end as a rejected answer and not escape the dispatcher. An inline handler
// passes on the bare exception text, while a background one gets a prefix naming the command.
TEST(Dispatcher, AHandlerThatThrowsStillAnswersOnce) {
  CommandTable table;
  table.set("get_available_accelerators", CommandRow([](CommandCall&) -> void {
              throw std::runtime_error("device probe broke");
            }));
  table.set("run_recipe",
            CommandRow([](CommandCall&) -> void { throw std::runtime_error("helper vanished"); }));
  Dispatcher dispatcher({}, {}, std::move(table));
  dispatcher.context().set_managers_ready(true);
  for (const auto& [name, args, text] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"get_available_accelerators", "{}", "device probe broke"},
           {"run_recipe", R"({"recipeId":"a","input":"b"})",
            "Background task failed while running run_recipe: helper vanished"}}) {
    // A fresh promise for each round. Setting one twice throws, so a second answer to the same
    // call would not pass as a normal one.
    std::promise<std::pair<bool, std::string>> promise;
    auto future = promise.get_future();
    shell::Invocation call{name, args, "main",
                           shell::Responder(name, [&promise](bool ok, std::string t) {
                             promise.set_value({ok, std::move(t)});
                           })};
    ASSERT_TRUE(dispatcher.invoke(call));
    // The background row answers from another thread, so the wait is bounded: a lost answer fails
    // the test after ten seconds instead of hanging it.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [ok, answer] = future.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, text);
  }
}

}  // namespace
}  // namespace torvel::commands
