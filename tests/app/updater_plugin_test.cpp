/*
 * Runs the updater plugin's operations the way a page calls them, against a local HTTP server that
 * offers a signed newer program. A check fetches the manifest and answers with a handle, the rid,
 * which download and install then take. Download progress arrives as events on the main window,
 * and install replaces the program file unless the controller snapshot shows a dictation in
 * progress or text still pending. The fixture owns the server, key, folder and snapshot that these
 * steps share.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_config.h"
#include "app/updater_plugin.h"
#include "fixtures/fake_http_server.h"
#include "fixtures/temp_data_folder.h"
#include "shell/fake/fake_app.h"
#include "update/test_signer.h"

namespace torvel::app {
namespace {

// The manifest's length, its signature and the progress totals are all taken from this one string,
// so changing its size needs no other edit.
const std::string kNewProgram(300000, 'n');

struct Answer {
  bool ok = false;
  std::string text;
};

class UpdaterPluginTest : public ::testing::Test {
 protected:
  // The installed file starts as "old", which lets a test tell whether install touched it. The
  // window must exist because download events are read from it. The signature is made over the
  // program together with the text "version:0.1.19", so that text has to change along with the
  // manifest's version.
  void SetUp() override {
    folder.write("bin/torvel_voice", "old");
    app.create_window(build_main_window());
    nlohmann::json manifest = {
        {"version", "0.1.19"},
        {"notes", "Faster."},
        {"platforms",
         {{update::current_platform(),
           {{"url", server.url("/torvel_voice")},
            {"length", kNewProgram.size()},
            {"signature", update::testing::sign(key, kNewProgram, "version:0.1.19")}}}}}};
    server.respond("GET", "/latest.json", 200, manifest.dump());
    server.on("GET", "/torvel_voice", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kNewProgram, "application/octet-stream");
    });
  }

  static shell::WindowConfig build_main_window() {
    shell::WindowConfig window;
    window.label = "main";
    return window;
  }

  UpdaterPlugin make(std::string public_key) {
    UpdaterPluginOptions options;
    options.updater.endpoints = {server.url("/latest.json")};
    options.updater.public_key = std::move(public_key);
    options.updater.current_version = "0.1.18";
    options.updater.staging_folder = folder.file("Torvel/updates");
    options.updater.program_path = folder.file("bin/torvel_voice");
    // The snapshot is read through this callback when the plugin asks for it, so a test can change
    // the controller after the plugin was made.
    options.controller = [this] { return controller; };
    return make_updater_plugin(std::move(options));
  }

  // Calls an operation as the main window's page would and waits for its answer.
  Answer call(UpdaterPlugin& plugin, const std::string& operation, const nlohmann::json& args) {
    // The lock and the answer live on the heap and are shared with the responder. Should the
    // answer come after the wait below has given up, it still writes to live memory and not to a
    // finished stack frame.
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto answer = std::make_shared<std::optional<Answer>>();
    const std::string command = "plugin:updater|" + operation;
    shell::Invocation invocation{
        command, args.dump(), "main",
        shell::Responder(command, [state, answer](bool ok, std::string text) {
          std::lock_guard lock(state->first);
          *answer = Answer{ok, std::move(text)};
          state->second.notify_all();
        })};
    EXPECT_TRUE(plugin.handle(app, invocation, operation));
    std::unique_lock lock(state->first);
    // The predicate is tested before sleeping, so an answer given inside handle, on this very
    // thread, is not missed. After 60 seconds without one the caller gets a failed "no answer".
    state->second.wait_for(lock, std::chrono::seconds(60), [&] { return answer->has_value(); });
    return answer->value_or(Answer{false, "no answer"});
  }

  torvel::testing::TempDataFolder folder;
  torvel::testing::FakeHttpServer server;
  update::testing::TestKey key = update::testing::make_test_key();
  ipc::ControllerSnapshot controller = ipc::idle_controller_snapshot();
  shell::FakeApp app;
};

TEST_F(UpdaterPluginTest, ChecksDownloadsWithProgressAndInstalls) {
  auto plugin = make(update::testing::configured_key(key.public_key));
  const Answer checked = call(plugin, "check", {{"timeout", 30000}});
  ASSERT_TRUE(checked.ok) << checked.text;
  const auto offer = nlohmann::json::parse(checked.text);
  EXPECT_EQ(offer["currentVersion"], "0.1.18");
  EXPECT_EQ(offer["version"], "0.1.19");
  EXPECT_EQ(offer["body"], "Faster.");
  // The handle is taken from the answer and never assumed, since later operations find the offer
  // by it.
  const auto rid = offer["rid"].get<std::uint64_t>();

  const Answer downloaded = call(plugin, "download", {{"rid", rid}, {"timeout", 30000}});
  ASSERT_TRUE(downloaded.ok) << downloaded.text;
  const auto& events = app.fake_window("main")->events;
  // At least the Started and the Finished event. The number of Progress events between them is
  // left open, as it depends on how the body is split into chunks.
  ASSERT_GE(events.size(), 2u);
  std::uint64_t bytes = 0;
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, kUpdaterDownloadEvent);
    const auto event = nlohmann::json::parse(payload);
    EXPECT_EQ(event["rid"], rid);
    // The chunk lengths are summed, and the sum must equal the whole program's size, whatever the
    // chunks were.
    if (event["event"] == "Progress") bytes += event["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(nlohmann::json::parse(events.front().second)["event"], "Started");
  EXPECT_EQ(nlohmann::json::parse(events.front().second)["data"]["contentLength"],
            kNewProgram.size());
  EXPECT_EQ(nlohmann::json::parse(events.back().second)["event"], "Finished");
  EXPECT_EQ(bytes, kNewProgram.size());

  // Never while a dictation runs or pending text waits.
  for (auto [state, pending] :
       {std::pair{ipc::kStateListening, false}, std::pair{ipc::kStateProcessing, false},
        std::pair{ipc::kStateDetorveling, false}, std::pair{ipc::kStateFocusLost, true}}) {
    controller.state = std::string(state);
    controller.pending_text_available = pending;
    const Answer refused = call(plugin, "install", {{"rid", rid}});
    EXPECT_FALSE(refused.ok) << state;
    EXPECT_EQ(refused.text, "Finish the current dictation to restart Torvel.");
    // A refusal leaves the program file as it was. It does not use up the download either, because
    // the install after the loop succeeds with the same rid.
    EXPECT_EQ(folder.read("bin/torvel_voice"), "old");
  }
  controller = ipc::idle_controller_snapshot();
  const Answer installed = call(plugin, "install", {{"rid", rid}});
  ASSERT_TRUE(installed.ok) << installed.text;
  EXPECT_EQ(folder.read("bin/torvel_voice"), kNewProgram);
}

// A check with the placeholder key succeeds with JSON null, the same shape as an answer without an
// offer. The request count shows that the server was not contacted at all.
TEST_F(UpdaterPluginTest, PlaceholderKeyAnswersNothingAndAsksNoFeed) {
  auto plugin = make(update::testing::placeholder_configured_key());
  const Answer checked = call(plugin, "check", nlohmann::json::object());
  ASSERT_TRUE(checked.ok) << checked.text;
  EXPECT_EQ(checked.text, "null");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(UpdaterPluginTest, RefusesBadArgumentsAndUnknownHandles) {
  auto plugin = make(update::testing::configured_key(key.public_key));
  EXPECT_EQ(call(plugin, "download", nlohmann::json::object()).text,
            "invalid args `rid` for command `plugin:updater|download`: expected a resource id");
  EXPECT_EQ(call(plugin, "check", {{"timeout", -1}}).text,
            "invalid args `timeout` for command `plugin:updater|check`: expected a positive "
            "number of milliseconds");
  // No check was made in this test, so 77 was never handed out. Install refuses such a handle with
  // a message for the user, while close accepts it, so closing twice does no harm to a page.
  EXPECT_EQ(call(plugin, "install", {{"rid", 77}}).text,
            "This update is no longer available; check for updates again.");
  const Answer closed = call(plugin, "close", {{"rid", 77}});
  EXPECT_TRUE(closed.ok);
  // For an operation it does not know, handle returns false and leaves the call to its caller.
  // That is why an empty responder will do here.
  shell::Invocation other{"plugin:updater|format", "{}", "main", shell::Responder()};
  EXPECT_FALSE(plugin.handle(app, other, "format"));
}

TEST(MayRestartNow, OnlyWhenNoDictationRunsAndNothingIsPending) {
  struct Case {
    std::string_view state;
    bool pending;
    bool may;
  };
  // Both conditions count. Error and no-speech are resting states and allow a restart, but even
  // the idle state forbids it while text is pending.
  const Case cases[] = {
      {ipc::kStateIdle, false, true},        {ipc::kStateError, false, true},
      {ipc::kStateNoSpeech, false, true},    {ipc::kStateListening, false, false},
      {ipc::kStateProcessing, false, false}, {ipc::kStateDetorveling, false, false},
      {ipc::kStateFocusLost, true, false},   {ipc::kStateIdle, true, false},
  };
  for (const Case& c : cases) {
    ipc::ControllerSnapshot controller = ipc::idle_controller_snapshot();
    controller.state = std::string(c.state);
    controller.pending_text_available = c.pending;
    EXPECT_EQ(may_restart_now(controller), c.may) << c.state << " " << c.pending;
  }
}

// Ties the built-in configuration to the placeholder key. Putting a real key into the app
// configuration makes this test fail, so the two have to be changed together.
TEST(UpdaterConfig, BuiltInKeyIsThePlaceholderUntilAReleaseKeyExists) {
  auto key = update::decode_configured_public_key(build_app_config().updater.public_key);
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_TRUE(update::is_placeholder_key(*key));
}

}  // namespace
}  // namespace torvel::app
