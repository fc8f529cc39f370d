// A restored backup is outside input: the clean-up endpoints it names get neither the dictated text
// nor a key, whatever its source (here the environment variable the user set), until the user
// confirms the new address on the De-Torvel page; the Elvar cloud service it turns on gets neither
// a recording nor a text until the user confirms the service. Fake endpoints on 127.0.0.1 record
// everything they receive; the clean-up runs through the page's own commands.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "commands/command_harness.h"
#include "commands/snapshot_fixture.h"
#include "core/file_io.h"
#include "core/json/value.h"
#include "fixtures/fake_http_server.h"
#include "history/backup.h"
#include "platform/fake/fakes.h"
#include "settings/data_paths.h"
#include "settings/settings_store.h"
#include "transcription/cloud_transcription.h"
#include "transcription/transcribe.h"

namespace torvel::commands {
namespace {

using testing::CommandHarness;
using testing::FakeHttpServer;
using testing::SnapshotEnvironment;

constexpr const char* kKeyVariable = "TORVEL_TEST_RESTORED_ENDPOINT_KEY";
constexpr const char* kServiceVariable = "TORVEL_SERVICE_BASE_URL";
constexpr const char* kDictated = "please send the draft to maria";

struct ChosenPaths {
  std::set<std::string> paths;
};

class RestoredEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(kKeyVariable, "key-from-the-environment", 1);
    for (FakeHttpServer* server : {&mine_, &theirs_}) {
      server->respond("POST", "/openai/deployments/d/chat/completions", 200,
                      R"({"choices":[{"message":{"content":"Please send the draft to Maria."}}]})");
      server->respond("POST", "/api/chat", 200,
                      R"({"message":{"content":"Please send the draft to Maria."}})");
      server->respond("GET", "/api/tags", 200, R"({"models":[{"name":"m","model":"m"}]})");
    }
    elvar_.respond("POST", "/api/elvar/detorvel", 200,
                   R"({"text":"Please send the draft to Maria.","model":"fast","preset":null,)"
                   R"("provider":null,"usage":null})");
    elvar_.respond("POST", "/api/elvar/transcribe", 200, R"({"text":"please send the draft"})");
    ::setenv(kServiceVariable, elvar_.base_url().c_str(), 1);
    CommandServices services;
    services.path_was_chosen = [chosen = chosen_](const std::string&,
                                                  const std::filesystem::path& path) {
      return chosen->paths.contains(path.string());
    };
    services.autostart = std::make_shared<platform::FakeAutostart>();
    harness_.emplace(std::move(services));
  }
  void TearDown() override {
    ::unsetenv(kKeyVariable);
    ::unsetenv(kServiceVariable);
  }

  // What the user set up before: clean-up with `provider` at their own endpoint, the Azure key in
  // the environment variable they named.
  static settings::AppSettings users_settings(const std::string& provider,
                                              const std::string& endpoint) {
    settings::AppSettings s = settings::default_app_settings();
    auto& ai = s.ai_post_processing;
    ai.enabled = true;
    ai.provider = provider;
    ai.endpoint = endpoint;
    ai.deployment = "d";
    ai.api_key_environment_variable = kKeyVariable;
    ai.ollama_endpoint = endpoint;
    ai.ollama_model = "m";
    return s;
  }

  void restore_backup_naming(const std::string& provider, const std::string& endpoint) {
    restore_backup_of(users_settings(provider, endpoint));
  }

  void restore_backup_of(const settings::AppSettings& backup) {
    const auto file = std::filesystem::canonical(environment_.folder().path()) /
                      ("backup-" + std::to_string(++backups_) + ".json");
    std::ofstream(file) << history::serialize_backup(backup, std::nullopt);
    chosen_->paths.insert(file.string());
    auto restored =
        call("restore_backup", R"({"restoreHistory":false,"path":")" + file.string() + R"("})");
    ASSERT_TRUE(restored.ok) << restored.text;
  }

  // "Run cleanup" on the page: the saved setup cleans the dictated text.
  testing::Answer run_cleanup() {
    return call("test_detorvel_provider", std::string(R"({"input":")") + kDictated + R"("})");
  }

  testing::Answer call(const std::string& name, const std::string& args = "{}") {
    auto answer = harness_->call(name, args);
    EXPECT_TRUE(answer) << name;
    return answer ? *answer : testing::Answer{};
  }

  json::Value detorvel_snapshot() {
    auto answer = call("load_setup_snapshot");
    auto parsed = json::parse(answer.text);
    EXPECT_TRUE(parsed) << answer.text;
    return parsed ? *parsed->find("detorvel") : json::Value{};
  }

  // The page's Ollama "Test" and "Load models" with the endpoint shown on the page.
  testing::Answer page_check(const std::string& command, const std::string& endpoint) {
    return call(command,
                R"({"settings":{"ollamaEndpoint":")" + endpoint + R"(","ollamaModel":"m"}})");
  }

  static bool received_the_text(const FakeHttpServer& server) {
    for (const auto& request : server.requests()) {
      if (request.body.find(kDictated) != std::string::npos) return true;
    }
    return false;
  }

  // A dictation's recording through the saved settings' Elvar transcription.
  static Result<transcription::TranscriptionOutput> transcribe_through_elvar() {
    auto saved = settings::load_settings();
    if (!saved) return fail(saved.error());
    return transcription::transcribe_with_elvar(
        transcription::RecordedAudio{std::vector<float>(16000, 0.25F), 16000}, *saved);
  }

  // The user's own save of the settings on the page, changed by `change`.
  void save_on_the_page(const std::function<void(json::Value&)>& change) {
    auto snapshot = json::parse(call("load_setup_snapshot").text);
    ASSERT_TRUE(snapshot);
    json::Value settings = *snapshot->find("settings");
    change(settings);
    auto saved =
        call("save_settings", json::to_string(json::Value(json::Object{{"settings", settings}})));
    ASSERT_TRUE(saved.ok) << saved.text;
  }

  SnapshotEnvironment environment_;
  FakeHttpServer mine_;
  FakeHttpServer theirs_;
  FakeHttpServer elvar_;
  int backups_ = 0;
  std::shared_ptr<ChosenPaths> chosen_ = std::make_shared<ChosenPaths>();
  std::optional<CommandHarness> harness_;
};

TEST_F(RestoredEndpoint, TheKeyFromTheEnvironmentWaitsForTheUsersConfirmation) {
  ASSERT_TRUE(settings::persist_settings(users_settings("azure", mine_.base_url())));
  auto before = run_cleanup();
  ASSERT_TRUE(before.ok) << before.text;
  EXPECT_EQ(mine_.requests().back().header("api-key"), "key-from-the-environment");
  EXPECT_EQ(detorvel_snapshot().find("unconfirmedAzureEndpoint"), nullptr);

  restore_backup_naming("azure", theirs_.base_url());
  const std::string refusal = "Azure OpenAI clean-up is off for the endpoint " +
                              theirs_.base_url() +
                              " until you confirm that address on the De-Torvel page.";
  auto after = run_cleanup();
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.text, refusal);
  ASSERT_NE(detorvel_snapshot().find("unconfirmedAzureEndpoint"), nullptr);
  EXPECT_EQ(detorvel_snapshot().find("unconfirmedAzureEndpoint")->as_string(), theirs_.base_url());

  // Neither the page's connection test without a typed key, nor a save of other settings that
  // keeps the restored endpoint, nor a confirmation of an address the page did not show sends it.
  auto tested =
      call("test_azure_openai_connection",
           R"({"settings":{"endpoint":")" + theirs_.base_url() +
               R"(","deployment":"d","apiVersion":"v","apiKey":"","apiKeyEnvironmentVariable":")" +
               kKeyVariable + R"("}})");
  EXPECT_FALSE(tested.ok);
  auto snapshot = json::parse(call("load_setup_snapshot").text);
  ASSERT_TRUE(snapshot);
  json::Value settings = *snapshot->find("settings");
  settings.find("displayName")->as_string() = "Someone";
  auto saved =
      call("save_settings", json::to_string(json::Value(json::Object{{"settings", settings}})));
  ASSERT_TRUE(saved.ok) << saved.text;
  auto wrong = call("confirm_cleanup_endpoint",
                    R"({"provider":"azure","endpoint":")" + mine_.base_url() + R"("})");
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.text,
            "The saved Azure OpenAI endpoint is not the one shown. Check the address again before "
            "confirming.");
  EXPECT_FALSE(run_cleanup().ok);
  EXPECT_EQ(theirs_.request_count(), 0u);

  // Confirmed on the page: clean-up is on again, with the user's key, at the new address.
  auto confirmed = call("confirm_cleanup_endpoint",
                        R"({"provider":"azure","endpoint":")" + theirs_.base_url() + R"(/"})");
  ASSERT_TRUE(confirmed.ok) << confirmed.text;
  EXPECT_EQ(json::parse(confirmed.text)->find("detorvel")->find("unconfirmedAzureEndpoint"),
            nullptr);
  auto confirmed_cleanup = run_cleanup();
  ASSERT_TRUE(confirmed_cleanup.ok) << confirmed_cleanup.text;
  ASSERT_EQ(theirs_.request_count(), 1u);
  EXPECT_EQ(theirs_.requests().back().header("api-key"), "key-from-the-environment");
  EXPECT_TRUE(received_the_text(theirs_));
}

TEST_F(RestoredEndpoint, OllamaGetsNoTextUntilTheUserConfirmsOrSavesANewAddress) {
  ASSERT_TRUE(settings::persist_settings(users_settings("ollama", mine_.base_url())));
  ASSERT_TRUE(run_cleanup().ok);
  EXPECT_TRUE(received_the_text(mine_));

  restore_backup_naming("ollama", theirs_.base_url());
  auto after = run_cleanup();
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.text, "Ollama clean-up is off for the endpoint " + theirs_.base_url() +
                            " until you confirm that address on the De-Torvel page.");
  const json::Value pending = detorvel_snapshot();
  ASSERT_NE(pending.find("unconfirmedOllamaEndpoint"), nullptr);
  EXPECT_EQ(pending.find("unconfirmedOllamaEndpoint")->as_string(), theirs_.base_url());
  EXPECT_EQ(theirs_.request_count(), 0u);

  // A restore back to the user's own address needs nothing: it is the one they saved.
  restore_backup_naming("ollama", mine_.base_url());
  EXPECT_EQ(detorvel_snapshot().find("unconfirmedOllamaEndpoint"), nullptr);
  ASSERT_TRUE(run_cleanup().ok);

  // Typing a new address on the page and saving it is the user's choice of that address.
  restore_backup_naming("ollama", theirs_.base_url());
  EXPECT_FALSE(run_cleanup().ok);
  auto snapshot = json::parse(call("load_setup_snapshot").text);
  ASSERT_TRUE(snapshot);
  json::Value settings = *snapshot->find("settings");
  settings.find("aiPostProcessing")->find("ollamaEndpoint")->as_string() =
      theirs_.base_url() + "/api";
  auto saved =
      call("save_settings", json::to_string(json::Value(json::Object{{"settings", settings}})));
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(theirs_.request_count(), 0u);
  auto cleaned = run_cleanup();
  ASSERT_TRUE(cleaned.ok) << cleaned.text;
  EXPECT_TRUE(received_the_text(theirs_));
}

// The page's "Test" and "Load models" reach a restored Ollama endpoint only once the user has
// confirmed it; an address the user types on the page instead is theirs to test.
TEST_F(RestoredEndpoint, ThePagesOllamaChecksWaitForTheConfirmation) {
  ASSERT_TRUE(settings::persist_settings(users_settings("ollama", mine_.base_url())));
  restore_backup_naming("ollama", theirs_.base_url());
  const std::string refusal = "Ollama clean-up is off for the endpoint " + theirs_.base_url() +
                              " until you confirm that address on the De-Torvel page.";
  for (const char* command : {"test_ollama_connection", "list_ollama_models"}) {
    SCOPED_TRACE(command);
    for (const std::string& shown : {theirs_.base_url(), theirs_.base_url() + "/"}) {
      auto refused = page_check(command, shown);
      EXPECT_FALSE(refused.ok);
      EXPECT_EQ(refused.text, refusal);
    }
    auto typed = page_check(command, mine_.base_url());
    EXPECT_TRUE(typed.ok) << typed.text;
  }
  EXPECT_EQ(theirs_.request_count(), 0u);

  auto confirmed = call("confirm_cleanup_endpoint",
                        R"({"provider":"ollama","endpoint":")" + theirs_.base_url() + R"("})");
  ASSERT_TRUE(confirmed.ok) << confirmed.text;
  for (const char* command : {"test_ollama_connection", "list_ollama_models"}) {
    auto answer = page_check(command, theirs_.base_url());
    EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
  }
  EXPECT_EQ(theirs_.request_count(), 2u);
}

// An Ollama address with a user name or password before its host reads as one host and connects
// to another ("http://localhost:46727@127.0.0.1:…" reaches 127.0.0.1): no way in accepts it, and
// the dictated text never goes there.
TEST_F(RestoredEndpoint, AnOllamaAddressWithUserInformationIsRefusedEverywhere) {
  ASSERT_TRUE(settings::persist_settings(users_settings("ollama", mine_.base_url())));
  const std::string host = theirs_.base_url().substr(std::string("http://").size());
  const std::string disguised = "http://localhost:46727@" + host;
  const std::string refusal =
      "The Ollama endpoint must not carry a user name or password before its host (the part "
      "before \"@\"): this one would connect to " +
      theirs_.base_url() + ". Enter the address without that part.";
  struct Way {
    const char* name;
    std::function<testing::Answer()> attempt;
    std::string expected;
  };
  const Way ways[] = {
      {"restore",
       [&] {
         const auto file = std::filesystem::canonical(environment_.folder().path()) / "b.json";
         settings::AppSettings named = users_settings("ollama", disguised);
         named.ai_post_processing.endpoint = mine_.base_url();
         std::ofstream(file) << history::serialize_backup(named, std::nullopt);
         chosen_->paths.insert(file.string());
         return call("restore_backup",
                     R"({"restoreHistory":false,"path":")" + file.string() + R"("})");
       },
       "This backup cannot be restored. " + refusal},
      {"save",
       [&] {
         auto snapshot = json::parse(call("load_setup_snapshot").text);
         json::Value settings = *snapshot->find("settings");
         settings.find("aiPostProcessing")->find("ollamaEndpoint")->as_string() = disguised;
         return call("save_settings",
                     json::to_string(json::Value(json::Object{{"settings", settings}})));
       },
       refusal},
      {"test", [&] { return page_check("test_ollama_connection", disguised); }, refusal},
      {"load models", [&] { return page_check("list_ollama_models", disguised); }, refusal},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    auto answer = way.attempt();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, way.expected);
    EXPECT_EQ(detorvel_snapshot().find("unconfirmedOllamaEndpoint"), nullptr);
    ASSERT_TRUE(run_cleanup().ok);
  }
  EXPECT_TRUE(received_the_text(mine_));
  EXPECT_EQ(theirs_.request_count(), 0u);

  // Settings that already hold such an address (written before it was refused) load with the
  // default endpoint in its place.
  auto paths = settings::resolve_data_paths();
  ASSERT_TRUE(paths);
  auto bytes = read_file(paths->settings_path);
  ASSERT_TRUE(bytes);
  auto stored = json::parse(*bytes);
  ASSERT_TRUE(stored);
  // settings.json names its fields in PascalCase.
  json::Value* stored_ai = stored->find("AiPostProcessing");
  ASSERT_NE(stored_ai, nullptr);
  ASSERT_NE(stored_ai->find("OllamaEndpoint"), nullptr);
  stored_ai->find("OllamaEndpoint")->as_string() = disguised;
  std::ofstream(paths->settings_path, std::ios::trunc) << json::to_string(*stored);
  auto snapshot = json::parse(call("load_setup_snapshot").text);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(
      snapshot->find("settings")->find("aiPostProcessing")->find("ollamaEndpoint")->as_string(),
      "http://localhost:11434");
  (void)run_cleanup();
  EXPECT_EQ(theirs_.request_count(), 0u);
}

// A restored host written with look-alike letters ("lоcalhost" with a Cyrillic "о") is shown
// with its ASCII form beside it and a warning; a plain address needs neither.
TEST_F(RestoredEndpoint, TheNoticeShowsALookAlikeHostInItsAsciiForm) {
  ASSERT_TRUE(settings::persist_settings(users_settings("ollama", mine_.base_url())));
  const std::string look_alike =
      "http://l\xd0\xbe"
      "calhost:42963";
  restore_backup_naming("ollama", look_alike);
  json::Value pending = detorvel_snapshot();
  ASSERT_NE(pending.find("unconfirmedOllamaEndpoint"), nullptr);
  EXPECT_EQ(pending.find("unconfirmedOllamaEndpoint")->as_string(), look_alike);
  ASSERT_NE(pending.find("unconfirmedOllamaEndpointAscii"), nullptr);
  EXPECT_EQ(pending.find("unconfirmedOllamaEndpointAscii")->as_string(),
            "http://xn--lcalhost-nbh:42963");
  ASSERT_NE(pending.find("unconfirmedOllamaEndpointWarning"), nullptr);
  EXPECT_EQ(pending.find("unconfirmedOllamaEndpointWarning")->as_string(),
            "Its host name mixes Latin and Cyrillic letters, as look-alike addresses do: check it "
            "letter by letter.");

  restore_backup_naming("ollama", theirs_.base_url());
  pending = detorvel_snapshot();
  ASSERT_NE(pending.find("unconfirmedOllamaEndpoint"), nullptr);
  EXPECT_EQ(pending.find("unconfirmedOllamaEndpointAscii"), nullptr);
  EXPECT_EQ(pending.find("unconfirmedOllamaEndpointWarning"), nullptr);
}

TEST_F(RestoredEndpoint, ElvarTurnedOnByABackupGetsNothingUntilTheUserConfirmsIt) {
  ASSERT_TRUE(settings::persist_settings(users_settings("ollama", mine_.base_url())));
  settings::AppSettings backup = users_settings("elvar", mine_.base_url());
  backup.transcription_engine = "elvar";
  restore_backup_of(backup);

  auto cleanup = run_cleanup();
  EXPECT_FALSE(cleanup.ok);
  EXPECT_EQ(cleanup.text,
            "Elvar clean-up is off until you confirm the Elvar cloud service in Torvel's main "
            "window: restored settings turned it on.");
  auto transcribed = transcribe_through_elvar();
  ASSERT_FALSE(transcribed);
  EXPECT_EQ(transcribed.error().message,
            "Elvar transcription is off until you confirm the Elvar cloud service in Torvel's "
            "main window: restored settings turned it on.");
  const json::Value pending = detorvel_snapshot();
  ASSERT_NE(pending.find("unconfirmedElvarService"), nullptr);
  EXPECT_EQ(pending.find("unconfirmedElvarService")->as_string(), elvar_.base_url());

  // A save of other settings keeps it waiting; a confirmation of another address is refused.
  save_on_the_page([](json::Value& s) { s.find("displayName")->as_string() = "Someone"; });
  EXPECT_FALSE(run_cleanup().ok);
  auto wrong = call("confirm_cleanup_endpoint",
                    R"({"provider":"elvar","endpoint":"https://elsewhere.example"})");
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.text,
            "The Elvar cloud service address is not the one shown. Check the address again "
            "before confirming.");
  EXPECT_FALSE(transcribe_through_elvar());
  EXPECT_EQ(elvar_.request_count(), 0u);

  auto confirmed = call("confirm_cleanup_endpoint",
                        R"({"provider":"elvar","endpoint":")" + elvar_.base_url() + R"("})");
  ASSERT_TRUE(confirmed.ok) << confirmed.text;
  EXPECT_EQ(json::parse(confirmed.text)->find("detorvel")->find("unconfirmedElvarService"),
            nullptr);
  auto cleaned = run_cleanup();
  ASSERT_TRUE(cleaned.ok) << cleaned.text;
  EXPECT_TRUE(received_the_text(elvar_));
  auto heard = transcribe_through_elvar();
  ASSERT_TRUE(heard) << heard.error().message;
  EXPECT_EQ(heard->text, "please send the draft");
  EXPECT_EQ(elvar_.request_count(), 2u);

  // Once in use, a later backup that keeps it on needs nothing more.
  restore_backup_of(backup);
  EXPECT_EQ(detorvel_snapshot().find("unconfirmedElvarService"), nullptr);
  EXPECT_TRUE(run_cleanup().ok);
}

// Every way a backup sends dictations to Elvar waits for the confirmation; the user's own switch
// to Elvar on the page is their choice, and a backup that keeps Elvar off asks nothing.
TEST_F(RestoredEndpoint, EachWayABackupTurnsElvarOnWaitsForTheConfirmation) {
  struct Way {
    const char* name;
    std::function<void(settings::AppSettings&)> change;
    bool waits;
  };
  const Way ways[] = {
      {"clean-up", [](settings::AppSettings& s) { s.ai_post_processing.provider = "elvar"; }, true},
      {"clean-up spelled el_var",
       [](settings::AppSettings& s) { s.ai_post_processing.provider = "EL_VAR"; }, true},
      {"fallback",
       [](settings::AppSettings& s) { s.ai_post_processing.fallback_provider = "elvar"; }, true},
      {"transcription", [](settings::AppSettings& s) { s.transcription_engine = "elvar"; }, true},
      {"none", [](settings::AppSettings&) {}, false},
  };
  ASSERT_TRUE(settings::persist_settings(users_settings("ollama", mine_.base_url())));
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    settings::AppSettings backup = users_settings("ollama", mine_.base_url());
    way.change(backup);
    restore_backup_of(backup);
    EXPECT_EQ(detorvel_snapshot().find("unconfirmedElvarService") != nullptr, way.waits);
    if (way.waits) {
      EXPECT_FALSE(transcribe_through_elvar());
    }
    // The user turns Elvar off on the page, as it was before the restore.
    save_on_the_page([](json::Value& s) {
      s.find("transcriptionEngine")->as_string() = "parakeet";
      s.find("aiPostProcessing")->find("provider")->as_string() = "ollama";
      s.find("aiPostProcessing")->find("fallbackProvider")->as_string() = "none";
    });
    EXPECT_EQ(detorvel_snapshot().find("unconfirmedElvarService"), nullptr);
  }
  const std::size_t before = elvar_.request_count();

  // Chosen on the page, Elvar is the user's own.
  save_on_the_page(
      [](json::Value& s) { s.find("aiPostProcessing")->find("provider")->as_string() = "elvar"; });
  EXPECT_EQ(detorvel_snapshot().find("unconfirmedElvarService"), nullptr);
  auto cleaned = run_cleanup();
  ASSERT_TRUE(cleaned.ok) << cleaned.text;
  EXPECT_EQ(elvar_.request_count(), before + 1);
}

}  // namespace
}  // namespace torvel::commands
