// Cloud transcription against a fake service on 127.0.0.1: the exact form, the reply and every
// error case.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/fake_http_server.h"
#include "transcription/service_client.h"
#include "transcription/transcribe.h"
#include "transcription/wav_encoding.h"

namespace torvel::transcription {
namespace {

using testing::FakeHttpServer;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

DictationSettings cloud_settings() {
  DictationSettings settings;
  settings.settings.transcription_engine = "Elvar";
  settings.settings.default_model_path = "elvar:balanced ";
  settings.settings.language = "EN-us";
  settings.settings.user_dictionary = {settings::VocabularyEntry{"Kubernetes"},
                                       settings::ReplacementEntry{"k eights", "K8s"}};
  return settings;
}

RecordedAudio two_seconds() {
  return RecordedAudio{std::vector<float>(96000, 0.25F), 48000};
}

TEST(CloudTranscription, SendsTheFormAndReadsTheReply) {
  FakeHttpServer server;
  server.respond("POST", "/api/elvar/transcribe", 200,
                 R"({"text": "  Hello  ", "model": "balanced-2", "preset": null, "extra": 1})");
  ScopedEnv base("TORVEL_SERVICE_BASE_URL", server.base_url() + "//");
  ScopedEnv token("TORVEL_SERVICE_TOKEN", "secret-token");
  auto output = transcribe_audio(two_seconds(), cloud_settings());
  ASSERT_TRUE(output.has_value()) << output.error().message;
  EXPECT_EQ(output->text, "Hello");
  EXPECT_EQ(output->source, "torvel-elvar:elvar:balanced-2:cloud");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  const auto& parts = requests[0].parts;
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& part : parts) {
    if (part.name != "audio") fields.emplace_back(part.name, part.content);
  }
  // The recorder keeps parts by name; the order is checked in the raw body below.
  std::sort(fields.begin(), fields.end());
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{{"audioSeconds", "2"},
                                                                      {"keywords[]", "K8s"},
                                                                      {"keywords[]", "Kubernetes"},
                                                                      {"languages[]", "en-us"},
                                                                      {"model", "balanced"}}));
  const std::string& body = requests[0].body;
  if (!body.empty()) {
    std::size_t last = 0;
    for (const char* marker : {"name=\"audio\"", "name=\"model\"", "name=\"audioSeconds\"",
                               "name=\"languages[]\"", "Kubernetes", "K8s"}) {
      const auto at = body.find(marker, last);
      ASSERT_NE(at, std::string::npos) << marker;
      last = at;
    }
  }
  ASSERT_FALSE(parts.empty());
  const auto audio = std::find_if(parts.begin(), parts.end(),
                                  [](const auto& part) { return part.name == "audio"; });
  ASSERT_NE(audio, parts.end());
  EXPECT_EQ(audio->filename, "dictation.wav");
  EXPECT_EQ(audio->content_type, "audio/wav");
  EXPECT_EQ(audio->content.size(), 64044U);
  EXPECT_EQ(audio->content, encode_wav_16k_mono(std::vector<float>(32000, 0.25F)));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-token");
}

TEST(CloudTranscription, DefaultsAndOmittedFields) {
  FakeHttpServer server;
  server.respond("POST", "/api/elvar/transcribe", 200, R"({"text": ""})");
  ScopedEnv base("TORVEL_SERVICE_BASE_URL", server.base_url());
  ScopedEnv token("TORVEL_SERVICE_TOKEN", std::nullopt);
  auto settings = cloud_settings();
  settings.settings.default_model_path = "models\\ggml-base.en.bin";
  settings.settings.language = "auto";
  settings.settings.user_dictionary.clear();
  auto output = transcribe_audio(RecordedAudio{{}, 0}, settings);
  ASSERT_TRUE(output.has_value()) << output.error().message;
  EXPECT_EQ(output->text, "");
  EXPECT_EQ(output->source, "torvel-elvar:elvar:fast:cloud");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  std::vector<std::string> names;
  for (const auto& part : requests[0].parts)
    names.push_back(part.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"audio", "model"}));
  EXPECT_EQ(requests[0].header("Authorization"), "");
}

TEST(CloudTranscription, ErrorReplies) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::string message;
  };
  const std::vector<Case> cases = {
      {401, R"({"code": "expired"})", "application/json",
       "Elvar cloud transcription failed: expired"},
      {502, "<html>bad gateway</html>", "text/html", "Elvar cloud transcription failed: http_502"},
      {500, R"({"code": 7})", "application/json", "Elvar cloud transcription failed: http_500"},
      {200, "not json", "text/plain",
       "Elvar cloud transcription response was not valid JSON: expected ident at line 1 column 2"},
      {200, R"({"model": "fast"})", "application/json",
       "Elvar cloud transcription response was not valid JSON: missing field `text` at line 1 "
       "column 17"},
      {200, R"({"text": "a", "text": "b"})", "application/json",
       "Elvar cloud transcription response was not valid JSON: duplicate field `text` at line 1 "
       "column 20"},
      {200, R"({"text": 5})", "application/json",
       "Elvar cloud transcription response was not valid JSON: invalid type: integer `5`, "
       "expected a string at line 1 column 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    FakeHttpServer server;
    server.respond("POST", "/api/elvar/transcribe", c.status, c.body, c.content_type);
    ScopedEnv base("TORVEL_SERVICE_BASE_URL", server.base_url());
    auto output = transcribe_audio(two_seconds(), cloud_settings());
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().message, c.message);
  }
}

TEST(CloudTranscription, ServiceAddressRules) {
  {
    FakeHttpServer server;
    const std::string port = std::to_string(server.port());
    server.stop();
    ScopedEnv base("TORVEL_SERVICE_BASE_URL", "http://127.0.0.1:" + port);
    auto output = transcribe_audio(two_seconds(), cloud_settings());
    ASSERT_FALSE(output.has_value());
    EXPECT_TRUE(output.error().message.starts_with("Elvar cloud transcription failed to send: "))
        << output.error().message;
  }
  const std::vector<std::pair<std::string, bool>> addresses = {
      {"https://api.example.com", true},
      {"http://localhost:8080", true},
      {"http://127.0.0.2/x", true},
      {"http://[::1]:9/", true},
      {"http://api.example.com", false},
      {"http://127.0.0.1.evil.com", false},
      {"https://user:pass@api.example.com", false},
      {"ftp://api.example.com", false},
      {"", false}};
  for (const auto& [address, allowed] : addresses) {
    EXPECT_EQ(check_service_url(address).has_value(), allowed) << address;
  }
  ScopedEnv base("TORVEL_SERVICE_BASE_URL", "http://api.example.com/");
  auto output = transcribe_audio(two_seconds(), cloud_settings());
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().message,
            "Elvar cloud transcription client could not be created: The Torvel service address "
            "must use https:// unless it is a loopback address.");
  EXPECT_EQ(service_base_url("/api/elvar/transcribe"),
            "http://api.example.com/api/elvar/transcribe");
}

}  // namespace
}  // namespace torvel::transcription
