// The HTTP clean-up providers against fake servers on 127.0.0.1: each request byte for byte, and
// each failure sentence.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <thread>

#include "detorvel/azure.h"
#include "detorvel/elvar.h"
#include "detorvel/ollama.h"
#include "detorvel/runtime.h"
#include "fixtures/fake_http_server.h"
#include "fixtures/temp_data_folder.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/secret_store.h"
#include "test_support.h"

namespace torvel::detorvel {
namespace {

using testing::FakeHttpServer;

// The quotes and line breaks are here on purpose: the expected request bodies below show them
// escaped as JSON needs.
const CleanupPrompt kPrompt{"Fix \"this\".", "AppType: other\n\nText:\nhi\n\nCorrected text only:"};

// A port nothing listens on: a server that was started and stopped.
int closed_port() {
  FakeHttpServer server;
  const int port = server.port();
  server.stop();
  return port;
}

// The server is a member, so it already runs when a derived SetUp writes its address into the
// settings. gtest builds a new fixture for each test, so routes and recorded requests do not carry
// over.
class ProviderTest : public DetorvelTest {
 protected:
  void SetUp() override {
    // The base runs first, so the values set below are the ones that stand.
    DetorvelTest::SetUp();
    // A float on purpose: widened to a double, 0.2F would print as 0.20000000298023224, yet the
    // bodies below must read 0.2.
    settings.temperature = 0.2F;
    settings.max_tokens = 160;
    settings.timeout_ms = 5000;
  }

  FakeHttpServer server;
};

// ---- Ollama ----------------------------------------------------------------------------------

class OllamaTest : public ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    settings.provider = "ollama";
    // The spaces and the double slash must both go before the path is joined on, or the request
    // would miss the /api/chat route.
    settings.ollama_endpoint = " " + server.base_url() + "// ";
    settings.ollama_model = " gemma3:4b ";
  }
};

// Two calls share one route and one status. The first, with keep-warm on, fixes the whole body and
// the status; the second checks only what changes when keep-warm is off.
TEST_F(OllamaTest, SendsTheChatRequestAndKeepsTheReplyUntrimmed) {
  settings.ollama_keep_warm = true;
  server.respond(
      "POST", "/api/chat", 200,
      R"({"model":"gemma3:4b","message":{"role":"assistant","content":"  Hi there.  "}})");
  auto reply = ollama_chat(kPrompt, settings);
  ASSERT_TRUE(reply) << reply.error().message;
  // The provider hands the spaces on unchanged; trimming is left to a later step.
  EXPECT_EQ(*reply, "  Hi there.  ");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/chat");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // The body is compared as text, so the order of the keys, the lack of spaces and the number
  // format are all fixed here, and not only the JSON values.
  EXPECT_EQ(
      requests[0].body,
      R"({"model":"gemma3:4b","messages":[{"role":"system","content":"Fix \"this\"."},)"
      R"({"role":"user","content":"AppType: other\n\nText:\nhi\n\nCorrected text only:"}],)"
      R"("stream":false,"options":{"temperature":0.2,"num_predict":160},"keep_alive":"10m"})");
  const auto status = runtime_snapshot();
  EXPECT_EQ(status.state, "ready");
  EXPECT_EQ(status.runtime, "ollama");
  EXPECT_EQ(status.model_id, "gemma3:4b");
  EXPECT_EQ(status.message,
            "Ollama De-Torvel generation completed. Keep warm is enabled for 10 minutes.");
  EXPECT_TRUE(status.idle_unload_at);
  // Kept from the first call so that the second can show that a further success does not move the
  // load time.
  const auto loaded_at = status.loaded_at;

  // Without keep-warm: no keep_alive, no unload time; loadedAt stays for the same runtime.
  settings.ollama_keep_warm = false;
  settings.temperature = 0.0F;
  ASSERT_TRUE(ollama_chat(kPrompt, settings));
  EXPECT_EQ(server.requests()[1].body.find("keep_alive"), std::string::npos);
  // Zero must go out as 0.0, a number with a decimal point, rather than be dropped as if unset.
  EXPECT_NE(server.requests()[1].body.find(R"("temperature":0.0,)"), std::string::npos);
  EXPECT_EQ(runtime_snapshot().message, "Ollama De-Torvel generation completed.");
  EXPECT_FALSE(runtime_snapshot().idle_unload_at);
  EXPECT_EQ(runtime_snapshot().loaded_at, loaded_at);
}

TEST_F(OllamaTest, NonFiniteTemperatureIsClamped) {
  // JSON has no way to write infinity, so the value has to be brought into range before the body
  // is built; the upper limit is 2.0.
  settings.temperature = std::numeric_limits<float>::infinity();
  // This reply has no message object, so the text comes from the top-level response field instead.
  server.respond("POST", "/api/chat", 200, R"({"response":"Fine."})");
  auto reply = ollama_chat(kPrompt, settings);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, "Fine.");
  EXPECT_NE(server.requests()[0].body.find(R"("temperature":2.0,)"), std::string::npos);
}

// Each row replaces the route's answer, makes one call and expects the same sentence twice: in the
// returned error and in the runtime status.
TEST_F(OllamaTest, ReplyErrors) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string expected;
  };
  // The sentences quote the endpoint as it was used, without the spaces and slashes that SetUp put
  // around it.
  const std::string endpoint = server.base_url();
  // Longer than the 1600 characters that a sentence quotes; the rest gives way to three dots.
  const std::string long_body(2000, 'x');
  // The 404, the 5xx codes and the remaining codes each have their own advice. Columns count from
  // 1: in the row without content, the inner object closes at column 31, and in the trailing text
  // row the stray x is character 18. For a 200, a filled error field beats any text, and a message
  // object, even a blank one, beats response, so the text beside a blank message is not used.
  const std::vector<Case> cases = {
      {"not_found_empty", 404, "",
       "Ollama connection failed with HTTP 404 Not Found. Endpoint: " + endpoint +
           "; model: gemma3:4b. Check that the model is pulled on the Ollama host and that the "
           "/api/chat endpoint is available. Ollama returned an empty error body."},
      {"unavailable", 503, " busy ",
       "Ollama connection failed with HTTP 503 Service Unavailable. Endpoint: " + endpoint +
           "; model: gemma3:4b. Ollama returned a service-side error. Check the Ollama server "
           "logs and whether the model can load on that host. Ollama response body: busy"},
      {"unauthorized_long", 401, long_body,
       "Ollama connection failed with HTTP 401 Unauthorized. Endpoint: " + endpoint +
           "; model: gemma3:4b. Check the Ollama endpoint URL, model name, and network access "
           "to the host. Ollama response body: " +
           std::string(1600, 'x') + "..."},
      {"proxy_login", 407, "",
       "Ollama connection failed with HTTP 407 Proxy Authentication Required. Endpoint: " +
           endpoint +
           "; model: gemma3:4b. Check the Ollama endpoint URL, model name, and network access "
           "to the host. Ollama returned an empty error body."},
      {"legal", 451, "",
       "Ollama connection failed with HTTP 451 Unavailable For Legal Reasons. Endpoint: " +
           endpoint +
           "; model: gemma3:4b. Check the Ollama endpoint URL, model name, and network access "
           "to the host. Ollama returned an empty error body."},
      {"insufficient_storage", 507, "",
       "Ollama connection failed with HTTP 507 Insufficient Storage. Endpoint: " + endpoint +
           "; model: gemma3:4b. Ollama returned a service-side error. Check the Ollama server "
           "logs and whether the model can load on that host. Ollama returned an empty error "
           "body."},
      {"unknown_status", 499, "",
       "Ollama connection failed with HTTP 499 Unknown. Endpoint: " + endpoint +
           "; model: gemma3:4b. Check the Ollama endpoint URL, model name, and network access "
           "to the host. Ollama returned an empty error body."},
      {"message_without_content", 200, R"({"message":{"role":"assistant"}})",
       "Ollama response was not valid JSON: missing field `content` at line 1 column 31"},
      {"trailing_text", 200, R"({"response":"a"} x)",
       "Ollama response was not valid JSON: trailing characters at line 1 column 18"},
      {"error_wins", 200, R"({"error":"model not found","message":{"content":"x"}})",
       "Ollama returned an error for model 'gemma3:4b': model not found"},
      {"blank_message_wins", 200, R"({"message":{"content":" "},"response":"text"})",
       "Ollama returned an empty De-Torvel response."},
      {"empty_object", 200, "{}", "Ollama returned an empty De-Torvel response."},
  };
  for (const auto& c : cases) {
    // Registering the same method and path again has to replace the earlier answer; otherwise each
    // later row would still get the first one.
    server.respond("POST", "/api/chat", c.status, c.body);
    auto reply = ollama_chat(kPrompt, settings);
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error().message, c.expected) << c.name;
    // Read after each call, since the next one writes the same shared status.
    const auto status = runtime_snapshot();
    EXPECT_EQ(status.state, "failed") << c.name;
    EXPECT_EQ(status.runtime, "ollama") << c.name;
    EXPECT_EQ(status.message, c.expected) << c.name;
    EXPECT_FALSE(status.idle_unload_at) << c.name;
  }
  // A blank error field counts as no error, so the text beside it is used.
  server.respond("POST", "/api/chat", 200, R"({"error":"  ","response":"Only this."})");
  auto ignored_error = ollama_chat(kPrompt, settings);
  ASSERT_TRUE(ignored_error);
  EXPECT_EQ(*ignored_error, "Only this.");
}

TEST_F(OllamaTest, SettingsAndTransportErrors) {
  // Each variant below is a copy with one thing spoiled, so the fixture's good settings stay as
  // the starting point for the next.
  auto blank_endpoint = settings;
  blank_endpoint.ollama_endpoint = "  ";
  EXPECT_EQ(ollama_chat(kPrompt, blank_endpoint).error().message,
            "Enter an Ollama endpoint before using Ollama De-Torvel.");
  auto blank_model = settings;
  blank_model.ollama_model = "";
  EXPECT_EQ(ollama_chat(kPrompt, blank_model).error().message,
            "Enter an Ollama model before using Ollama De-Torvel.");
  // Checked before any request goes out: a missing setting leaves the status alone, while the
  // failed replies above set it to failed.
  EXPECT_EQ(runtime_snapshot().state, "unloaded");

  auto refused = settings;
  // Even with a limit of zero, a refused connection has to be reported as one and not as a
  // timeout.
  refused.timeout_ms = 0;
  refused.ollama_endpoint = "http://127.0.0.1:" + std::to_string(closed_port());
  auto connect = ollama_chat(kPrompt, refused);
  ASSERT_FALSE(connect);
  // Only the start and the end are compared, because the words between them come from the
  // transport and may differ between systems.
  EXPECT_TRUE(connect.error().message.starts_with(
      "Ollama chat request failed for " + refused.ollama_endpoint +
      "/api/chat: could not connect to the host. Error: "))
      << connect.error().message;
  EXPECT_TRUE(connect.error().message.ends_with(
      "Check the endpoint host, port, firewall, VPN, and that Ollama is running and listening "
      "on that interface."));

  auto bad_url = settings;
  // A lone slash is not blank, so it gets past the endpoint check; with its slash stripped, the
  // address is just /api/chat, which has no scheme or host.
  bad_url.ollama_endpoint = "/";
  auto unbuilt = ollama_chat(kPrompt, bad_url);
  ASSERT_FALSE(unbuilt);
  EXPECT_TRUE(unbuilt.error().message.starts_with(
      "Ollama chat request failed for /api/chat: the request could not be built, "
      "usually because the endpoint URL is invalid. Error: "))
      << unbuilt.error().message;
  // The error's own sentence and the template share one full stop.
  EXPECT_TRUE(unbuilt.error().message.ends_with(
      "Error: The address /api/chat is not an http or https URL. Use a full endpoint such as "
      "http://localhost:11434 or http://server-name:11434."))
      << unbuilt.error().message;

  // The handler waits 1500 ms and the client gives up after 300, which leaves 1200 ms of room on a
  // slow machine. The answer itself is valid JSON, so only the wait can cause this error.
  server.on("POST", "/api/chat", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    response.set_content("{}", "application/json");
  });
  auto slow = settings;
  slow.timeout_ms = 300;
  auto timed_out = ollama_chat(kPrompt, slow);
  ASSERT_FALSE(timed_out);
  // The limit named in the sentence is the one from the settings.
  EXPECT_NE(timed_out.error().message.find("after 300 ms: request timed out. Error: "),
            std::string::npos)
      << timed_out.error().message;
  EXPECT_NE(timed_out.error().message.find("increase the De-Torvel timeout"), std::string::npos);
}

TEST(OllamaUrl, Joins) {
  // An endpoint that already ends in /api does not get it twice, with or without slashes behind
  // it. The match minds case, so /API is taken for an ordinary path and /api is added after it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://server-name:11434/", "http://server-name:11434/api/chat"},
      {"http://server-name:11434/api", "http://server-name:11434/api/chat"},
      {"http://server-name:11434/api//", "http://server-name:11434/api/chat"},
      {"http://server-name:11434/API", "http://server-name:11434/API/api/chat"},
      {"", "/api/chat"},
  };
  for (const auto& [endpoint, url] : cases)
    EXPECT_EQ(ollama_api_url(endpoint, "chat"), url) << endpoint;
  // A leading slash on the second argument is dropped, so it does not double the one that the join
  // adds.
  EXPECT_EQ(ollama_api_url("http://h:1", "/tags"), "http://h:1/api/tags");
}

// ---- Azure OpenAI ----------------------------------------------------------------------------

class AzureTest : public ProviderTest {
 protected:
  // Answers every chat-completions path (the server sees the deployment decoded).
  void answer(int status, std::string body) {
    // The path is a pattern whose middle part matches one segment, so "my deploy" fits once its
    // %20 is decoded. The handler runs later, after this method has returned, so it must hold the
    // status and body by value.
    server.on("POST", "/openai/deployments/[^/]+/chat/completions",
              [status, body](const httplib::Request&, httplib::Response& response) {
                response.status = status;
                response.set_content(body, "application/json");
              });
  }

  void SetUp() override {
    ProviderTest::SetUp();
    settings.provider = "azure";
    // Each text setting is padded with spaces, and the tests expect the trimmed form in the
    // address, the header and the status. The server speaks plain http, which the provider accepts
    // only for this computer.
    settings.endpoint = " " + server.base_url() + "/ ";
    settings.deployment = " my deploy ";
    settings.api_version = " 2024-10-21 ";
    settings.api_key = " typed-key ";
  }
};

TEST_F(AzureTest, SendsTheChatRequest) {
  // Two choices are offered, and the text has to come from the first, with its spaces kept.
  answer(200, R"({"choices":[{"message":{"content":" Fixed. "}},{"message":{"content":"x"}}]})");
  auto reply = azure_chat(kPrompt, settings);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, " Fixed. ");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].params.find("api-version")->second, "2024-10-21");
  EXPECT_EQ(requests[0].header("api-key"), "typed-key");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // There is no model field, as in the Ollama body: the deployment in the path picks the model.
  EXPECT_EQ(requests[0].body,
            R"({"messages":[{"role":"system","content":"Fix \"this\"."},)"
            R"({"role":"user","content":"AppType: other\n\nText:\nhi\n\nCorrected text only:"}],)"
            R"("temperature":0.2,"max_tokens":160})");
  const auto status = runtime_snapshot();
  EXPECT_EQ(status.state, "ready");
  EXPECT_EQ(status.runtime, "azure-openai");
  EXPECT_EQ(status.model_id, "my deploy");
  EXPECT_EQ(status.message, "Azure OpenAI De-Torvel generation completed.");
  EXPECT_TRUE(status.last_used_at);
  // Nothing is unloaded for Azure, so no unload time is promised.
  EXPECT_FALSE(status.idle_unload_at);
}

TEST_F(AzureTest, UrlPartsArePercentEncoded) {
  // Unescaped, the slash would split the deployment into two path segments, the question mark
  // would start the query early, and the ampersand would add a second parameter.
  EXPECT_EQ(azure_chat_url("https://r.openai.azure.com", "a/b?c", "2024&x=1"),
            "https://r.openai.azure.com/openai/deployments/a%2Fb%3Fc/chat/completions"
            "?api-version=2024%26x%3D1");
}

// The optional third argument is the saved endpoint. A stored key is sent when it is absent or
// equal to the endpoint in the settings, and held back when it differs; a typed key is not bound
// by it.
TEST_F(AzureTest, StoredKeyGoesOnlyToTheSavedEndpoint) {
  ASSERT_TRUE(
      store->write_secret(settings::kCredentialService, settings::kAzureKeyAccount, "stored-key"));
  // A key of spaces counts as not typed, so the provider turns to the store.
  settings.api_key = "  ";
  answer(200, R"({"choices":[{"message":{"content":"Ok."}}]})");
  ASSERT_TRUE(azure_chat(kPrompt, settings));
  EXPECT_EQ(server.requests().back().header("api-key"), "stored-key");
  // The settings hold this address with spaces and a trailing slash, so the two must be compared
  // in their tidied form.
  ASSERT_TRUE(azure_chat(kPrompt, settings, server.base_url()));
  EXPECT_EQ(server.requests().back().header("api-key"), "stored-key");

  // The settings still point at the fake server; only the saved endpoint differs. A key saved for
  // one host must not reach another just because the address on the page was edited.
  auto other = azure_chat(kPrompt, settings, std::string("https://other.openai.azure.com"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message,
            "Type the API key on this page to test this endpoint, or save the endpoint first. A "
            "key Torvel already holds is only sent to the saved endpoint.");
  // Still the two earlier requests: the call was refused before anything was sent.
  EXPECT_EQ(server.request_count(), 2u);

  // A key typed beside an endpoint that is not saved yet goes to that endpoint.
  settings.api_key = " typed-key ";
  ASSERT_TRUE(azure_chat(kPrompt, settings, std::string("https://other.openai.azure.com")));
  EXPECT_EQ(server.requests().back().header("api-key"), "typed-key");
}

TEST_F(AzureTest, KeyGoesOnlyOverHttpsAndNeverThroughARedirect) {
  auto plain = settings;
  // Names under .invalid do not resolve, so getting this sentence and not a connection error shows
  // that the scheme is checked before any lookup.
  plain.endpoint = "http://example.invalid";
  auto refused = azure_chat(kPrompt, plain);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "The Azure OpenAI endpoint must start with https:// (plain http only for this "
            "computer) and carry no user name or password.");

  // A client that follows a 307 repeats the same POST at the new address, which could carry the
  // api-key header along. The redirect is therefore reported as a failed status like any other.
  server.on("POST", "/openai/.*", [&](const httplib::Request&, httplib::Response& response) {
    response.status = 307;
    response.set_header("Location", server.url("/elsewhere"));
  });
  auto redirected = azure_chat(kPrompt, settings);
  ASSERT_FALSE(redirected);
  EXPECT_TRUE(redirected.error().message.starts_with(
      "Azure OpenAI connection failed with HTTP 307 Temporary Redirect."));
  // Location points back to this same server, so a followed redirect would come here as a second
  // request.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(AzureTest, Errors) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string expected;
  };
  // The part that the sentences share, built from the trimmed settings.
  const std::string where =
      "Endpoint: " + server.base_url() + "; deployment: my deploy; API version: 2024-10-21.";
  // At 1713 characters, it is over the 1600 that are quoted, and it is not JSON, so the sentence
  // carries no error code part.
  const std::string html = "<html>" + std::string(1700, 'e') + "</html>";
  // The service's own code is looked at before the HTTP status: a 404 with DeploymentNotFound gets
  // its own advice, while the same word in lower case falls back to the general 404 text. An empty
  // error object still prints "unknown" and "none", whereas an empty body leaves that part out. In
  // the null row, column 38 is the last letter of null. A blank first choice is an error even
  // though the second has text.
  const std::vector<Case> cases = {
      {"unauthorized_with_code", 401, R"({"error":{"code":"401","message":"Access denied"}})",
       "Azure OpenAI connection failed with HTTP 401 Unauthorized. " + where +
           " Azure error code: 401; message: Access denied. The API key was rejected. Check "
           "that the key belongs to this Azure OpenAI resource and has not been rotated. Azure "
           "response body: {\"error\":{\"code\":\"401\",\"message\":\"Access denied\"}}"},
      {"key_auth_disabled", 403, R"({"error":{"code":"AuthenticationTypeDisabled"}})",
       "Azure OpenAI connection failed with HTTP 403 Forbidden. " + where +
           " Azure error code: AuthenticationTypeDisabled; message: none. Key-based "
           "authentication is disabled for this Azure OpenAI resource. Enable local/key "
           "authentication on the Azure OpenAI resource, or use an app build that supports "
           "Microsoft Entra ID token authentication. Torvel currently sends an api-key header "
           "for Azure OpenAI. Azure response body: "
           "{\"error\":{\"code\":\"AuthenticationTypeDisabled\"}}"},
      {"deployment_not_found", 404, R"({"error":{"code":"DeploymentNotFound","message":"m"}})",
       "Azure OpenAI connection failed with HTTP 404 Not Found. " + where +
           " Azure error code: DeploymentNotFound; message: m. Azure could not find the "
           "deployment. Check the deployment name, endpoint resource, and API version. Azure "
           "response body: {\"error\":{\"code\":\"DeploymentNotFound\",\"message\":\"m\"}}"},
      {"code_case_differs", 404, R"({"error":{"code":"deploymentnotfound"}})",
       "Azure OpenAI connection failed with HTTP 404 Not Found. " + where +
           " Azure error code: deploymentnotfound; message: none. Azure could not find this "
           "deployment path. Check the endpoint host, deployment name, and API version. Azure "
           "response body: {\"error\":{\"code\":\"deploymentnotfound\"}}"},
      {"empty_error_object", 400, R"({"error":{}})",
       "Azure OpenAI connection failed with HTTP 400 Bad Request. " + where +
           " Azure error code: unknown; message: none. Azure returned a non-success response. "
           "Check the response body for the service-specific reason. Azure response body: "
           "{\"error\":{}}"},
      {"rate_limited_empty", 429, "",
       "Azure OpenAI connection failed with HTTP 429 Too Many Requests. " + where +
           " Azure rate-limited the request or the deployment quota is exhausted. Check quota, "
           "TPM/RPM limits, and retry after a short wait. Azure returned an empty error body."},
      {"bad_gateway_html", 502, html,
       "Azure OpenAI connection failed with HTTP 502 Bad Gateway. " + where +
           " Azure returned a service-side error. Retry shortly, and check the Azure OpenAI "
           "resource health if it persists. Azure response body: " +
           html.substr(0, 1600) + "..."},
      {"content_null", 200, R"({"choices":[{"message":{"content":null}}]})",
       "Azure OpenAI response was not valid JSON: invalid type: null, expected a string at line "
       "1 column 38"},
      {"no_choices_key", 200, "{}",
       "Azure OpenAI response was not valid JSON: missing field `choices` at line 1 column 2"},
      {"empty_choices", 200, R"({"choices":[]})",
       "Azure OpenAI returned an empty De-Torvel response."},
      {"blank_first_choice", 200,
       R"({"choices":[{"message":{"content":"  "}},{"message":{"content":"x"}}]})",
       "Azure OpenAI returned an empty De-Torvel response."},
  };
  for (const auto& c : cases) {
    // Each row installs its answer over the last one on the same pattern.
    answer(c.status, c.body);
    auto reply = azure_chat(kPrompt, settings);
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error().message, c.expected) << c.name;
  }
  // Failures leave the status alone.
  EXPECT_EQ(runtime_snapshot().state, "unloaded");
}

// These failures come before a reply can exist: missing settings, then no key, then no connection.
TEST_F(AzureTest, SettingsErrors) {
  struct Case {
    std::string endpoint, deployment, version, expected;
  };
  // The checks run in the order endpoint, deployment, version, and the first gap is the one named:
  // the first row lacks two settings but reports only the endpoint.
  const std::vector<Case> cases = {
      {" ", " ", "v", "Enter an Azure OpenAI endpoint before using Azure De-Torvel."},
      {"https://r", "", "v", "Enter an Azure OpenAI deployment before using Azure De-Torvel."},
      {"https://r", "d", "\t", "Enter an Azure OpenAI API version before using Azure De-Torvel."},
  };
  for (const auto& c : cases) {
    auto s = settings;
    s.endpoint = c.endpoint;
    s.deployment = c.deployment;
    s.api_version = c.version;
    EXPECT_EQ(azure_chat(kPrompt, s).error().message, c.expected);
  }
  auto keyless = settings;
  // With no key typed and none written to the store in this test, there is nothing to send.
  keyless.api_key = "";
  auto no_key = azure_chat(kPrompt, keyless);
  ASSERT_FALSE(no_key);
  EXPECT_TRUE(no_key.error().message.starts_with(
      "Add an Azure OpenAI API key before using Azure De-Torvel."));

  auto refused = settings;
  refused.endpoint = "http://127.0.0.1:" + std::to_string(closed_port());
  auto failed = azure_chat(kPrompt, refused);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Azure OpenAI request failed: "));
  // The keyless call still pointed at this server, so the count shows that it stopped before
  // sending.
  EXPECT_EQ(server.request_count(), 0u);
}

// ---- Elvar -----------------------------------------------------------------------------------

class ElvarTest : public ProviderTest {
 protected:
  // The service address comes from an environment variable, which the whole process shares. Each
  // Elvar test therefore sets it again, and the final argument 1 lets the new value replace one
  // left by an earlier test. The three slashes at its end must be dropped before the path is
  // joined on.
  void SetUp() override {
    ProviderTest::SetUp();
    settings.provider = "elvar";
    settings.elvar_cleanup_model = " BEST ";
    ::setenv("TORVEL_SERVICE_BASE_URL", (server.base_url() + "///").c_str(), 1);
  }
};

TEST_F(ElvarTest, SendsThePromptAndTrimsTheReply) {
  // The feature decides two things: the last part of the path and the feature field in the body.
  // Extra fields such as usage are ignored.
  server.respond("POST", "/api/elvar/recipes", 200,
                 R"({"text":"  Hello.  ","usage":{"tokens":3},"other":1})");
  auto reply = elvar_cleanup(kPrompt, settings, CleanupFeature::Recipes);
  ASSERT_TRUE(reply) << reply.error().message;
  // Unlike the other two providers, this one trims the reply itself.
  EXPECT_EQ(*reply, "Hello.");
  ASSERT_EQ(server.request_count(), 1u);
  // The model goes out trimmed and in lower case, although the settings hold " BEST ".
  EXPECT_EQ(server.requests()[0].body,
            R"({"model":"best","systemPrompt":"Fix \"this\".",)"
            R"("userMessage":"AppType: other\n\nText:\nhi\n\nCorrected text only:",)"
            R"("feature":"recipes"})");
  const auto status = runtime_snapshot();
  EXPECT_EQ(status.runtime, "elvar");
  EXPECT_EQ(status.model_id, "best");
  EXPECT_EQ(status.message, "Elvar De-Torvel completed with elvar cloud.");
  EXPECT_FALSE(status.idle_unload_at);
}

TEST_F(ElvarTest, Errors) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string expected;
  };
  // A text code is shown as it came. When the body is not JSON, or the code is a number, the
  // sentence is built from the HTTP status instead, as in detorvel_failed_500. In the last row,
  // column 16 is the closing brace, where the parser learns that text is missing.
  const std::vector<Case> cases = {
      {"code", 402, R"({"code":"quota_exceeded"})", "Elvar De-Torvel failed: quota_exceeded"},
      {"html", 500, "<html></html>", "Elvar De-Torvel failed: detorvel_failed_500"},
      {"numeric_code", 400, R"({"code":400})", "Elvar De-Torvel failed: detorvel_failed_400"},
      {"blank_text", 200, R"({"text":"   "})", "Elvar De-Torvel returned an empty response."},
      {"missing_text", 200, R"({"model":"best"})",
       "Elvar De-Torvel response was not valid JSON: missing field `text` at line 1 column 16"},
  };
  for (const auto& c : cases) {
    server.respond("POST", "/api/elvar/detorvel", c.status, c.body);
    auto reply = elvar_cleanup(kPrompt, settings, CleanupFeature::Detorvel);
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error().message, c.expected) << c.name;
  }
  // As with Azure, failed calls leave the status untouched; only Ollama records them.
  EXPECT_EQ(runtime_snapshot().state, "unloaded");

  ::setenv("TORVEL_SERVICE_BASE_URL", "", 1);
  // The variable is read on each call and not once at the start, which is why changing it in
  // mid-test takes effect here and again below.
  auto no_base = elvar_cleanup(kPrompt, settings, CleanupFeature::Detorvel);
  ASSERT_FALSE(no_base);
  EXPECT_TRUE(no_base.error().message.starts_with("Elvar De-Torvel request failed: "));

  ::setenv("TORVEL_SERVICE_BASE_URL", ("http://127.0.0.1:" + std::to_string(closed_port())).c_str(),
           1);
  auto refused = elvar_cleanup(kPrompt, settings, CleanupFeature::Detorvel);
  ASSERT_FALSE(refused);
  // The same opening as for the unusable address above: both fail before there is a reply to
  // judge.
  EXPECT_TRUE(refused.error().message.starts_with("Elvar De-Torvel request failed: "));
}

}  // namespace
}  // namespace torvel::detorvel
