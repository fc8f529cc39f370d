// Every HTTP service against a fake server that announces a longer body than it sends and then
// closes the connection: each says that its response could not be read, never that it could not
// reach the host. And an Ollama endpoint typed half-way ("http") fails at once without naming a
// time-out it never waited for.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "detorvel/azure.h"
#include "detorvel/connection_tests.h"
#include "detorvel/elvar.h"
#include "detorvel/ollama.h"
#include "fixtures/fake_http_server.h"
#include "test_support.h"
#include "transcription/cloud_transcription.h"
#include "transcription/transcribe.h"

namespace torvel::detorvel {
namespace {

using testing::FakeHttpServer;

// Checks what the network clients report when a reply begins but never completes, and when an
// endpoint cannot be made into a request. The fixture points the Azure, Ollama and Torvel service
// addresses at one fake server that cuts off every GET and POST reply. The first test drives six
// calls through a table of expected sentences; the second gives malformed endpoints to the Ollama
// chat and expects failure before anything is sent. The chat and clean-up calls share this prompt.
const CleanupPrompt kPrompt{"Fix this.", "Text:\nhi"};

// A reply whose head promises 200 bytes of JSON; 11 arrive, then the connection closes.
void answer_cut_off(const httplib::Request&, httplib::Response& response) {
  // The 200 goes out as the content length, which is how the client can tell that the body ended
  // early.
  response.set_content_provider(200, "application/json",
                                [](size_t offset, size_t, httplib::DataSink& sink) {
                                  // httplib asks again from offset 11 after the first piece;
                                  // returning false makes it give up and close the connection with
                                  // 189 bytes unsent.
                                  if (offset > 0) return false;
                                  sink.write("{\"partial\":", 11);
                                  return true;
                                });
}

class CutReply : public DetorvelTest {
 protected:
  void SetUp() override {
    DetorvelTest::SetUp();
    // The pattern matches any path, so each service gets the cut reply whichever route it asks
    // for.
    server.on("POST", ".*", answer_cut_off);
    server.on("GET", ".*", answer_cut_off);
    ::setenv("TORVEL_SERVICE_BASE_URL", server.base_url().c_str(), 1);
    settings.endpoint = server.base_url();
    settings.deployment = "d";
    settings.api_version = "v";
    settings.api_key = "typed-key";
    settings.ollama_endpoint = server.base_url();
    settings.ollama_model = "m";
    // A minute is far longer than the cut takes, so the failure comes from the closed connection
    // and not from a time-out.
    settings.timeout_ms = 60000;
  }

  FakeHttpServer server;
};

TEST_F(CutReply, EveryServiceSaysItsResponseCouldNotBeRead) {
  settings::AppSettings app = settings::default_app_settings();
  // Transcription reads the application settings, not the clean-up settings that the fixture
  // fills.
  app.transcription_engine = "Elvar";
  const transcription::RecordedAudio audio{std::vector<float>(16000, 0.25F), 16000};
  struct Case {
    std::string service;
    std::function<Result<void>()> run;
    std::string sentence;
  };
  // The services return results of different types. Dropping the value and keeping the error lets
  // them all fit the one signature in Case.
  const auto status_of = [](const auto& result) -> Result<void> {
    if (!result) return fail(result.error());
    return {};
  };
  const std::vector<Case> cases = {
      {"azure", [&] { return status_of(azure_chat(kPrompt, settings)); },
       "Azure OpenAI response could not be read: "},
      {"ollama", [&] { return status_of(ollama_chat(kPrompt, settings)); },
       "Ollama response could not be read: "},
      {"ollama models", [&] { return status_of(fetch_ollama_models(settings)); },
       "Ollama model list response could not be read: "},
      {"elvar",
       [&] { return status_of(elvar_cleanup(kPrompt, settings, CleanupFeature::Detorvel)); },
       "Elvar De-Torvel response could not be read: "},
      {"elvar models", [&] { return status_of(fetch_elvar_models()); },
       "Elvar model response could not be read: "},
      {"elvar transcription",
       [&] { return status_of(transcription::transcribe_with_elvar(audio, app)); },
       "Elvar cloud transcription response could not be read: "},
  };
  for (const auto& c : cases) {
    const std::size_t before = server.request_count();
    auto result = c.run();
    ASSERT_FALSE(result) << c.service;
    // Exactly one more request shows that the call did reach the server and that a broken reply is
    // not sent for again.
    EXPECT_EQ(server.request_count(), before + 1) << c.service;
    const std::string& message = result.error().message;
    EXPECT_TRUE(message.starts_with(c.sentence)) << c.service << ": " << message;
    // The client's own words: the reply broke off, at the address without its query.
    EXPECT_NE(message.find(" broke off: "), std::string::npos) << c.service << ": " << message;
    // The host was reached, so the sentence for an unreachable one would mislead the user.
    EXPECT_EQ(message.find("Unable to reach"), std::string::npos) << c.service << ": " << message;
    EXPECT_EQ(message.find("?"), std::string::npos) << c.service << ": " << message;
  }
}

TEST_F(CutReply, AHalfTypedOllamaEndpointFailsWithoutNamingATimeOut) {
  // [endpoint, start of the sentence]
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http",
       "Ollama chat request failed for http/api/chat: the request could not be built, usually "
       "because the endpoint URL is invalid. Error: The address http/api/chat is not an http or "
       "https URL. Use a full endpoint such as "},
      {"http:",
       "Ollama chat request failed for http:/api/chat: the request could not be built, usually "
       "because the endpoint URL is invalid. Error: "},
      {"http://:11434",
       "Ollama chat request failed for http://:11434/api/chat: the request could not be built, "
       "usually because the endpoint URL is invalid. Error: "},
  };
  // The expected addresses show that the path is appended to the endpoint as typed: "http" becomes
  // "http/api/chat", with no scheme or host filled in.
  for (const auto& [endpoint, sentence] : cases) {
    // Works on a copy, so the valid settings of the fixture stay as they are for the next case.
    auto typed = settings;
    typed.ollama_endpoint = endpoint;
    auto result = ollama_chat(kPrompt, typed);
    ASSERT_FALSE(result) << endpoint;
    EXPECT_TRUE(result.error().message.starts_with(sentence)) << result.error().message;
    // Looks for the unit rather than a number, so a mention of the configured 60000 ms or of any
    // other limit in that form is caught.
    EXPECT_EQ(result.error().message.find(" ms"), std::string::npos) << result.error().message;
    EXPECT_EQ(result.error().message.find("timed out"), std::string::npos)
        << result.error().message;
  }
  // This server answers any path, so a count of zero means that every case failed before sending.
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace torvel::detorvel
