// The main window's first loads through the real web view, bridge and dispatcher: the fast
// snapshot, then the full one, and the setup-changed event each load broadcasts. Runs only with a
// display.

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "app/command_wiring.h"
#include "commands/dispatcher.h"
#include "e2e/page_bridge.h"
#include "e2e/reporting_page.h"
#include "fixtures/temp_data_folder.h"
#include "platform/credential_store.h"
#include "platform/fake/fake_credential_store.h"
#include "shell/builder.h"

namespace torvel::app {
namespace {

constexpr const char* kPage = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Snapshots</title>
<script type="module" src="/snapshots.js"></script></head><body><div id="root"></div></body></html>)";

// After the page side of the bridge (page_bridge.h).
const std::string kScript = testing::kPageBridgeScript + R"(
const summary = (s) => ({ keys: Object.keys(s), history: s.history.length,
                          state: s.controller.state, apiKey: s.settings.aiPostProcessing.apiKey });
let events = 0;
listeners.set('setup-changed-event', [(payload) => {
  events += 1;
  invoke('report', { ['event' + events]: { keys: Object.keys(payload),
                                            history: payload.snapshot.history.length } });
}]);
(async () => {
  try {
    const fast = await invoke('load_fast_setup_snapshot', {});
    await invoke('report', { fast: summary(fast) });
    const full = await invoke('load_setup_snapshot');
    await invoke('report', { full: summary(full) });
  } catch (error) {
    await invoke('report', { error: String(error) });
  }
})();
)";

TEST(SnapshotBridge, ThePageLoadsTheFastThenTheFullSnapshotAndHearsSetupChanged) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  testing::TempDataFolder folder;
  // The key check reads the credential store on the main thread: no session keyring here.
  auto previous_store =
      platform::use_credential_store(std::make_shared<platform::FakeCredentialStore>());
  // 30 entries: the fast load carries 20 of them, the full one all 30.
  std::string entries;
  for (int i = 0; i < 30; ++i) {
    entries += "{\"Id\":\"h-" + std::to_string(i) +
               "\",\"TimestampUtc\":\"unix-ms:" + std::to_string(1700000000000LL + i * 1000) +
               "\",\"ProcessName\":\"code\",\"Text\":\"entry " + std::to_string(i) + "\"}\n";
  }
  folder.write("Torvel/history.jsonl", entries);

  auto context = testing::test_page_context("com.torvel.snapshots.test", "Snapshots");
  context.assets = [](std::string_view path) -> Result<shell::SchemeResponse> {
    if (path == "/snapshots.js") return shell::SchemeResponse{kScript, "text/javascript"};
    return shell::SchemeResponse{kPage, "text/html"};
  };

  testing::PageReports reports;
  auto outcome = testing::run_reporting_page(std::move(context), 60, reports, [](const auto& r) {
    return r.contains("error") || r.size() == 4;
  });
  platform::use_credential_store(previous_store);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->exit_code, 0) << "the page did not report everything in time";
  ASSERT_FALSE(reports.contains("error")) << reports["error"];
  const nlohmann::json keys = {"dataPaths", "settings", "health",   "controller", "history",
                               "stats",     "models",   "detorvel", "audio",      "revision"};
  EXPECT_EQ(reports["fast"]["keys"], keys);
  EXPECT_EQ(reports["fast"]["history"], 20);
  EXPECT_EQ(reports["full"]["history"], 30);
  // No speech model in the fresh data folder: the idle controller shows as needing setup.
  EXPECT_EQ(reports["full"]["state"], "SetupRequired");
  EXPECT_EQ(reports["full"]["apiKey"], "");
  // Each load broadcast its own snapshot: the fast one's 20 entries, then the full one's 30.
  EXPECT_EQ(reports["event1"]["keys"], nlohmann::json{"snapshot"});
  EXPECT_EQ(reports["event1"]["history"], 20);
  EXPECT_EQ(reports["event2"]["history"], 30);
}

}  // namespace
}  // namespace torvel::app
