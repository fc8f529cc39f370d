// The built main window in the real web view, through the real bridge and command dispatcher, on
// a fresh data folder: the setup wizard opens and saves the name, the home page lists an entry
// recorded before the start, and a dictionary entry added on the Dictionary page reaches
// torvel.db and the next snapshot. A small driver script, served beside the page, clicks and
// types through the DOM and reports each step. Runs only with a display.

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_config.h"
#include "app/command_wiring.h"
#include "app/embedded_assets.h"
#include "app/plugins.h"
#include "commands/dispatcher.h"
#include "core/sqlite.h"
#include "e2e/reporting_page.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_data_folder.h"
#include "history/data_store.h"
#include "history/history_json.h"
#include "history/recording.h"
#include "platform/credential_store.h"
#include "platform/fake/fake_credential_store.h"
#include "shell/builder.h"

namespace torvel::app {
namespace {

constexpr const char* kDriverPath = "/main-window-driver.js";
constexpr const char* kEntryText = "Remember the quarterly numbers";

// Waits for the page by polling the DOM; fills fields the way typing does for React (the native
// value setter, then an input event); reports each step with the `report` command. Report ids
// start far above the page's own call ids, whose answers they must never take.
constexpr const char* kDriver = R"js(
let reportId = 1e9;
const report = (step, detail = '') =>
  window.webkit.messageHandlers.torvel.postMessage(
    JSON.stringify({ id: ++reportId, cmd: 'report', args: { [step]: String(detail) } }));
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(what, probe) {
  const end = Date.now() + 90000;
  for (;;) {
    const found = probe();
    if (found) return found;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await pause(50);
  }
}
const text = (selector) => document.querySelector(selector)?.textContent ?? '';
function type(input, value) {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), 'value').set;
  setter.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}
const button = (label, root = document) =>
  [...root.querySelectorAll('button')].find((node) => node.textContent.trim() === label && !node.disabled);

(async () => {
  try {
    await until('the wizard', () => text('.setup-wizard-title') === 'Welcome to Torvel');
    report('wizard', text('.setup-wizard-title'));
    type(await until('the name field', () => document.querySelector('#setup-display-name')), 'Ada');
    (await until('Continue', () => button('Continue', document.querySelector('.setup-wizard')))).click();
    await until('the model step', () => /Parakeet/.test(text('.setup-wizard-title')));
    report('model-step', text('.setup-wizard-title'));
    await until('the greeting', () => text('.workspace-heading') === 'Welcome back, Ada');
    await until('the recorded entry', () => text('.home-history').includes('__ENTRY__'));
    report('home', text('.workspace-heading'));

    document.querySelector('[data-section="dictionary"]').click();
    (await until('Add entry', () => button('Add entry', document.querySelector('.dictionary-page') ?? undefined))).click();
    type(await until('the From field', () => document.querySelector('#dictionary-editor-from')), 'olama');
    type(document.querySelector('#dictionary-editor-to'), 'Ollama');
    (await until('the submit button', () => document.querySelector('.entry-editor button[type=submit]:not([disabled])'))).click();
    await until('the listed entry', () =>
      [...document.querySelectorAll('.dictionary-entry-table [role=listitem]')].some(
        (row) => row.textContent.includes('olama') && row.textContent.includes('Ollama')));
    report('dictionary', text('.entry-count'));
    report('done');
  } catch (error) {
    report('error', error && error.message ? error.message : error);
  }
})();
)js";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The built page with the driver script loaded after it.
shell::AssetResolver assets_with_driver(std::span<const EmbeddedAsset> table) {
  return [table](std::string_view path) -> Result<shell::SchemeResponse> {
    if (path == kDriverPath) {
      return shell::SchemeResponse{replaced(kDriver, "__ENTRY__", kEntryText), "text/javascript"};
    }
    auto served = serve_asset(table, path);
    if (!served) return fail(served.error());
    if (path == "/index.html" || path == "/") {
      served->bytes = replaced(
          std::move(served->bytes), "</head>",
          std::string("<script type=\"module\" src=\"") + kDriverPath + "\"></script></head>");
    }
    return shell::SchemeResponse{std::move(served->bytes), std::move(served->content_type)};
  };
}

void record_entry() {
  auto entry = history::parse_history_entry_json(
      std::string(R"({"id":"e-1","timestampUtc":"unix-ms:)") +
      std::to_string(std::time(nullptr) * 1000LL - 60000) +
      R"(","processName":"kate","windowTitle":"notes","browserUrl":null,"browserHost":null,)"
      R"("text":")" +
      kEntryText + R"(","durationMs":3000,"rawText":null})");
  ASSERT_TRUE(entry) << entry.error().message;
  auto store = history::resolve_history_store();
  ASSERT_TRUE(store) << store.error().message;
  auto recorded = history::record_history_entry(*store, *entry);
  ASSERT_TRUE(recorded) << recorded.error().message;
}

TEST(MainWindowWebKit, WizardHomeEntryAndADictionaryEntryThroughTheRealBackEnd) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  testing::TempDataFolder folder;
  record_entry();
  auto previous_store =
      platform::use_credential_store(std::make_shared<platform::FakeCredentialStore>());

  AppContext app_context = build_app_context();
  shell::ShellContext context;
  context.identifier = "com.torvel.mainwindow.test";
  context.product_name = "Torvel";
  context.windows = {app_context.config.main_window};
  context.assets = assets_with_driver(app_context.assets);
  context.content_security_policy = app_context.config.content_security_policy;
  context.init_script = os_facts_script();

  testing::PageReports reports;
  auto outcome = testing::run_reporting_page(std::move(context), 150, reports, [](const auto& r) {
    return r.contains("done") || r.contains("error");
  });
  platform::use_credential_store(previous_store);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->exit_code, 0) << "the page did not finish in time";
  ASSERT_FALSE(reports.contains("error")) << reports["error"];
  EXPECT_EQ(reports["wizard"], "Welcome to Torvel");
  EXPECT_EQ(reports["model-step"], "Install Parakeet");
  EXPECT_EQ(reports["home"], "Welcome back, Ada");
  EXPECT_EQ(reports["dictionary"], "1 of 1");

  // The entry is in torvel.db ...
  auto db = sqlite::Connection::open(folder.file("Torvel/torvel.db"), 5000);
  ASSERT_TRUE(db) << db.error().message;
  auto rows = db->prepare("SELECT type, from_text, to_text FROM dictionary_entries");
  ASSERT_TRUE(rows) << rows.error().message;
  std::vector<std::string> found;
  while (true) {
    auto more = rows->step();
    ASSERT_TRUE(more) << more.error().message;
    if (!*more) break;
    found.push_back(rows->text_column(0).value_or("?") + " " + rows->text_column(1).value_or("?") +
                    " " + rows->text_column(2).value_or("?"));
  }
  EXPECT_EQ(found, std::vector<std::string>{"replacement olama Ollama"});

  // ... and in the next snapshot the back end builds, as another program sees it.
  testing::ProgramOptions options;
  options.args = {"dispatch", "load_setup_snapshot", "{}"};
  options.env["APPDATA"] = folder.path().string();
  auto run = testing::run_program(
      std::filesystem::path(TORVEL_TEST_BUILD_DIR) / "tools/devtool/torvel_devtool", options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto snapshot = nlohmann::json::parse(run.out);
  EXPECT_EQ(snapshot["settings"]["displayName"], "Ada");
  const auto& dictionary = snapshot["settings"]["userDictionary"];
  ASSERT_EQ(dictionary.size(), 1U) << dictionary;
  EXPECT_EQ(dictionary[0]["kind"], "replacement");
  EXPECT_EQ(dictionary[0]["from"], "olama");
  EXPECT_EQ(dictionary[0]["to"], "Ollama");
  ASSERT_EQ(snapshot["history"].size(), 1U);
  EXPECT_EQ(snapshot["history"][0]["text"], kEntryText);
}

}  // namespace
}  // namespace torvel::app
