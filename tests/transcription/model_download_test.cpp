// Speech-model downloads against a hub on 127.0.0.1 that serves ranges, stalls and lies about
// lengths.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures/temp_data_folder.h"
#include "raw_hub.h"
#include "settings/data_paths.h"
#include "settings/settings_store.h"
#include "transcription/model_download.h"

// Replies are written as designated initialisers that name only what a case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace torvel::transcription {
namespace {

using testing::HubReply;
using testing::HubRequest;
using testing::RawHub;
using testing::TempDataFolder;

const std::string kEtag = "\"v1\"";

std::string model_bytes(std::size_t size, char seed = 'a') {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(seed + (i * 7 + i / 251) % 26);
  return bytes;
}

// Serves `body` whole, or from the asked offset with 206 when If-Range matches.
HubReply serve_ranges(const HubRequest& request, const std::string& body) {
  HubReply reply;
  reply.headers.push_back({"ETag", kEtag});
  const auto range = request.headers.find("range");
  const auto if_range = request.headers.find("if-range");
  if (range != request.headers.end() && if_range != request.headers.end() &&
      if_range->second == kEtag) {
    const std::size_t from = std::stoul(range->second.substr(6));
    reply.status = 206;
    reply.body = body.substr(from);
    reply.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                  std::to_string(body.size() - 1) + "/" +
                                                  std::to_string(body.size())});
    return reply;
  }
  reply.body = body;
  return reply;
}

AssetDownload asset(const RawHub& hub, const std::filesystem::path& target) {
  return AssetDownload{
      "Whisper model", hub.url("/ggml-tiny.en.bin?download=true"), target,
      "tiny-en",       "Downloading Whisper Tiny English...",      std::chrono::seconds(5)};
}

class ModelDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    publish_install_status(ModelInstallStatus{});
    model_install_state().cancel_requested = false;
  }
  TempDataFolder folder;
};

TEST_F(ModelDownload, StreamsTheFileAndPublishesProgress) {
  const std::string body = model_bytes(300000);
  RawHub hub([&](const HubRequest& r) { return serve_ranges(r, body); });
  const auto target = folder.file("models/ggml-tiny.en.bin");
  ASSERT_TRUE(download_model_asset(asset(hub, target)).has_value());
  EXPECT_EQ(folder.read("models/ggml-tiny.en.bin"), body);
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".download"));
  const auto status = model_install_status();
  EXPECT_EQ(status.state, "downloading");
  EXPECT_EQ(status.asset_label, "Whisper model");
  EXPECT_EQ(status.bytes_received, 300000);
  EXPECT_EQ(status.total_bytes, 300000);
  EXPECT_EQ(status.progress, 1.0);
  EXPECT_EQ(hub.requests()[0].headers.count("range"), 0U);
}

TEST_F(ModelDownload, ResumesOnlyAConfirmedRangeOfTheSameVersion) {
  const std::string body = model_bytes(200000);
  const auto target = folder.file("models/ggml-tiny.en.bin");
  const std::string partial = target.string() + ".download";

  // A partial file with its version: resumed with Range and If-Range.
  {
    RawHub hub([&](const HubRequest& r) { return serve_ranges(r, body); });
    folder.write("models/ggml-tiny.en.bin.download", body.substr(0, 5000));
    folder.write("models/ggml-tiny.en.bin.download.validator", kEtag);
    ASSERT_TRUE(download_model_asset(asset(hub, target)).has_value());
    EXPECT_EQ(folder.read("models/ggml-tiny.en.bin"), body);
    EXPECT_EQ(hub.requests()[0].headers.at("range"), "bytes=5000-");
    EXPECT_EQ(hub.requests()[0].headers.at("if-range"), kEtag);
  }
  // The server answers 200 to the range: the partial file is dropped, the file comes whole.
  {
    RawHub hub([&](const HubRequest&) { return HubReply{.body = body}; });
    folder.write("models/ggml-tiny.en.bin.download", std::string(5000, 'x'));
    folder.write("models/ggml-tiny.en.bin.download.validator", kEtag);
    ASSERT_TRUE(download_model_asset(asset(hub, target)).has_value());
    EXPECT_EQ(folder.read("models/ggml-tiny.en.bin"), body);
  }
  // Without a known version the partial file is not trusted: no Range is sent.
  {
    RawHub hub([&](const HubRequest& r) { return serve_ranges(r, body); });
    folder.write("models/ggml-tiny.en.bin.download", std::string(5000, 'x'));
    std::filesystem::remove(partial + ".validator");
    ASSERT_TRUE(download_model_asset(asset(hub, target)).has_value());
    EXPECT_EQ(hub.requests()[0].headers.count("range"), 0U);
    EXPECT_EQ(folder.read("models/ggml-tiny.en.bin"), body);
  }
  // A 206 whose range does not continue the file: refused, and the partial file is dropped.
  {
    RawHub hub([&](const HubRequest&) {
      return HubReply{.status = 206,
                      .headers = {{"Content-Range", "bytes 0-199999/200000"}, {"ETag", kEtag}},
                      .body = body};
    });
    std::filesystem::remove(target);
    folder.write("models/ggml-tiny.en.bin.download", body.substr(0, 5000));
    folder.write("models/ggml-tiny.en.bin.download.validator", kEtag);
    auto result = download_model_asset(asset(hub, target));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              "The model server answered the resumed download of Whisper model with a range that "
              "does not continue it.");
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(partial));
  }
}

TEST_F(ModelDownload, FailedOrShortTransfersNeverBecomeTheModel) {
  const auto target = folder.file("models/ggml-tiny.en.bin");
  // A short body: the partial file stays only when its version is known, so a later run can
  // resume it; without a validator nothing of it stays.
  for (const bool versioned : {true, false}) {
    RawHub hub([&](const HubRequest&) {
      HubReply reply{.body = model_bytes(3000), .announced_length = 8000};
      if (versioned) reply.headers.push_back({"ETag", kEtag});
      return reply;
    });
    auto result = download_model_asset(asset(hub, target));
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(std::filesystem::exists(target));
    const std::string partial = target.string() + ".download";
    if (versioned) {
      EXPECT_EQ(std::filesystem::file_size(partial), 3000U);
      EXPECT_EQ(folder.read("models/ggml-tiny.en.bin.download.validator"), kEtag);
    } else {
      EXPECT_FALSE(std::filesystem::exists(partial));
      EXPECT_FALSE(std::filesystem::exists(partial + ".validator"));
    }
  }
  {
    RawHub hub([&](const HubRequest&) { return HubReply{.status = 404, .body = "missing"}; });
    auto result = download_model_asset(asset(hub, target));
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find("404"), std::string::npos) << result.error().message;
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  {
    // A body that stops arriving ends by the time-out.
    RawHub hub([&](const HubRequest&) {
      return HubReply{.body = model_bytes(1000), .stall_before_body = std::chrono::seconds(3)};
    });
    auto download = asset(hub, target);
    download.network_timeout = std::chrono::seconds(1);
    auto result = download_model_asset(download);
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

// A disk that fills up mid-download (here: the partial file is /dev/full) must end in an error,
// whether the bytes would sit in a buffer until the file is closed or be written at once.
TEST_F(ModelDownload, AWriteFailureIsNeverTakenForAnInstalledFile) {
  const auto target = folder.file("models/ggml-tiny.en.bin");
  const std::filesystem::path partial = target.string() + ".download";
  std::filesystem::create_directories(target.parent_path());
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{100}, std::size_t{3000}, std::size_t{300000}}) {
    std::filesystem::remove(partial);
    std::filesystem::remove(target);
    std::filesystem::create_symlink("/dev/full", partial);
    const std::string body = model_bytes(size);
    RawHub hub([&](const HubRequest& r) { return serve_ranges(r, body); });
    auto result = download_model_asset(asset(hub, target));
    if (size == 0) {
      // Nothing to write: an empty file is a complete download of an empty body.
      EXPECT_TRUE(result.has_value()) << size;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << size;
    EXPECT_NE(result.error().message.find("No space left on device"), std::string::npos)
        << size << ": " << result.error().message;
    EXPECT_FALSE(std::filesystem::exists(target)) << size;
    // The partial file could not take a byte: it is no resumable download.
    EXPECT_FALSE(std::filesystem::is_symlink(partial)) << size;
  }
}

// A download that got every byte but cannot take the model's place leaves no complete
// ".download" behind: here the model's name is taken by a folder that cannot be removed.
TEST_F(ModelDownload, ACompleteDownloadThatCannotBeRenamedIsRemoved) {
  const std::string body = model_bytes(50000);
  RawHub hub([&](const HubRequest& r) { return serve_ranges(r, body); });
  const auto target = folder.file("models/ggml-tiny.en.bin");
  folder.write("models/ggml-tiny.en.bin/keep", "a file inside the folder in the model's place");
  auto result = download_model_asset(asset(hub, target));
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".download"));
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".download.validator"));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"ggml-tiny.en.bin"});
}

// A partial file that already holds every byte (an earlier run ended before its rename) gets a
// 416 for its range: complete when the server's length equals it, otherwise started over.
TEST_F(ModelDownload, ARangeBeyondTheEndCompletesOrStartsOver) {
  const std::string body = model_bytes(200000);
  struct Case {
    std::string name;
    std::string partial;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string reply_body;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"whole file", body, {{"Content-Range", "bytes */200000"}}, "", 1},
      {"whole file, answer with a body",
       body,
       {{"Content-Range", "bytes */200000"}},
       "Range Not Satisfiable",
       1},
      {"longer than the file", body + "extra", {{"Content-Range", "bytes */200000"}}, "", 2},
      {"no length given", body, {}, "", 2},
      {"unknown length", body, {{"Content-Range", "bytes */*"}}, "", 2},
  };
  const auto target = folder.file("models/ggml-tiny.en.bin");
  for (const Case& c : cases) {
    std::filesystem::remove(target);
    RawHub hub([&](const HubRequest& r) {
      if (r.headers.count("range") != 0) {
        return HubReply{.status = 416, .headers = c.headers, .body = c.reply_body};
      }
      return serve_ranges(r, body);
    });
    folder.write("models/ggml-tiny.en.bin.download", c.partial);
    folder.write("models/ggml-tiny.en.bin.download.validator", kEtag);
    auto result = download_model_asset(asset(hub, target));
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
    EXPECT_EQ(folder.read("models/ggml-tiny.en.bin"), body) << c.name;
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".download")) << c.name;
    const auto requests = hub.requests();
    ASSERT_EQ(requests.size(), c.requests) << c.name;
    EXPECT_EQ(requests.back().headers.count("range"), c.requests == 1 ? 1U : 0U) << c.name;
    EXPECT_EQ(model_install_status().progress, 1.0) << c.name;
  }
}

// Without a Content-Length the body is bounded by a model file's plausible size and by the free
// space, checked as it grows.
TEST_F(ModelDownload, ABodyWithoutALengthIsBounded) {
  const std::string body = model_bytes(300000);
  RawHub hub([&](const HubRequest&) { return HubReply{.body = body, .announce_length = false}; });
  const auto target = folder.file("models/ggml-tiny.en.bin");
  {
    auto download = asset(hub, target);
    ASSERT_TRUE(download_model_asset(download).has_value());
    EXPECT_EQ(folder.read("models/ggml-tiny.en.bin"), body);
    const auto status = model_install_status();
    EXPECT_EQ(status.bytes_received, 300000);
    EXPECT_EQ(status.total_bytes, std::nullopt);
    EXPECT_EQ(status.progress, std::nullopt);
  }
  {
    std::filesystem::remove(target);
    auto download = asset(hub, target);
    download.max_unannounced_bytes = 100000;
    auto result = download_model_asset(download);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              "The download of Whisper model passed 100000 bytes without announcing its size, "
              "more than a model file can be.");
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  {
    auto download = asset(hub, target);
    download.free_space = [](const std::filesystem::path&) {
      return std::optional<std::uint64_t>(50 * 1048576);
    };
    auto result = download_model_asset(download);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("Not enough disk space for this model."))
        << result.error().message;
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

TEST_F(ModelDownload, DiskSpaceCheck) {
  const std::uint64_t margin = 104857600;
  auto with_free = [](std::uint64_t free) {
    return [free](const std::filesystem::path&) { return std::optional<std::uint64_t>(free); };
  };
  EXPECT_TRUE(ensure_disk_space("/m/x.bin", false, 0, 0, with_free(0)).has_value());
  EXPECT_TRUE(ensure_disk_space("/m/x.bin", true, 0, 0, with_free(0)).has_value());
  EXPECT_TRUE(ensure_disk_space("/m/x.bin", true, 1000, 400, with_free(600 + margin)).has_value());
  auto short_by_one = ensure_disk_space("/m/x.bin", true, 1000, 999, with_free(margin));
  ASSERT_FALSE(short_by_one.has_value());
  EXPECT_EQ(short_by_one.error().message,
            "Not enough disk space for this model. Need about 1 MB free plus a 100 MB safety "
            "margin.");
  EXPECT_TRUE(ensure_disk_space("/m/x.bin", true, 1000, 0, [](const std::filesystem::path&) {
                return std::nullopt;
              }).has_value());
}

ModelInstallJob job_for(const TempDataFolder& folder, const RawHub& hub) {
  ModelInstallJob job;
  job.data_root = folder.path();
  job.id = "tiny-en";
  job.engine = "whisper";
  job.label = "Whisper Tiny English";
  job.relative_path = "models\\ggml-tiny.en.bin";
  job.assets = {PresetAsset{"Whisper model", "models\\ggml-tiny.en.bin", hub.url("/tiny")}};
  job.vad = PresetAsset{"Silero VAD", "models\\silero_vad.onnx", hub.url("/vad")};
  job.network_timeout = std::chrono::seconds(5);
  return job;
}

TEST_F(ModelDownload, InstallReplacesAnUnusableVoiceActivityFile) {
  const std::string model = model_bytes(70000, 'k');
  const std::string vad = model_bytes(4000, 'v');
  RawHub hub([&](const HubRequest& r) { return serve_ranges(r, r.path == "/vad" ? vad : model); });
  folder.write("models/silero_vad.onnx", "");
  auto thread = begin_model_install(job_for(folder, hub));
  ASSERT_TRUE(thread.has_value()) << thread.error().message;
  ASSERT_TRUE(thread->join().has_value());
  auto status = model_install_status();
  EXPECT_EQ(status.state, "succeeded");
  EXPECT_EQ(status.message, "Installed Whisper Tiny English.");
  EXPECT_EQ(status.target_path, folder.file("models/ggml-tiny.en.bin").string());
  EXPECT_EQ(status.progress, 1.0);
  EXPECT_EQ(folder.read("models/silero_vad.onnx"), vad);
  EXPECT_EQ(folder.read("models/ggml-tiny.en.bin"), model);

  // A usable voice-activity file is kept; the preset's file is fetched again.
  thread = begin_model_install(job_for(folder, hub));
  ASSERT_TRUE(thread.has_value());
  ASSERT_TRUE(thread->join().has_value());
  const auto requests = hub.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[2].path, "/tiny");
}

TEST_F(ModelDownload, CancelLeavesAResumablePartAndTheCommandsGuardTheState) {
  EXPECT_EQ(cancel_model_install().error().message, "No speech model download is in progress.");
  const std::string model = model_bytes(400000, 'c');
  std::atomic<bool> slow{true};
  RawHub hub([&](const HubRequest& r) {
    HubReply reply = serve_ranges(r, model);
    if (slow) {
      reply.slice = 4096;
      reply.pause = std::chrono::milliseconds(20);
    }
    return reply;
  });
  folder.write("models/silero_vad.onnx", model_bytes(2048));
  auto thread = begin_model_install(job_for(folder, hub));
  ASSERT_TRUE(thread.has_value());
  for (int i = 0; i < 500 && model_install_status().bytes_received == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto second = begin_model_install(job_for(folder, hub));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "A model download is already in progress.");
  ASSERT_TRUE(cancel_model_install().has_value());
  EXPECT_EQ(model_install_status().message, "Cancelling model download...");
  ASSERT_TRUE(thread->join().has_value());
  auto status = model_install_status();
  EXPECT_EQ(status.state, "cancelled");
  EXPECT_EQ(status.message, "Model download cancelled.");
  EXPECT_EQ(status.progress, std::nullopt);
  const auto partial = folder.file("models/ggml-tiny.en.bin.download");
  ASSERT_TRUE(std::filesystem::exists(partial));
  const auto kept = std::filesystem::file_size(partial);
  EXPECT_GT(kept, 0U);

  slow = false;
  thread = begin_model_install(job_for(folder, hub));
  ASSERT_TRUE(thread.has_value());
  ASSERT_TRUE(thread->join().has_value());
  EXPECT_EQ(model_install_status().state, "succeeded");
  EXPECT_EQ(folder.read("models/ggml-tiny.en.bin"), model);
  EXPECT_EQ(hub.requests().back().headers.at("range"), "bytes=" + std::to_string(kept) + "-");
}

}  // namespace
}  // namespace torvel::transcription

namespace torvel::transcription {
namespace {

TEST_F(ModelDownload, UseAsDefaultSavesTheEngineAndStoredPath) {
  const std::string model = model_bytes(5000, 'd');
  RawHub hub([&](const HubRequest& r) { return serve_ranges(r, model); });
  auto paths = settings::resolve_data_paths();
  ASSERT_TRUE(paths.has_value());
  ModelInstallJob job = job_for(folder, hub);
  job.data_root = settings::data_root(*paths);
  job.use_as_default = true;
  auto thread = begin_model_install(std::move(job));
  ASSERT_TRUE(thread.has_value());
  ASSERT_TRUE(thread->join().has_value());
  const auto status = model_install_status();
  EXPECT_EQ(status.state, "succeeded") << status.message.value_or("");
  EXPECT_EQ(status.message, "Installed Whisper Tiny English! and set it as the default model.");
  auto saved = settings::load_settings(*paths);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->transcription_engine, "whisper");
  EXPECT_EQ(saved->default_model_path, "models\\ggml-tiny.en.bin");
}

}  // namespace
}  // namespace torvel::transcription

namespace torvel::transcription {
namespace {

// Nothing listens on this port of 127.0.0.1 (binding it takes privileges no test server uses),
// so every connection is refused as on a machine without network.
constexpr std::string_view kUnreachableHub = "http://127.0.0.1:1";

TEST_F(ModelDownload, AnUnreachableHubSaysWhatFailedAndWhereTheFilesGoByHand) {
  const std::string hub(kUnreachableHub);
  const std::string models = folder.file("models").string();
  const std::string parakeet = folder.file("models/parakeet").string();
  struct Case {
    const char* name;
    bool vad_present;
    std::vector<std::string> files;  // the preset's files, each under models/parakeet
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"nothing in place yet",
       false,
       {"encoder.onnx", "vocab.txt"},
       "Could not download Silero VAD: the network could not be reached (REASON). To install "
       "Parakeet Test by hand, copy encoder.onnx and vocab.txt into " +
           parakeet + " and silero_vad.onnx into " + models + "; Torvel finds them by itself."},
      {"the voice-activity model already in place",
       true,
       {"encoder.onnx", "decoder.onnx", "vocab.txt"},
       "Could not download Parakeet encoder: the network could not be reached (REASON). To "
       "install Parakeet Test by hand, copy encoder.onnx, decoder.onnx and vocab.txt into " +
           parakeet + "; Torvel finds them by itself."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder.file("models"));
    if (c.vad_present) folder.write("models/silero_vad.onnx", model_bytes(2048));
    ModelInstallJob job;
    job.data_root = folder.path();
    job.id = "parakeet-test";
    job.engine = "parakeet";
    job.label = "Parakeet Test";
    job.relative_path = "models\\parakeet";
    for (const auto& file : c.files) {
      const std::string label = file == "encoder.onnx" ? "Parakeet encoder" : file;
      job.assets.push_back(PresetAsset{label, "models\\parakeet\\" + file, hub + "/" + file});
    }
    job.vad = PresetAsset{"Silero VAD", "models\\silero_vad.onnx", hub + "/vad"};
    job.network_timeout = std::chrono::seconds(5);
    auto thread = begin_model_install(std::move(job));
    ASSERT_TRUE(thread.has_value());
    ASSERT_TRUE(thread->join().has_value());
    const auto status = model_install_status();
    EXPECT_EQ(status.state, "failed");
    std::string message = status.message.value_or("");
    // The transfer's own reason varies with the system; the address never shows.
    const auto open = message.find(" (");
    const auto close = message.find("). ");
    ASSERT_NE(open, std::string::npos) << message;
    ASSERT_NE(close, std::string::npos) << message;
    EXPECT_EQ(message.substr(open + 2, close - open - 2).find("http"), std::string::npos)
        << message;
    message.replace(open + 2, close - open - 2, "REASON");
    EXPECT_EQ(message, c.expected);
  }
}

}  // namespace
}  // namespace torvel::transcription
