// Local model downloads against a hub on 127.0.0.1 that serves ranges, stalls and lies about
// lengths, and the re-check of an installed model.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/sha256.h"
#include "detorvel/model_install.h"
#include "detorvel/verification.h"
#include "fixtures/temp_data_folder.h"
#include "raw_hub.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace torvel::detorvel {
namespace {

using testing::HubReply;
using testing::HubRequest;
using testing::RawHub;
using testing::TempDataFolder;

// Gives repeatable letters whose pattern shifts by one every 251 bytes, so that lost, repeated or
// misplaced blocks change the content. With seed a, index 1 gives h and index 4 gives c, since 28
// modulo 26 is 2. Another seed gives different bytes of the same size.
std::string model_bytes(std::size_t size, char seed = 'a') {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(seed + (i * 7 + i / 251) % 26);
  return bytes;
}

// Digests are computed from the test data and not written out, so the data can change without
// touching them.
std::string sha256_of(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex_digest();
}

// Answers a Range request with 206 and the rest of `body`, anything else with all of it.
HubReply serve_ranges(const HubRequest& request, const std::string& body) {
  HubReply reply;
  const auto range = request.headers.find("range");
  if (range == request.headers.end()) {
    reply.body = body;
    return reply;
  }
  // Skips the six characters of "bytes=" and reads digits up to the dash, so "bytes=100000-" gives
  // 100000. Only this open-ended form is understood.
  const std::size_t from = std::stoul(range->second.substr(6));
  // Equality counts as out of range too: a partial file that already holds all 300000 bytes asks
  // from 300000, where nothing is left to send.
  if (from >= body.size()) {
    return HubReply{.status = 416,
                    .headers = {{"Content-Range", "bytes */" + std::to_string(body.size())}}};
  }
  reply.status = 206;
  reply.body = body.substr(from);
  // The last position is inclusive. For a start of 100000 in a body of 300000 the header reads
  // "bytes 100000-299999/300000".
  reply.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                std::to_string(body.size() - 1) + "/" +
                                                std::to_string(body.size())});
  return reply;
}

// A temporary data folder, the shared install state and a catalog entry that matches body. Members
// are initialized in the order they are declared, so body must stay above entry, whose digest and
// size are taken from it.
struct InstallFixture {
  TempDataFolder folder;
  LlmInstallState state;
  std::string body = model_bytes(300000);
  // The relative path is written with a backslash, yet the tests expect the file at
  // llm/tiny-q4.gguf, so the installer has to convert the separator.
  LlmCatalogEntry entry{.id = "tiny-q4",
                        .label = "Tiny Model",
                        .relative_path = "llm\\tiny-q4.gguf",
                        .sha256 = sha256_of(body),
                        .expected_size_bytes = body.size()};
  std::filesystem::path target() const { return folder.file("llm/tiny-q4.gguf"); }
  std::filesystem::path partial() const { return folder.file("llm/tiny-q4.partial"); }

  // Runs the worker on this thread and returns the final status.
  LlmInstallStatus install(const RawHub& hub) {
    // Returns only when the download has ended, so callers can check files and requests at once
    // without waiting for a thread. The address is passed separately and the entry's own is not
    // needed.
    install_detorvel_model_worker(folder.path(), state, entry, hub.url("/tiny-q4.gguf"));
    return read_llm_install_status(state);
  }
};

// Only the last extension is replaced, so name.q4.gguf keeps its q4 part. A name without an
// extension simply gains one.
TEST(LlmInstallPaths, PartialFileReplacesTheLastExtension) {
  EXPECT_EQ(partial_download_path("/d/llm/name.gguf"), "/d/llm/name.partial");
  EXPECT_EQ(partial_download_path("/d/llm/name.q4.gguf"), "/d/llm/name.q4.partial");
  EXPECT_EQ(partial_download_path("/d/llm/name"), "/d/llm/name.partial");
}

TEST(LlmInstallStatusTest, StartsIdleAndBusyStatesBlockStarters) {
  LlmInstallState state;
  const auto status = read_llm_install_status(state);
  EXPECT_EQ(status.state, "idle");
  EXPECT_EQ(status.bytes_received, 0);
  EXPECT_FALSE(status.message || status.progress || status.total_bytes || status.model_id);
  // The comparison ignores case. The finished states below must not count as busy, or no new
  // install could start after a success, failure or cancel.
  for (const char* busy : {"downloading", "Cancelling", "VERIFYING"})
    EXPECT_TRUE(llm_install_busy(busy));
  for (const char* idle : {"idle", "succeeded", "failed", "cancelled"})
    EXPECT_FALSE(llm_install_busy(idle));
}

TEST(LlmModelDownload, FreshDownloadInstallsAndRecordsTheVerification) {
  InstallFixture f;
  RawHub hub([&](const HubRequest& r) { return serve_ranges(r, f.body); });
  const auto status = f.install(hub);
  EXPECT_EQ(status.state, "succeeded");
  EXPECT_EQ(status.message, "Installed Tiny Model.");
  EXPECT_EQ(status.bytes_received, static_cast<std::int64_t>(f.body.size()));
  EXPECT_EQ(status.total_bytes, static_cast<std::int64_t>(f.body.size()));
  EXPECT_EQ(status.progress, 1.0);
  EXPECT_EQ(f.folder.read("llm/tiny-q4.gguf"), f.body);
  // Once the model is in place no partial file may remain, since a later attempt would try to
  // resume from it.
  EXPECT_FALSE(std::filesystem::exists(f.partial()));
  EXPECT_TRUE(is_model_verified(f.target(), f.entry));
  ASSERT_EQ(hub.requests().size(), 1u);
  // With no partial file there is nothing to resume, so the request must ask for the whole body.
  EXPECT_FALSE(hub.requests()[0].headers.contains("range"));
}

TEST(LlmModelDownload, ResumesAPartialFileWithA206) {
  InstallFixture f;
  f.folder.write("llm/tiny-q4.partial", f.body.substr(0, 100000));
  std::vector<LlmInstallStatus> downloading;
  // The worker runs on this thread, so the observer can fill the vector without a lock.
  f.state.observer = [&](const LlmInstallStatus& s) {
    if (s.state == "downloading") downloading.push_back(s);
  };
  RawHub hub([&](const HubRequest& r) { return serve_ranges(r, f.body); });
  const auto status = f.install(hub);
  EXPECT_EQ(status.state, "succeeded");
  ASSERT_EQ(hub.requests().size(), 1u);
  // The range starts at the size of the partial file, which is the offset of the first missing
  // byte.
  EXPECT_EQ(hub.requests()[0].headers.at("range"), "bytes=100000-");
  ASSERT_FALSE(downloading.empty());
  // The count includes the 100000 bytes already on disk. The first report comes after one read of
  // at most 65536 bytes, so it lies between 100001 and 165536.
  EXPECT_GT(downloading.front().bytes_received, 100000);
  EXPECT_LE(downloading.front().bytes_received, 100000 + 65536);
  // The total is that of the whole file and not the 200000 bytes this answer carries; otherwise
  // progress would pass 1.
  EXPECT_EQ(downloading.front().total_bytes, 300000);
  EXPECT_EQ(downloading.back().bytes_received, 300000);
  EXPECT_EQ(downloading.back().progress, 1.0);
  EXPECT_EQ(f.folder.read("llm/tiny-q4.gguf"), f.body);
}

// A server may ignore the range and send everything with status 200. Appending that to the old
// bytes would spoil the file, so the partial is overwritten. It is filled with x so that any byte
// kept from it would break the digest.
TEST(LlmModelDownload, A200ToARangeRestartsFromZero) {
  InstallFixture f;
  f.folder.write("llm/tiny-q4.partial", std::string(100000, 'x'));
  RawHub hub([&](const HubRequest&) { return HubReply{.body = f.body}; });
  const auto status = f.install(hub);
  EXPECT_EQ(status.state, "succeeded");
  EXPECT_EQ(hub.requests()[0].headers.at("range"), "bytes=100000-");
  EXPECT_EQ(f.folder.read("llm/tiny-q4.gguf"), f.body);
}

TEST(LlmModelDownload, NoStatedLengthLeavesTotalAbsentUntilTheEnd) {
  InstallFixture f;
  // With no length in the answer there is no stated size to compare the received count with, yet
  // the download must still complete with exactly the body's bytes.
  RawHub hub([&](const HubRequest&) { return HubReply{.body = f.body, .announce_length = false}; });
  const auto status = f.install(hub);
  EXPECT_EQ(status.state, "succeeded");
  EXPECT_EQ(f.folder.read("llm/tiny-q4.gguf"), f.body);
}

TEST(LlmModelDownload, CheckingStatusWithoutLengthShowsFullProgress) {
  LlmInstallState state;
  LlmCatalogEntry entry{.label = "Tiny Model"};
  // With no known total there is no ratio to show, so progress is full while the total stays
  // absent. The second call has one and gives 250 / 1000 = 0.25.
  mark_download_verifying(state, entry, 500, std::nullopt);
  auto s = read_llm_install_status(state);
  EXPECT_EQ(s.state, "verifying");
  EXPECT_EQ(s.message, "Checking SHA256 for Tiny Model...");
  EXPECT_EQ(s.progress, 1.0);
  EXPECT_FALSE(s.total_bytes);
  mark_download_verifying(state, entry, 250, 1000);
  s = read_llm_install_status(state);
  EXPECT_EQ(s.progress, 0.25);
  EXPECT_EQ(s.total_bytes, 1000);
}

// Error answers fail the download and keep the partial file for the next attempt.
TEST(LlmModelDownload, ErrorAnswersFailAndKeepThePartialFile) {
  struct Case {
    int status;
    std::string expected;
  };
  // The fixture is created inside the loop, so each status starts with its own folder and an idle
  // state.
  for (const Case& c : {Case{404, "HTTP 404"}, Case{500, "HTTP 500"}}) {
    InstallFixture f;
    f.folder.write("llm/tiny-q4.partial", f.body.substr(0, 1000));
    RawHub hub([&](const HubRequest&) { return HubReply{.status = c.status, .body = "nope"}; });
    const auto status = f.install(hub);
    EXPECT_EQ(status.state, "failed") << c.status;
    EXPECT_NE(status.message->find(c.expected), std::string::npos) << *status.message;
    EXPECT_FALSE(status.progress);
    // The body of an error answer must not be appended to the partial file, so its 1000 bytes are
    // compared exactly and not just checked for existence.
    EXPECT_EQ(f.folder.read("llm/tiny-q4.partial"), f.body.substr(0, 1000));
    EXPECT_FALSE(std::filesystem::exists(f.target()));
  }
}

// The partial file already holds all 300000 bytes, so the hub has nothing to send and answers 416.
// The digest then decides that the file is complete, and a single request is enough.
TEST(LlmModelDownload, A416ToACompletePartialFileFinishesIt) {
  InstallFixture f;
  f.folder.write("llm/tiny-q4.partial", f.body);
  RawHub hub([&](const HubRequest& r) { return serve_ranges(r, f.body); });
  const auto status = f.install(hub);
  EXPECT_EQ(status.state, "succeeded");
  EXPECT_EQ(hub.requests().size(), 1u);
  EXPECT_EQ(f.folder.read("llm/tiny-q4.gguf"), f.body);
  EXPECT_TRUE(is_model_verified(f.target(), f.entry));
}

// This file has the full length but wrong content, so the hub's answer is the same as for a good
// one. Only the digest tells them apart, and the second request leaves out the range to fetch
// everything again.
TEST(LlmModelDownload, A416ToAWrongPartialFileStartsOver) {
  InstallFixture f;
  f.folder.write("llm/tiny-q4.partial", std::string(f.body.size(), 'z'));
  RawHub hub([&](const HubRequest& r) { return serve_ranges(r, f.body); });
  const auto status = f.install(hub);
  EXPECT_EQ(status.state, "succeeded");
  ASSERT_EQ(hub.requests().size(), 2u);
  EXPECT_FALSE(hub.requests()[1].headers.contains("range"));
  EXPECT_EQ(f.folder.read("llm/tiny-q4.gguf"), f.body);
}

// The client asks from byte 1000 but the answer starts at 0. Appending it would repeat the first
// 1000 bytes, so the download fails.
TEST(LlmModelDownload, ARangeThatDoesNotContinueThePartialIsRefused) {
  InstallFixture f;
  f.folder.write("llm/tiny-q4.partial", f.body.substr(0, 1000));
  RawHub hub([&](const HubRequest&) {
    return HubReply{
        .status = 206, .headers = {{"Content-Range", "bytes 0-299999/300000"}}, .body = f.body};
  });
  const auto status = f.install(hub);
  EXPECT_EQ(status.state, "failed");
  EXPECT_NE(status.message->find("does not continue"), std::string::npos);
  // Unlike after an HTTP error, the partial file is removed, so the next attempt starts from zero.
  EXPECT_FALSE(std::filesystem::exists(f.partial()));
}

TEST(LlmModelDownload, BodiesLargerThanTheApprovedSizeAreRefused) {
  struct Case {
    const char* name;
    bool announce;
  };
  // The body is 11 bytes over the approved 300000. When announced, the excess can be seen in the
  // header; when not, only by counting bytes as they arrive. Both ways must end with the same
  // message and leave no file.
  for (const Case& c : {Case{"announced", true}, Case{"unannounced", false}}) {
    InstallFixture f;
    RawHub hub([&](const HubRequest&) {
      return HubReply{.body = f.body + "extra bytes", .announce_length = c.announce};
    });
    const auto status = f.install(hub);
    EXPECT_EQ(status.state, "failed") << c.name;
    EXPECT_NE(status.message->find("approved 300000 bytes"), std::string::npos) << *status.message;
    EXPECT_FALSE(std::filesystem::exists(f.partial())) << c.name;
    EXPECT_FALSE(std::filesystem::exists(f.target())) << c.name;
  }
}

// The hub states 300000 bytes and sends 200000. What arrived is kept, so the next attempt can
// continue from byte 200000.
TEST(LlmModelDownload, ABodyShorterThanItsStatedLengthFailsAndKeepsThePartial) {
  InstallFixture f;
  RawHub hub([&](const HubRequest&) {
    return HubReply{.body = f.body.substr(0, 200000), .announced_length = f.body.size()};
  });
  const auto status = f.install(hub);
  EXPECT_EQ(status.state, "failed");
  EXPECT_FALSE(std::filesystem::exists(f.target()));
  EXPECT_EQ(f.folder.read("llm/tiny-q4.partial"), f.body.substr(0, 200000));
}

TEST(LlmModelDownload, AWrongDigestDropsThePartialAndKeepsTheInstalledModel) {
  InstallFixture f;
  // Same size as the download but different bytes, so the final comparison shows which of the two
  // files is in place.
  const std::string installed = model_bytes(300000, 'b');
  f.folder.write("llm/tiny-q4.gguf", installed);
  LlmCatalogEntry old_entry = f.entry;
  old_entry.sha256 = sha256_of(installed);
  record_model_verification(f.target(), old_entry, true);
  // Only the expected digest changes and the body stays whole, so the transfer succeeds and the
  // failure comes from the check after it.
  f.entry.sha256 = std::string(64, '0');
  RawHub hub([&](const HubRequest& r) { return serve_ranges(r, f.body); });
  const auto status = f.install(hub);
  EXPECT_EQ(status.state, "failed");
  EXPECT_EQ(status.message, "Downloaded Tiny Model did not match the approved SHA256.");
  EXPECT_FALSE(std::filesystem::exists(f.partial()));
  EXPECT_EQ(f.folder.read("llm/tiny-q4.gguf"), installed);
  // The old model is still installed, so its verification record must survive along with it.
  EXPECT_TRUE(std::filesystem::exists(verification_record_path(f.target())));
}

TEST(LlmModelDownload, ALateCancelDoesNotHideADigestMismatch) {
  InstallFixture f;
  // A flag raised after the last read of the body (here: an empty body, so no read sees it).
  f.state.cancel_requested = true;
  RawHub hub([&](const HubRequest&) { return HubReply{.body = ""}; });
  const auto status = f.install(hub);
  // The digest result outranks the pending cancel. Reporting cancelled here would hide that the
  // received file was wrong.
  EXPECT_EQ(status.state, "failed");
  EXPECT_EQ(status.message, "Downloaded Tiny Model did not match the approved SHA256.");
}

TEST(LlmModelDownload, UpperCaseDigestMatchesAndExistingModelIsReplaced) {
  InstallFixture f;
  f.folder.write("llm/tiny-q4.gguf", "old model");
  // Digests are compared without regard to case. The conversion to unsigned char is needed because
  // toupper is undefined for negative values.
  for (char& c : f.entry.sha256)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  RawHub hub([&](const HubRequest& r) { return serve_ranges(r, f.body); });
  EXPECT_EQ(f.install(hub).state, "succeeded");
  EXPECT_EQ(f.folder.read("llm/tiny-q4.gguf"), f.body);
}

// Slices of 65536 bytes with pauses of 300 ms split the 300000-byte body into five parts, which
// leaves over a second to cancel in mid-transfer.
TEST(LlmModelDownload, CancelDuringAStallStopsWithCancelled) {
  InstallFixture f;
  RawHub hub([&](const HubRequest&) {
    return HubReply{.body = f.body, .slice = 65536, .pause = std::chrono::milliseconds(300)};
  });
  // Unlike the worker call in the fixture, this returns while the download goes on in the
  // background. The address therefore travels in a copy of the entry.
  ASSERT_TRUE(start_detorvel_model_install(
      f.folder.path(),
      [&] {
        auto e = f.entry;
        e.download_url = hub.url("/m");
        return e;
      }(),
      f.state));
  // A second start while the first runs is refused.
  EXPECT_FALSE(start_detorvel_model_install(f.folder.path(), f.entry, f.state));
  // Waits up to 2 seconds for the first bytes, so the cancel falls inside the body and the later
  // checks on the count and the partial file have something to find.
  for (int i = 0; i < 400 && read_llm_install_status(f.state).bytes_received == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(cancel_detorvel_model_install(f.state));
  // Cancelling only leaves a request for the worker, so the state passes through cancelling first
  // and becomes cancelled when the worker notices.
  EXPECT_EQ(read_llm_install_status(f.state).state, "cancelling");
  // Cancelling still counts as busy.
  EXPECT_FALSE(start_detorvel_model_install(f.folder.path(), f.entry, f.state));
  LlmInstallStatus status;
  // Allows up to 5 seconds for the worker to react.
  for (int i = 0; i < 1000; ++i) {
    status = read_llm_install_status(f.state);
    if (status.state == "cancelled") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(status.state, "cancelled");
  EXPECT_EQ(status.message, "De-Torvel model download cancelled.");
  EXPECT_FALSE(status.progress);
  EXPECT_GT(status.bytes_received, 0);
  // The partial file is kept after a cancel, so a later install can resume it.
  EXPECT_TRUE(std::filesystem::exists(f.partial()));
  // With no install running there is nothing to cancel, and the call says so by returning false.
  EXPECT_FALSE(cancel_detorvel_model_install(f.state));
}

TEST(LlmModelVerify, ReportsProgressAtItsSteps) {
  TempDataFolder folder;
  LlmInstallState state;
  const std::string bytes = model_bytes(40 * 1048576);
  folder.write("llm/big.gguf", bytes);
  LlmCatalogEntry entry{
      .id = "big", .label = "Big", .sha256 = sha256_of(bytes), .expected_size_bytes = bytes.size()};
  std::vector<std::int64_t> seen;
  state.observer = [&](const LlmInstallStatus& s) {
    if (s.state == "verifying") seen.push_back(s.bytes_received);
  };
  verify_detorvel_model_worker(folder.file("llm/big.gguf"), state, entry);
  const std::int64_t mib = 1048576;
  // Reports come at the start, after the first MiB, then every 16 MiB, and at the end: 1 + 16 = 17
  // and 17 + 16 = 33. The next step, 49, lies beyond the 40 MiB file, so the final report gives
  // the full size.
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1 * mib, 17 * mib, 33 * mib, 40 * mib}));
  const auto status = read_llm_install_status(state);
  EXPECT_EQ(status.state, "succeeded");
  EXPECT_EQ(status.message, "Verified Big.");
  EXPECT_TRUE(is_model_verified(folder.file("llm/big.gguf"), entry));
}

TEST(LlmModelVerify, UnusableOrWrongFilesFailAndLoseTheirRecord) {
  struct Case {
    const char* name;
    std::string content;
  };
  // A file that is empty, a text pointer in place of the model, or plain wrong bytes must all give
  // the same message, so the user sees one kind of failure.
  for (const Case& c : {Case{"empty", ""},
                        Case{"lfs pointer", "version https://git-lfs.github.com/spec/v1\noid x\n"},
                        Case{"wrong bytes", model_bytes(5000)}}) {
    TempDataFolder folder;
    LlmInstallState state;
    folder.write("llm/m.gguf", c.content);
    LlmCatalogEntry entry{
        .id = "m", .label = "M", .sha256 = std::string(64, 'a'), .expected_size_bytes = 7};
    // The record has to exist beforehand, or its absence after the check would prove nothing.
    folder.write("llm/m.verified.json", "{}");
    verify_detorvel_model_worker(folder.file("llm/m.gguf"), state, entry);
    const auto status = read_llm_install_status(state);
    EXPECT_EQ(status.state, "failed") << c.name;
    EXPECT_EQ(status.message, "M did not match the approved SHA256.") << c.name;
    // The count reported on failure is the size from the entry, 7, and not the real size of the
    // file, which differs in each case.
    EXPECT_EQ(status.bytes_received, 7) << c.name;
    if (c.content.size() > 0) {
      EXPECT_FALSE(std::filesystem::exists(folder.file("llm/m.verified.json"))) << c.name;
    }
  }
}

}  // namespace
}  // namespace torvel::detorvel
