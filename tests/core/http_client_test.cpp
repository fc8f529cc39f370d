#include "core/http_client.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/fake_http_server.h"
#include "fixtures/temp_data_folder.h"

namespace torvel {
namespace {

using testing::FakeHttpServer;
using namespace std::chrono_literals;

TEST(RedactUrl, DropsCredentialsQueryAndFragment) {
  struct Case {
    const char* url;
    const char* redacted;
  };
  for (const Case& c : {
           Case{"https://example.com/v1/models", "https://example.com/v1/models"},
           Case{"https://user:pa55@example.com:8443/a?key=secret#frag",
                "https://example.com:8443/a"},
           Case{"https://token@example.com", "https://example.com"},
           Case{"https://example.com?api-key=secret", "https://example.com"},
           Case{"http://127.0.0.1:1/x#y", "http://127.0.0.1:1/x"},
           Case{"not a url?x=1", "not a url"},
       }) {
    EXPECT_EQ(redact_url(c.url), c.redacted) << c.url;
  }
}

TEST(ContentRange, ParsesTheHeaderForms) {
  auto full = parse_content_range("bytes 100-199/1000");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->first, 100u);
  EXPECT_EQ(full->last, 199u);
  EXPECT_EQ(full->total, 1000u);
  auto unknown_total = parse_content_range("bytes 0-9/*");
  ASSERT_TRUE(unknown_total.has_value());
  EXPECT_EQ(unknown_total->total, std::nullopt);
  auto unsatisfied = parse_content_range("bytes */1000");
  ASSERT_TRUE(unsatisfied.has_value());
  EXPECT_EQ(unsatisfied->first, std::nullopt);
  EXPECT_EQ(unsatisfied->total, 1000u);
  for (const char* bad : {"", "bytes", "bytes */*", "items 0-1/2", "bytes 5-4/10", "bytes 0-10/10",
                          "bytes a-b/10", "bytes 0-1"}) {
    EXPECT_EQ(parse_content_range(bad), std::nullopt) << bad;
  }
}

TEST(HttpClient, GetsBodyStatusAndHeaders) {
  FakeHttpServer server;
  server.on("GET", "/hello", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("X-Model", "tiny");
    response.set_content("hello there", "text/plain");
  });
  server.respond("GET", "/missing.json", 404, R"({"error":"no"})");

  HttpRequest request;
  request.url = server.url("/hello?lang=en");
  request.headers = {{"Accept", "text/plain"}};
  auto response = http_send(request);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->ok());
  EXPECT_EQ(response->body, "hello there");
  EXPECT_EQ(response->header("x-model"), "tiny");
  EXPECT_EQ(response->content_length(), 11u);
  EXPECT_EQ(response->header("absent"), std::nullopt);

  request.url = server.url("/missing.json");
  auto not_found = http_send(request);
  ASSERT_TRUE(not_found.has_value()) << "a status is a response, not a failure";
  EXPECT_EQ(not_found->status, 404);
  EXPECT_FALSE(not_found->ok());
  EXPECT_EQ(not_found->body, R"({"error":"no"})");

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/hello");
  EXPECT_EQ(seen[0].params.find("lang")->second, "en");
  EXPECT_EQ(seen[0].header("Accept"), "text/plain");
}

TEST(HttpClient, SendsBodiesWithEveryMethod) {
  FakeHttpServer server;
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    server.on(method, "/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.method + ":" + request.body, "text/plain");
    });
  }
  for (const std::string method : {"POST", "PUT", "PATCH", "DELETE"}) {
    HttpRequest request;
    request.method = method;
    request.url = server.url("/echo");
    set_json_body(request, R"({"model":"tiny"})");
    auto response = http_send(request);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, method + R"(:{"model":"tiny"})");
  }
  for (const auto& seen : server.requests()) {
    EXPECT_EQ(seen.header("Content-Type"), "application/json") << seen.method;
  }
}

TEST(HttpClient, SendsMultipartFormsFromBytesAndFiles) {
  FakeHttpServer server;
  server.respond("POST", "/transcribe", 200, "{}");
  testing::TempDataFolder folder;
  folder.write("speech.wav", std::string("RIFF\0\0WAVE", 10));

  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/transcribe");
  request.multipart = {
      MultipartPart{"model", "whisper-small", std::nullopt, std::nullopt, std::nullopt},
      MultipartPart{"file", "", folder.file("speech.wav"), "audio.wav", "audio/wav"},
      MultipartPart{"blob", std::string("\x00\x01", 2), std::nullopt, "b.bin", std::nullopt},
  };
  auto response = http_send(request);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Content-Type").rfind("multipart/form-data", 0), 0u);
  ASSERT_EQ(seen[0].parts.size(), 3u);
  for (const auto& part : seen[0].parts) {
    if (part.name == "model") {
      EXPECT_EQ(part.content, "whisper-small");
    } else if (part.name == "file") {
      EXPECT_EQ(part.filename, "audio.wav");
      EXPECT_EQ(part.content_type, "audio/wav");
      EXPECT_EQ(part.content, std::string("RIFF\0\0WAVE", 10));
    } else {
      EXPECT_EQ(part.name, "blob");
      EXPECT_EQ(part.filename, "b.bin");
      EXPECT_EQ(part.content, std::string("\x00\x01", 2));
    }
  }

  request.multipart = {MultipartPart{"file", "", folder.file("absent.wav"), {}, {}}};
  auto missing = http_send(request);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("absent.wav"), std::string::npos);
}

TEST(HttpClient, FailuresAreSentencesWithoutCredentials) {
  int closed_port;
  {
    FakeHttpServer server;
    closed_port = server.port();
  }
  HttpRequest request;
  request.url =
      "http://user:hunter2@127.0.0.1:" + std::to_string(closed_port) + "/v1?api-key=topsecret";
  request.headers = {{"Authorization", "Bearer sk-very-secret"}};
  auto refused = http_send(request);
  ASSERT_FALSE(refused.has_value());
  const std::string& message = refused.error().message;
  EXPECT_EQ(refused.error().kind, ErrorKind::Network);
  EXPECT_NE(message.find("http://127.0.0.1:" + std::to_string(closed_port) + "/v1"),
            std::string::npos)
      << message;
  for (const char* secret : {"hunter2", "topsecret", "sk-very-secret", "user"}) {
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
  }

  struct Case {
    const char* url;
    ErrorKind kind;
  };
  for (const Case& c :
       {Case{"file:///etc/passwd", ErrorKind::InvalidInput},
        Case{"ftp://127.0.0.1/x", ErrorKind::InvalidInput}, Case{"", ErrorKind::InvalidInput}}) {
    HttpRequest bad;
    bad.url = c.url;
    auto result = http_send(bad);
    ASSERT_FALSE(result.has_value()) << c.url;
    EXPECT_EQ(result.error().kind, c.kind) << c.url;
  }
}

TEST(HttpClient, RefusesMethodsAndHeadersThatWouldSplitTheRequest) {
  FakeHttpServer server;
  server.respond("GET", "/", 200, "ok");
  HttpRequest request;
  request.url = server.url("/");
  struct Case {
    std::string method;
    HttpHeader header;
  };
  const std::vector<Case> cases = {
      {"GET", {"X-Note", "a\r\nX-Injected: 1"}},
      {"GET", {"X-Bad\nName", "v"}},
      {"GET", {"X-Colon:", "v"}},
      {"GET / HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET", {"X-Note", "fine"}},
      {"", {"X-Note", "fine"}},
      {"get", {"X-Note", "fine"}},
  };
  for (const Case& c : cases) {
    request.method = c.method;
    request.headers = {c.header};
    auto result = http_send(request);
    ASSERT_FALSE(result.has_value()) << c.method << " " << c.header.name;
    EXPECT_EQ(result.error().kind, ErrorKind::InvalidInput);
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, TimesOut) {
  FakeHttpServer server;
  server.on("GET", "/slow", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(700ms);
    response.set_content("late", "text/plain");
  });
  HttpRequest request;
  request.url = server.url("/slow");
  request.timeout = 200ms;
  auto result = http_send(request);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::Timeout);
}

// A cancel handle ends a request that waits for an answer from another thread, and refuses the
// requests started after it; requests without it are untouched.
TEST(HttpClient, ACancelHandleEndsTheRequestsThatCarryIt) {
  FakeHttpServer server;
  server.on("GET", "/slow", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(1500ms);
    response.set_content("late", "text/plain");
  });
  auto handle = std::make_shared<HttpCancel>();
  HttpRequest waiting;
  waiting.url = server.url("/slow");
  waiting.timeout = 10s;
  waiting.cancel = handle;
  std::thread canceller([&] {
    while (server.request_count() == 0)
      std::this_thread::sleep_for(5ms);
    handle->cancel();
  });
  const auto cut = http_send(waiting);
  canceller.join();
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, ErrorKind::Cancelled) << cut.error().message;
  EXPECT_TRUE(handle->cancelled());

  const auto later = http_exchange(waiting);
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().error.kind, ErrorKind::Cancelled);
  EXPECT_EQ(later.error().stage, HttpFailureStage::Request);
  EXPECT_EQ(server.request_count(), 1u);

  waiting.cancel = nullptr;
  const auto answered = http_send(waiting);
  ASSERT_TRUE(answered.has_value()) << answered.error().message;
  EXPECT_EQ(answered->body, "late");
}

// What a service needs to tell "the host could not be reached" from "the reply broke off".
TEST(HttpClient, TellsWhereAFailedExchangeStopped) {
  FakeHttpServer server;
  server.on("GET", "/slow", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(700ms);
    response.set_content("late", "text/plain");
  });
  // The head promises 100 bytes; 11 arrive, then the connection closes.
  server.on("GET", "/cut", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(100, "application/json",
                                  [](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset > 0) return false;
                                    sink.write("{\"partial\":", 11);
                                    return true;
                                  });
  });
  server.respond("GET", "/big", 200, std::string(5000, 'x'), "text/plain");
  int closed_port;
  {
    FakeHttpServer closed;
    closed_port = closed.port();
  }
  struct Case {
    std::string url;
    HttpFailureStage stage;
    ErrorKind kind;
    std::string words;  // part of the sentence
  };
  const std::vector<Case> cases = {
      {"http", HttpFailureStage::Request, ErrorKind::InvalidInput, "is not an http or https URL"},
      {"http://:80/x", HttpFailureStage::Request, ErrorKind::Network, "The request to"},
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/x", HttpFailureStage::Connect,
       ErrorKind::Network, "The request to"},
      {server.url("/slow"), HttpFailureStage::Exchange, ErrorKind::Timeout, "The request to"},
      {server.url("/cut"), HttpFailureStage::Body, ErrorKind::Network,
       "The response from " + server.url("/cut") + " broke off: "},
      {server.url("/big"), HttpFailureStage::Body, ErrorKind::Network, "exceeded 4096 bytes"},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    request.url = c.url;
    // Only the slow reply is meant to run out of time; a busy machine may take longer to cut
    // the other one off.
    request.timeout = c.kind == ErrorKind::Timeout ? 300ms : 10s;
    request.max_response_bytes = 4096;
    auto result = http_exchange(request);
    ASSERT_FALSE(result.has_value()) << c.url;
    EXPECT_EQ(result.error().stage, c.stage) << c.url << ": " << result.error().error.message;
    EXPECT_EQ(result.error().error.kind, c.kind) << c.url << ": " << result.error().error.message;
    EXPECT_NE(result.error().error.message.find(c.words), std::string::npos)
        << result.error().error.message;
    EXPECT_EQ(http_send(request).error().kind, c.kind) << c.url;
  }
}

TEST(HttpClient, BoundsTheCollectedBody) {
  FakeHttpServer server;
  server.respond("GET", "/big", 200, std::string(5000, 'x'), "text/plain");
  server.on("GET", "/chunked", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      const std::string block(1000, 'y');
      for (int i = 0; i < 5; ++i)
        sink.write(block.data(), block.size());
      sink.done();
      return true;
    });
  });
  for (const char* path : {"/big", "/chunked"}) {
    HttpRequest request;
    request.url = server.url(path);
    request.max_response_bytes = 4096;
    auto result = http_send(request);
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_NE(result.error().message.find("exceeded 4096 bytes"), std::string::npos)
        << result.error().message;
    request.max_response_bytes = 5000;
    auto fits = http_send(request);
    ASSERT_TRUE(fits.has_value()) << path;
    EXPECT_EQ(fits->body.size(), 5000u);
  }
}

TEST(HttpClient, StreamsReportsProgressAndCancels) {
  // Made before the server, so it outlives the server's threads: a cancelled request's handler
  // may still be copying it when the test ends.
  const std::string payload(300000, 'm');
  FakeHttpServer server;
  server.on("GET", "/model.bin", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Range", "bytes 0-299999/300000");
    response.set_content(payload, "application/octet-stream");
  });

  HttpRequest request;
  request.url = server.url("/model.bin");
  request.max_response_bytes = 10;  // not applied to streamed bodies
  std::string received;
  std::vector<HttpProgress> progress;
  request.on_body_chunk = [&](std::string_view chunk) {
    received.append(chunk);
    return true;
  };
  request.on_progress = [&](const HttpProgress& p) {
    progress.push_back(p);
    return true;
  };
  auto response = http_send(request);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(received, payload);
  EXPECT_TRUE(response->body.empty());
  EXPECT_EQ(response->content_length(), 300000u);
  ASSERT_TRUE(response->content_range().has_value());
  EXPECT_EQ(response->content_range()->total, 300000u);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().total_bytes, 300000u);
  EXPECT_EQ(progress.back().received_bytes, 300000u);

  struct Case {
    bool stop_in_chunk;
  };
  for (const Case& c : {Case{true}, Case{false}}) {
    HttpRequest cancelling;
    cancelling.url = server.url("/model.bin");
    std::size_t got = 0;
    cancelling.on_body_chunk = [&](std::string_view chunk) {
      got += chunk.size();
      return !c.stop_in_chunk;
    };
    cancelling.on_progress = [&](const HttpProgress& p) {
      return c.stop_in_chunk || p.received_bytes == 0;
    };
    auto cancelled = http_send(cancelling);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
    if (c.stop_in_chunk) {
      EXPECT_LT(got, payload.size());
    }
  }
}

TEST(HttpClient, FollowsRedirectsOnlyWhenAskedAndWithoutSecrets) {
  FakeHttpServer server;
  server.on("GET", "/old", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(server.url("/new"));
  });
  server.respond("GET", "/new", 200, "moved here", "text/plain");

  struct Case {
    bool follow;
    std::vector<HttpHeader> headers;
    bool secret_flag;
    long status;
  };
  const std::vector<Case> cases = {
      {false, {}, false, 302},
      {true, {}, false, 200},
      {true, {{"Authorization", "Bearer x"}}, false, 302},
      {true, {{"api-key", "x"}}, false, 302},
      {true, {}, true, 302},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    request.url = server.url("/old");
    request.follow_redirects = c.follow;
    request.headers = c.headers;
    request.carries_secret = c.secret_flag;
    auto response = http_send(request);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(response->body, "moved here");
      EXPECT_EQ(response->header("Location"), std::nullopt) << "headers of the final response";
    }
  }
}

TEST(HttpClient, RedirectsFromHttpsStayOnHttps) {
  struct Case {
    const char* url;
    const char* allowed;
  };
  for (const Case& c : {
           Case{"https://hub.example/model.bin", "https"},
           // The scheme as libcurl reads it: any case.
           Case{"HTTPS://hub.example/model.bin", "https"},
           Case{"https://127.0.0.1:8443/x?download=true", "https"},
           Case{"http://127.0.0.1:8080/x", "http,https"},
       }) {
    EXPECT_EQ(redirect_protocols_for(c.url), c.allowed) << c.url;
  }
}

// A self-signed certificate for 127.0.0.1: valid in every respect except that no trusted
// authority signed it.
struct SelfSignedCertificate {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  SelfSignedCertificate() {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSignedCertificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TEST(HttpClient, VerifiesServerCertificates) {
  SelfSignedCertificate certificate;
  httplib::SSLServer server(certificate.cert, certificate.key);
  ASSERT_TRUE(server.is_valid());
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("should never be read", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running())
    std::this_thread::sleep_for(1ms);

  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(port) + "/";
  auto result = http_send(request);
  server.stop();
  listener.join();
  ASSERT_FALSE(result.has_value()) << "a self-signed certificate must be refused";
  EXPECT_EQ(result.error().kind, ErrorKind::Network);
  EXPECT_NE(result.error().message.find("certificate"), std::string::npos)
      << result.error().message;
}

}  // namespace
}  // namespace torvel
