#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/json/writer.h"
#include "fixtures/fake_http_server.h"
#include "fixtures/temp_data_folder.h"
#include "update/test_signer.h"
#include "update/updater.h"

namespace torvel::update {
namespace {

using testing::configured_key;
using testing::make_test_key;
using testing::sign;
using torvel::testing::FakeHttpServer;

const std::string kNewProgram = std::string(200000, 'n') + "the new program";
const std::string kOldProgram = "the old program";

struct Release {
  std::string version = "0.1.19";
  std::string trusted_comment = "timestamp:1700000000\tfile:torvel_voice\tversion:0.1.19";
  std::optional<std::uint64_t> length = kNewProgram.size();
  std::string signature;  // empty: a good signature of kNewProgram
  std::string url;        // empty: the fake server's file
};

std::string json_text(std::string_view text) {
  std::string out;
  json::Writer(out).string(text);
  return out;
}

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.write("bin/torvel_voice", kOldProgram);
    std::filesystem::permissions(program(), std::filesystem::perms(0755));
    server.on("GET", "/torvel_voice-0.1.19", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kNewProgram, "application/octet-stream");
    });
  }

  std::filesystem::path program() const { return folder.file("bin/torvel_voice"); }
  std::filesystem::path staging() const { return folder.file("Torvel/updates"); }

  UpdaterOptions options() const {
    UpdaterOptions o;
    o.endpoints = {server.url("/latest.json")};
    o.public_key = configured_key(key.public_key);
    o.current_version = "0.1.18";
    o.staging_folder = staging();
    o.program_path = program();
    o.timeout = std::chrono::milliseconds(20000);
    return o;
  }

  void publish(const Release& release) {
    const std::string signature = release.signature.empty()
                                      ? sign(key, kNewProgram, release.trusted_comment)
                                      : release.signature;
    const std::string length =
        release.length ? fmt::format(",\"length\":{}", *release.length) : std::string();
    const std::string url =
        release.url.empty() ? server.url("/torvel_voice-" + release.version) : release.url;
    server.respond(
        "GET", "/latest.json", 200,
        fmt::format(R"({{"version":{},"notes":"Faster.","pub_date":"2026-12-01T00:00:00Z",)"
                    R"("platforms":{{{}:{{"url":{},"signature":{}{}}}}}}})",
                    json_text(release.version), json_text(current_platform()), json_text(url),
                    json_text(signature), length));
  }

  UpdateOffer offered() {
    auto offer = check_for_update(options());
    EXPECT_TRUE(offer) << offer.error().message;
    EXPECT_TRUE(offer && *offer);
    return offer && *offer ? **offer : UpdateOffer{};
  }

  std::size_t downloads() const {
    std::size_t count = 0;
    for (const auto& request : server.requests())
      count += request.path != "/latest.json";
    return count;
  }

  torvel::testing::TempDataFolder folder;
  FakeHttpServer server;
  testing::TestKey key = make_test_key();
};

TEST_F(Updater, ChecksDownloadsAndInstallsANewerSignedRelease) {
  publish({});
  const UpdateOffer offer = offered();
  EXPECT_EQ(offer.current_version, "0.1.18");
  EXPECT_EQ(offer.version, "0.1.19");
  EXPECT_EQ(offer.notes, "Faster.");
  EXPECT_EQ(offer.date, "2026-12-01T00:00:00Z");
  EXPECT_EQ(offer.length, kNewProgram.size());

  std::optional<std::uint64_t> started;
  std::uint64_t chunks = 0;
  bool finished = false;
  auto staged = download_update(options(), offer, [&](const DownloadEvent& event) {
    if (auto* s = std::get_if<DownloadStarted>(&event)) started = s->content_length;
    if (auto* c = std::get_if<DownloadChunk>(&event)) chunks += c->length;
    if (std::holds_alternative<DownloadFinished>(event)) finished = true;
  });
  ASSERT_TRUE(staged) << staged.error().message;
  EXPECT_EQ(started, kNewProgram.size());
  EXPECT_EQ(chunks, kNewProgram.size());
  EXPECT_TRUE(finished);
  EXPECT_EQ(staged->parent_path(), staging());
  EXPECT_EQ(folder.read("bin/torvel_voice"), kOldProgram);  // not yet installed

  auto installed = install_update(options(), offer, *staged);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(folder.read("bin/torvel_voice"), kNewProgram);
  EXPECT_EQ(std::filesystem::status(program()).permissions(), std::filesystem::perms(0755));
  EXPECT_FALSE(std::filesystem::exists(*staged));
  // Nothing but the program is left in its folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program().parent_path()), {}), 1);
}

TEST_F(Updater, OffersNothingThatIsNotNewer) {
  for (const char* version : {"0.1.18", "0.1.17", "0.1.18-rc.1", "0.0.99"}) {
    publish({.version = version, .trusted_comment = std::string("version:") + version});
    auto offer = check_for_update(options());
    ASSERT_TRUE(offer) << version << ": " << offer.error().message;
    EXPECT_FALSE(offer->has_value()) << version;
  }
  EXPECT_EQ(downloads(), 0u);
}

TEST_F(Updater, NeverInstallsAnOlderOrEqualVersion) {
  // Even a correctly signed release is refused at install time when it is not newer.
  for (const char* version : {"0.1.18", "0.1.17"}) {
    folder.write("Torvel/updates/staged", kNewProgram);
    UpdateOffer offer{"0.1.18",
                      version,
                      {},
                      {},
                      server.url("/x"),
                      kNewProgram.size(),
                      sign(key, kNewProgram, std::string("version:") + version)};
    auto installed = install_update(options(), offer, staging() / "staged");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message,
              fmt::format("Torvel {} is not newer than the running 0.1.18, so it is not installed.",
                          version));
    EXPECT_EQ(folder.read("bin/torvel_voice"), kOldProgram);
  }
}

TEST_F(Updater, RefusesReleasesWhoseSignatureDoesNotHold) {
  const auto other = make_test_key();
  auto forged_key = make_test_key();
  forged_key.public_key.key_id = key.public_key.key_id;
  std::string altered_comment = sign(key, kNewProgram, "version:0.1.19");
  altered_comment.replace(altered_comment.find("version:0.1.19"), 14, "version:0.1.19 x");

  struct Case {
    const char* what;
    Release release;
    bool fails_at_check;
    std::string error;
  };
  const Case cases[] = {
      {"signature of other bytes",
       {.signature = sign(key, "some other program", "version:0.1.19")},
       false,
       "The update's signature does not match the downloaded file."},
      {"another key with this key's id",
       {.signature = sign(forged_key, kNewProgram, "version:0.1.19")},
       false,
       "The update's signature does not match the downloaded file."},
      {"wrong key id",
       {.signature = sign(other, kNewProgram, "version:0.1.19")},
       true,
       "The update is signed with key " + key_id_text(other.public_key.key_id) +
           ", not with Torvel's key " + key_id_text(key.public_key.key_id) + "."},
      {"altered trusted comment",
       {.signature = altered_comment},
       false,
       "The update signature's trusted comment does not verify."},
      {"an older signed build replayed as newer",
       {.trusted_comment = "timestamp:1600000000\tversion:0.1.17"},
       true,
       "The update's signature does not name version 0.1.19."},
      {"no version in the trusted comment",
       {.trusted_comment = "timestamp:1700000000\tfile:torvel_voice"},
       true,
       "The update's signature does not name version 0.1.19."},
      {"not a signature",
       {.signature = "hello"},
       true,
       "The update signature is not a minisign signature."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    publish(c.release);
    auto offer = check_for_update(options());
    if (c.fails_at_check) {
      ASSERT_FALSE(offer);
      EXPECT_EQ(offer.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(offer && *offer) << (offer ? "no offer" : offer.error().message);
    auto staged = download_update(options(), **offer, {});
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().message, c.error);
    EXPECT_TRUE(std::filesystem::is_empty(staging()));  // nothing half-trusted stays
    EXPECT_EQ(folder.read("bin/torvel_voice"), kOldProgram);
  }
}

TEST_F(Updater, RefusesMalformedManifests) {
  struct Case {
    const char* what;
    std::string body;
    std::string error;
  };
  const std::string platform = current_platform();
  const std::string sig = json_text(sign(key, kNewProgram, "version:0.1.19"));
  auto entry = [&](std::string fields) {
    return fmt::format(R"({{"version":"0.1.19","platforms":{{"{}":{{{}}}}}}})", platform, fields);
  };
  const std::string url = json_text(server.url("/torvel_voice-0.1.19"));
  const Case cases[] = {
      {"missing length", entry(fmt::format(R"("url":{},"signature":{})", url, sig)),
       "Invalid update manifest: `length` is missing."},
      {"zero length", entry(fmt::format(R"("url":{},"signature":{},"length":0)", url, sig)),
       "Invalid update manifest: `length` must be a positive whole number of bytes."},
      {"negative length", entry(fmt::format(R"("url":{},"signature":{},"length":-5)", url, sig)),
       "Invalid update manifest: `length` must be a positive whole number of bytes."},
      {"text length", entry(fmt::format(R"("url":{},"signature":{},"length":"5")", url, sig)),
       "Invalid update manifest: `length` must be a positive whole number of bytes."},
      {"huge length",
       entry(fmt::format(R"("url":{},"signature":{},"length":99999999999)", url, sig)),
       "Invalid update manifest: `length` 99999999999 is larger than an update may be."},
      {"plain http download",
       entry(fmt::format(R"("url":"http://example.com/x","signature":{},"length":5)", sig)),
       "Invalid update manifest: the download address must use https."},
      {"no signature", entry(fmt::format(R"("url":{},"length":5)", url)),
       "Invalid update manifest: `signature` is missing or not text."},
      {"other platform only", R"({"version":"0.1.19","platforms":{"windows-x86_64":{}}})",
       "Invalid update manifest: no release for " + platform + "."},
      {"malformed version",
       fmt::format(
           R"({{"version":"v0.1.19","platforms":{{"{}":{{"url":{},"signature":{},"length":5}}}}}})",
           platform, url, sig),
       "Invalid update manifest: Invalid version \"v0.1.19\"."},
      {"not json", "<html>", "Invalid update manifest: expected value at line 1 column 1"},
      {"not an object", "[]", "Invalid update manifest: expected an object."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.respond("GET", "/latest.json", 200, c.body);
    auto offer = check_for_update(options());
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error().message, c.error);
  }
  EXPECT_EQ(downloads(), 0u);
}

TEST_F(Updater, FeedAnswers) {
  server.respond("GET", "/latest.json", 204, "");
  auto none = check_for_update(options());
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->has_value());

  server.respond("GET", "/latest.json", 500, "oops");
  auto broken = check_for_update(options());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "The update feed answered HTTP 500.");

  // A manifest cut off after its head: the feed was reached, its answer could not be read.
  server.on("GET", "/latest.json", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(300, "application/json",
                                  [](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset > 0) return false;
                                    sink.write("{\"version\":", 11);
                                    return true;
                                  });
  });
  auto cut = check_for_update(options());
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message.starts_with("The update feed's response could not be read: "))
      << cut.error().message;

  // A second feed answers when the first fails.
  publish({});
  UpdaterOptions two = options();
  two.endpoints.insert(two.endpoints.begin(), server.url("/missing.json"));
  auto offer = check_for_update(two);
  ASSERT_TRUE(offer && *offer) << (offer ? "no offer" : offer.error().message);

  two.endpoints = {"http://example.com/latest.json"};
  auto insecure = check_for_update(two);
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().message,
            "The update feed http://example.com/latest.json must use https.");
}

// The address rule reads URLs as libcurl does: user information before the host names another
// machine ("http://localhost:@example.com/" goes to example.com in the clear).
TEST(UpdateAddress, PlainHttpOnlyToThisMachineAndNeverWithCredentials) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case& c : {
           Case{"https://releases.example/latest.json", true},
           Case{"HTTPS://releases.example/latest.json", true},
           Case{"http://127.0.0.1:8080/latest.json", true},
           Case{"http://127.1/latest.json", true},
           Case{"http://0x7f000001/latest.json", true},
           Case{"http://LOCALHOST/latest.json", true},
           Case{"http://[::1]:9/latest.json", true},
           Case{"http://localhost:@example.com/latest.json", false},
           Case{"http://127.0.0.1:80@example.com/latest.json", false},
           Case{"http://[::1]@example.com/", false},
           Case{"https://user:secret@releases.example/latest.json", false},
           Case{"https://user@releases.example/latest.json", false},
           Case{"http://localhost.example.com/latest.json", false},
           Case{"http://127.0.0.1.example.com/latest.json", false},
           Case{"http://example.com/latest.json", false},
           Case{"ftp://127.0.0.1/latest.json", false},
           Case{"https://", false},
           Case{"releases.example/latest.json", false},
       }) {
    EXPECT_EQ(is_allowed_update_url(c.url), c.allowed) << c.url;
  }
}

TEST_F(Updater, FeedsAndDownloadsWithCredentialsAreRefusedUnasked) {
  publish({});
  UpdaterOptions o = options();
  const std::string host_and_path =
      server.url("/latest.json").substr(std::string("http://").size());
  for (const std::string& feed :
       {"http://localhost:@" + host_and_path, "http://user:pw@" + host_and_path}) {
    o.endpoints = {feed};
    auto refused = check_for_update(o);
    ASSERT_FALSE(refused) << feed;
    EXPECT_NE(refused.error().message.find("must use https"), std::string::npos)
        << refused.error().message;
  }
  EXPECT_EQ(server.request_count(), 0u);

  const std::string download =
      "http://localhost:@" +
      server.url("/torvel_voice-0.1.19").substr(std::string("http://").size());
  Release release;
  release.url = download;
  publish(release);
  auto offer = check_for_update(options());
  ASSERT_FALSE(offer);
  EXPECT_EQ(offer.error().message, "Invalid update manifest: the download address must use https.");
}

TEST_F(Updater, PlaceholderKeyOffersNothingAndAsksNoFeed) {
  publish({});
  UpdaterOptions o = options();
  o.public_key = testing::placeholder_configured_key();
  for (int i = 0; i < 3; ++i) {
    auto offer = check_for_update(o);
    ASSERT_TRUE(offer) << offer.error().message;
    EXPECT_FALSE(offer->has_value());
  }
  EXPECT_EQ(server.request_count(), 0u);

  o.public_key = "broken";
  auto broken = check_for_update(o);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "The update signature key is not a minisign public key.");
}

TEST_F(Updater, DownloadStopsAtTheAnnouncedLength) {
  auto serve_chunked = [this](std::string body) {
    server.on("GET", "/torvel_voice-0.1.19",
              [body](const httplib::Request&, httplib::Response& res) {
                res.set_chunked_content_provider(
                    "application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
                      if (offset < body.size()) {
                        const std::size_t n = std::min<std::size_t>(4096, body.size() - offset);
                        sink.write(body.data() + offset, n);
                      } else {
                        sink.done();
                      }
                      return true;
                    });
              });
  };
  publish({});
  const UpdateOffer offer = offered();

  serve_chunked(kNewProgram + std::string(100000, 'x'));
  auto longer = download_update(options(), offer, {});
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().message,
            fmt::format("The update download is larger than the {} bytes the feed announced.",
                        kNewProgram.size()));

  serve_chunked(kNewProgram.substr(0, 1000));
  auto shorter = download_update(options(), offer, {});
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error().message,
            fmt::format("The update download ended after 1000 of {} bytes.", kNewProgram.size()));

  server.on("GET", "/torvel_voice-0.1.19", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kNewProgram + "x", "application/octet-stream");
  });
  auto announced = download_update(options(), offer, {});
  ASSERT_FALSE(announced);
  EXPECT_EQ(announced.error().message,
            fmt::format("The update download is {} bytes, but the feed announced {}.",
                        kNewProgram.size() + 1, kNewProgram.size()));

  server.respond("GET", "/torvel_voice-0.1.19", 404, "gone", "text/plain");
  auto missing = download_update(options(), offer, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "The update download answered HTTP 404.");

  EXPECT_TRUE(std::filesystem::is_empty(staging()));
}

TEST_F(Updater, LegacySignaturesVerifyToo) {
  publish({.signature = sign(key, kNewProgram, "version:0.1.19", SignatureAlgorithm::Legacy)});
  const UpdateOffer offer = offered();
  auto staged = download_update(options(), offer, {});
  ASSERT_TRUE(staged) << staged.error().message;
  ASSERT_TRUE(install_update(options(), offer, *staged));
  EXPECT_EQ(folder.read("bin/torvel_voice"), kNewProgram);
}

TEST_F(Updater, InstallChecksTheStagedFileAgain) {
  publish({});
  const UpdateOffer offer = offered();
  auto staged = download_update(options(), offer, {});
  ASSERT_TRUE(staged) << staged.error().message;
  // Changed after the download, keeping its length.
  std::string tampered = kNewProgram;
  tampered[0] = 'X';
  folder.write(std::filesystem::relative(*staged, folder.path()), tampered);
  auto installed = install_update(options(), offer, *staged);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message,
            "The update's signature does not match the downloaded file.");
  EXPECT_EQ(folder.read("bin/torvel_voice"), kOldProgram);
}

TEST_F(Updater, ServiceKeepsOffersUnderHandles) {
  publish({});
  UpdaterService service(options());
  auto first = service.check();
  ASSERT_TRUE(first && *first) << (first ? "no offer" : first.error().message);

  auto early = service.install((*first)->id);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message, "The update has not been downloaded yet.");

  ASSERT_TRUE(service.download((*first)->id, {}));
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(staging()), {}), 1);
  service.close((*first)->id);
  EXPECT_TRUE(std::filesystem::is_empty(staging()));
  auto closed = service.install((*first)->id);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "This update is no longer available; check for updates again.");

  auto second = service.check();
  ASSERT_TRUE(second && *second);
  EXPECT_NE((*second)->id, (*first)->id);
  ASSERT_TRUE(service.download((*second)->id, {}));
  auto installed = service.install((*second)->id);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(folder.read("bin/torvel_voice"), kNewProgram);
}

TEST_F(Updater, ClosingAnOlderHandleKeepsANewerDownloadOfTheSameVersion) {
  publish({});
  UpdaterService service(options());
  auto first = service.check();
  auto second = service.check();
  ASSERT_TRUE(first && *first && second && *second);
  ASSERT_TRUE(service.download((*first)->id, {}));
  ASSERT_TRUE(service.download((*second)->id, {}));
  service.close((*first)->id);
  auto installed = service.install((*second)->id);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(folder.read("bin/torvel_voice"), kNewProgram);
}

}  // namespace
}  // namespace torvel::update
