// The clean-up pass, the pipeline's step with fallback, and the settings page's checks, with the
// network providers served by fake servers.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "detorvel/cleanup_pass.h"
#include "detorvel/connection_tests.h"
#include "detorvel/fallback_step.h"
#include "detorvel/runtime.h"
#include "fixtures/fake_http_server.h"
#include "fixtures/temp_data_folder.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/secret_store.h"
#include "test_support.h"

namespace torvel::detorvel {
namespace {

using testing::FakeHttpServer;

// Runs the clean-up pass, its fallback step, the settings page's tests and the two model-list
// fetches against a fake HTTP server, comparing returned text, recorded calls and exact error
// sentences. SetUp points both the Ollama and the Azure endpoint at that server and selects
// Ollama, so a test changes provider through the settings alone. Replies must be installed before
// the call under test, and a later reply for a route replaces the earlier one. The server and its
// request log belong to a single test, so request counts and indices start from zero in each.
class CleanupPassTest : public DetorvelTest {
 protected:
  void SetUp() override {
    DetorvelTest::SetUp();
    settings.provider = "OLLAMA";
    settings.ollama_endpoint = server.base_url();
    settings.ollama_model = "gemma3:4b";
    settings.endpoint = server.base_url();
    settings.deployment = "dep";
    settings.api_key = "key";
  }
  // The content is pasted between the JSON quotes as it stands, so a quote, backslash or line
  // break has to be passed already escaped.
  void ollama_says(const std::string& content) {
    server.respond("POST", "/api/chat", 200, R"({"message":{"content":")" + content + R"("}})");
  }
  // Unlike ollama_says, this takes the whole body and a status, so it can also serve failures and
  // malformed replies.
  void azure_says(int status, const std::string& body) {
    // The path is a pattern in which any single segment passes as the deployment name. The handler
    // copies status and body because it runs after this method has returned.
    server.on("POST", "/openai/deployments/[^/]+/chat/completions",
              [status, body](const httplib::Request&, httplib::Response& response) {
                response.status = status;
                response.set_content(body, "application/json");
              });
  }

  FakeHttpServer server;
};

TEST(CleanupNames, FallbackProviders) {
  // Case and the underscore in "EL_VAR" make no difference, but surrounding spaces do: "elvar " is
  // not trimmed and becomes "none", as do empty and unrecognised names.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"EL_VAR", "elvar"}, {"elvar ", "none"},   {"Local", "local"}, {"", "none"},
      {"azure", "azure"},  {"OLLAMA", "ollama"}, {"other", "none"}};
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(canonical_fallback_provider(value), expected) << value;
  EXPECT_EQ(fallback_display_name("azure"), "Azure OpenAI");
  EXPECT_EQ(fallback_display_name("none"), "De-Torvel");
}

TEST_F(CleanupPassTest, RecordsTheCall) {
  // The code fence is there to tell the two recorded outputs apart: raw_output must keep it, while
  // sanitized_output and the returned text must lose it.
  ollama_says("```Hello there.```");
  const CleanupPrompt prompt = build_cleanup_prompt("slack", "hello there", "minimal");
  auto result = run_detorvel("slack", "hello there", settings, prompt, CleanupFeature::Detorvel);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->text, "Hello there.");
  ASSERT_EQ(result->llm_calls.size(), 1u);
  const DictationDebugLlmCall& call = result->llm_calls[0];
  EXPECT_EQ(call.provider, "ollama");
  EXPECT_EQ(call.model, "gemma3:4b");
  EXPECT_FALSE(call.fallback);
  // The record holds the category that "slack" maps to, not the app name that was passed in.
  EXPECT_EQ(call.app_type, "messaging");
  EXPECT_TRUE(call.selected_vocabulary.empty());
  EXPECT_EQ(call.system_prompt, prompt.system_prompt);
  EXPECT_EQ(call.user_prompt, prompt.user_message);
  EXPECT_EQ(call.raw_output, "```Hello there.```");
  EXPECT_EQ(call.sanitized_output, "Hello there.");
  EXPECT_EQ(call.error, std::nullopt);
}

TEST_F(CleanupPassTest, PassNormalisesAndSkipsEmptyText) {
  // Text that is only whitespace trims to nothing. The pass then succeeds with empty text, records
  // no call and contacts no provider.
  auto empty = run_detorvel_pass("other", " \n\t ", settings);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  EXPECT_TRUE(empty->llm_calls.empty());
  EXPECT_EQ(server.request_count(), 0u);

  ollama_says("Fine.");
  auto pass = run_detorvel_pass("email", "  all fine  ", settings);
  ASSERT_TRUE(pass);
  ASSERT_EQ(server.request_count(), 1u);
  // Inside the raw string \n is a backslash and an n, which is how a line break appears in the
  // JSON body. The spaces around "all fine" must be gone by then.
  EXPECT_NE(server.requests()[0].body.find(R"(AppType: email\n\nText:\nall fine\n\n)"),
            std::string::npos);
}

TEST_F(CleanupPassTest, FallbackAfterAFailedPrimary) {
  settings.provider = "azure";
  // Mixed case on purpose: the step has to bring the name to its canonical form before it can
  // choose a provider.
  settings.fallback_provider = "Ollama";
  azure_says(500, "");
  settings.cleanup_level = "polished";
  ollama_says("Fixed by Ollama.");
  auto result = run_detorvel_with_fallback("other", "  fixed by ollama \n", settings);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->text, "Fixed by Ollama.");
  // Records stand in the order of the attempts, so the failed primary comes first and only the
  // second carries the fallback flag.
  ASSERT_EQ(result->llm_calls.size(), 2u);
  const auto& failed = result->llm_calls[0];
  EXPECT_EQ(failed.provider, "azure");
  // For Azure the recorded model is the deployment name from the settings.
  EXPECT_EQ(failed.model, "dep");
  EXPECT_FALSE(failed.fallback);
  // No value, rather than an empty string, marks a call that produced no output at all.
  EXPECT_EQ(failed.raw_output, std::nullopt);
  EXPECT_EQ(failed.sanitized_output, std::nullopt);
  ASSERT_TRUE(failed.error);
  EXPECT_TRUE(failed.error->starts_with("Azure OpenAI connection failed with HTTP 500"));
  // The failed call shows the prompt that was sent: the trimmed text at the configured level,
  // the same prompt the fallback pass sent.
  const CleanupPrompt sent = build_cleanup_prompt("other", "fixed by ollama", "polished");
  EXPECT_EQ(failed.system_prompt, sent.system_prompt);
  EXPECT_EQ(failed.user_prompt, sent.user_message);
  EXPECT_EQ(result->llm_calls[1].provider, "ollama");
  EXPECT_TRUE(result->llm_calls[1].fallback);
  EXPECT_EQ(result->llm_calls[1].system_prompt, failed.system_prompt);
  EXPECT_EQ(result->llm_calls[1].user_prompt, failed.user_prompt);
}

TEST_F(CleanupPassTest, BothFailOrNoFallback) {
  settings.provider = "azure";
  // Without an endpoint Azure fails before it sends anything, which is why the loop below can
  // expect an unchanged request count.
  settings.endpoint = "";
  settings.fallback_provider = "ollama";
  // This is valid JSON without a message, so it counts as an empty answer. With both providers
  // failed, the two sentences are joined, primary first.
  server.respond("POST", "/api/chat", 200, "{}");
  auto both = run_detorvel_with_fallback("other", "text here", settings);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message,
            "Enter an Azure OpenAI endpoint before using Azure De-Torvel.; Ollama fallback "
            "failed: Ollama returned an empty De-Torvel response.");

  // Three ways to have no second provider: "none" itself, a name that canonicalises to "none", and
  // "AZURE", which names the primary that has just failed. The primary's sentence must then come
  // back without any addition.
  for (const std::string fallback : {"none", "unknown", "AZURE"}) {
    settings.fallback_provider = fallback;
    const auto before = server.request_count();
    auto single = run_detorvel_with_fallback("other", "text here", settings);
    ASSERT_FALSE(single) << fallback;
    EXPECT_EQ(single.error().message,
              "Enter an Azure OpenAI endpoint before using Azure De-Torvel.");
    EXPECT_EQ(server.request_count(), before) << fallback;
  }
}

TEST_F(CleanupPassTest, ConnectionTests) {
  ollama_says("Message Alex Friday at 2pm.");
  auto ok = run_ollama_connection_test(settings);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(
      *ok, "Ollama connection succeeded. Model 'gemma3:4b' responded: Message Alex Friday at 2pm.");
  // The caller supplies no text: the connection test sends its own built-in sample, and the reply
  // to it is quoted in the success sentence.
  EXPECT_NE(server.requests()[0].body.find(
                R"(Text:\nmessage alex at 1pm sorry actually 2pm no I mean Friday at 2\n\n)"),
            std::string::npos);

  // A reply that is only decoration is no answer: never report the sample as the output.
  ollama_says("```");
  auto empty = run_ollama_connection_test(settings);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "Ollama returned an empty De-Torvel response.");

  // The spaces must be trimmed, as the success sentence below names the deployment 'dep'.
  settings.deployment = " dep ";
  // A bare role label is stripped as decoration, so even an HTTP 200 with content ends as an empty
  // response.
  azure_says(200, R"({"choices":[{"message":{"content":"assistant:"}}]})");
  auto azure_empty = run_azure_connection_test(settings, std::nullopt);
  ASSERT_FALSE(azure_empty);
  EXPECT_EQ(azure_empty.error().message, "Azure OpenAI returned an empty De-Torvel response.");
  azure_says(200, R"({"choices":[{"message":{"content":"Message Alex Friday at 2pm."}}]})");
  auto azure_ok = run_azure_connection_test(settings, std::nullopt);
  ASSERT_TRUE(azure_ok) << azure_ok.error().message;
  EXPECT_EQ(*azure_ok,
            "Azure OpenAI connection succeeded. Deployment 'dep' responded: Message "
            "Alex Friday at 2pm.");

  // Both fields are missing here, and the endpoint is the one reported; a single space counts as
  // missing.
  auto blank = settings;
  blank.endpoint = " ";
  blank.deployment = "";
  EXPECT_EQ(run_azure_connection_test(blank, std::nullopt).error().message,
            "Enter an Azure OpenAI endpoint before using Azure De-Torvel.");
}

TEST_F(CleanupPassTest, ProviderTest) {
  EXPECT_EQ(run_provider_test("  \n", settings).error().message,
            "Enter sample text before testing De-Torvel.");
  EXPECT_EQ(server.request_count(), 0u);
  ollama_says("Done.");
  auto ok = run_provider_test(" all done ", settings);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "Done.");
}

TEST_F(CleanupPassTest, OllamaModelList) {
  // The third model is an array whose fields are read by position: name "c", model "m", modified
  // time "t2", size 5, digest "d", then details, whose fifth item "Q4" is the quantization level.
  // Unknown keys such as "x" and "other" are ignored, and a negative size is kept.
  server.respond("GET", "/api/tags", 200,
                 R"({"models":[{"name":"b","modified_at":"t","size":-1,)"
                 R"("details":{"format":null,"parameter_size":"4B","families":["g"]},"x":1},)"
                 R"({"name":"a"},["c","m","t2",5,"d",["gguf","f",[],"1B","Q4"]]],"other":null})");
  // Outer spaces and trailing slashes must be removed before the path is appended; the check on
  // the request path below depends on it.
  settings.ollama_endpoint = " " + server.base_url() + "/// ";
  auto models = fetch_ollama_models(settings);
  ASSERT_TRUE(models) << models.error().message;
  ASSERT_EQ(models->size(), 3u);
  EXPECT_EQ((*models)[0].name, "b");
  EXPECT_EQ((*models)[0].size, -1);
  EXPECT_EQ((*models)[0].details.parameter_size, "4B");
  EXPECT_EQ((*models)[2].details.quantization_level, "Q4");
  // Model "a" came with a name only, so this shows the defaults: empty strings, size 0 and null
  // details. Output keys are camelCase, although the host sent modified_at.
  EXPECT_EQ(ollama_models_json({(*models)[1]}),
            R"([{"name":"a","model":"","modifiedAt":"","size":0,"digest":"","details":)"
            R"({"format":null,"family":null,"families":[],"parameterSize":null,)"
            R"("quantizationLevel":null}}])");
  EXPECT_EQ(server.requests()[0].path, "/api/tags");

  struct Case {
    std::string body;
  };
  // Rejected in turn: missing list, null list, both spellings of one field together, null
  // families, fractional size, null details, empty body, and an array with no item for the list.
  for (const std::string& body :
       {std::string("{}"), std::string(R"({"models":null})"),
        std::string(R"({"models":[{"modifiedAt":"a","modified_at":"b"}]})"),
        std::string(R"({"models":[{"details":{"families":null}}]})"),
        std::string(R"({"models":[{"size":1.5}]})"),
        std::string(R"({"models":[{"details":null}]})"), std::string(""), std::string("[]")}) {
    server.respond("GET", "/api/tags", 200, body);
    auto bad = fetch_ollama_models(settings);
    ASSERT_FALSE(bad) << body;
    EXPECT_TRUE(bad.error().message.starts_with("Ollama model list response was not valid JSON: "))
        << bad.error().message;
  }
  // The outer array is the response read by position and the inner one its empty model list, so
  // this succeeds where "[]" fails. The trailing line break is allowed.
  server.respond("GET", "/api/tags", 200, "[[]]\n");
  auto nested = fetch_ollama_models(settings);
  ASSERT_TRUE(nested);
  EXPECT_TRUE(nested->empty());

  server.respond("GET", "/api/tags", 404, "");
  auto missing = fetch_ollama_models(settings);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "Ollama connection failed with HTTP 404 Not Found. Endpoint: " + server.base_url() +
                "; model: models. Check that the model is pulled on the Ollama host and that the "
                "/api/chat endpoint is available. Ollama returned an empty error body.");
  settings.ollama_endpoint = "  ";
  EXPECT_EQ(fetch_ollama_models(settings).error().message,
            "Enter an Ollama endpoint before loading models.");
}

TEST_F(CleanupPassTest, CloudModelList) {
  ::setenv("TORVEL_SERVICE_BASE_URL", server.base_url().c_str(), 1);
  // A missing "transcription" list is read as empty, whereas Ollama's "models" is required. The
  // unknown keys "x" and "y" do not reappear in the output.
  server.respond(
      "GET", "/api/elvar/models", 200,
      R"({"cleanup":[{"id":"fast","label":"Fast","description":"","model":"m","x":1}],"y":{}})");
  auto models = fetch_elvar_models();
  ASSERT_TRUE(models) << models.error().message;
  EXPECT_TRUE(models->transcription.empty());
  EXPECT_EQ(
      elvar_models_json(*models),
      R"({"transcription":[],"cleanup":[{"id":"fast","label":"Fast","description":"","model":"m"}]})");
  // A list may be absent but not null. An entry without its model, a repeated key, text after the
  // object and an empty body are refused too.
  for (const std::string& body :
       {std::string(R"({"transcription":null})"),
        std::string(R"({"cleanup":[{"id":"a","label":"b","description":"c"}]})"),
        std::string(R"({"cleanup":[],"cleanup":[]})"), std::string("{} x"), std::string("")}) {
    server.respond("GET", "/api/elvar/models", 200, body);
    auto bad = fetch_elvar_models();
    ASSERT_FALSE(bad) << body;
    EXPECT_TRUE(bad.error().message.starts_with("Elvar model response was not valid JSON: "))
        << bad.error().message;
  }
  // The body would parse, so the error shows that the status is judged first.
  server.respond("GET", "/api/elvar/models", 404, R"({"cleanup":[]})");
  EXPECT_EQ(fetch_elvar_models().error().message, "Elvar model service returned HTTP 404.");
  ::setenv("TORVEL_SERVICE_BASE_URL", "", 1);
  auto unreachable = fetch_elvar_models();
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(
      unreachable.error().message.starts_with("Unable to reach the Torvel Elvar model service: "));
}

}  // namespace
}  // namespace torvel::detorvel
