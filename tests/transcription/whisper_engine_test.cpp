// The whisper engine through the dispatch: device choice, load errors, and (with the generated
// tiny model) real decoding of a tone and of espeak-ng speech.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/own_processors.h"
#include "fixtures/temp_data_folder.h"
#include "transcription/model_cache.h"
#include "transcription/transcribe.h"
#include "transcription/whisper_engine.h"

#ifdef TORVEL_HAVE_TINY_WHISPER
#include <future>

#include "core/child_process.h"
#include "core/log.h"
#include "tiny_whisper.h"
#endif

namespace torvel::transcription {
namespace {

using testing::TempDataFolder;

DictationSettings whisper_settings(const std::filesystem::path& file) {
  DictationSettings settings;
  settings.settings.transcription_engine = "whisper";
  settings.settings.whisper_accelerator = "cpu";
  settings.settings.language = " ";
  settings.model_path = file.string();
  return settings;
}

RecordedAudio tone(float seconds, std::uint32_t rate = 16000) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * static_cast<float>(rate)));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.3F * std::sin(2.0F * 3.14159265F * 440.0F * static_cast<float>(i) /
                                 static_cast<float>(rate));
  }
  return RecordedAudio{std::move(samples), rate};
}

TEST(WhisperDevices, ChoiceFollowsAcceleratorAndList) {
  const std::vector<WhisperGpuDevice> mixed = {
      {0, "integrated", 2ULL << 30, 0, GpuKind::Integrated},
      {1, "dedicated", 1ULL << 30, 0, GpuKind::Dedicated}};
  EXPECT_EQ(select_whisper_gpu_device(mixed)->index, 1);
  const std::vector<WhisperGpuDevice> twins = {{0, "a", 4ULL << 30, 0, GpuKind::Dedicated},
                                               {1, "b", 4ULL << 30, 0, GpuKind::Dedicated}};
  EXPECT_EQ(select_whisper_gpu_device(twins)->index, 1);
  EXPECT_EQ(select_whisper_gpu_device({}), nullptr);

  struct Case {
    WhisperAccelerator accelerator;
    std::int32_t requested;
    std::vector<WhisperGpuDevice> devices;
    bool use_gpu;
    std::int32_t device;
  };
  const std::vector<Case> cases = {
      {WhisperAccelerator::Cpu, 1, mixed, false, 0},
      {WhisperAccelerator::Auto, -1, mixed, true, 1},
      {WhisperAccelerator::Gpu, -1, {}, true, 0},
      {WhisperAccelerator::Gpu, 7, {}, true, 7},
  };
  for (const auto& c : cases) {
    const auto choice = choose_whisper_device(c.accelerator, c.requested, c.devices);
    EXPECT_EQ(choice.use_gpu, c.use_gpu);
    EXPECT_EQ(choice.gpu_device, c.device);
  }
  // This build has no GPU backend.
  EXPECT_TRUE(list_whisper_gpu_devices().empty());
}

TEST(WhisperEngine, LoadErrorsAndTheEmptyBuffer) {
  reset_transcription_caches_for_tests();
  TempDataFolder folder;
  const auto missing = folder.file("models/ggml-base.en.bin");
  auto output = transcribe_audio(tone(0.5F), whisper_settings(missing));
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().message,
            "Failed to load native Whisper model: model not found: " + missing.string());

  folder.write("models/garbage.bin", std::string(4096, 'g'));
  output = transcribe_audio(tone(0.5F), whisper_settings(folder.file("models/garbage.bin")));
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().message,
            "Failed to load native Whisper model: inference error: Failed to create a new whisper "
            "context.");

  EXPECT_EQ(whisper_full_error_text(-1), "Failed to calculate the spectrogram for some reason.");
  EXPECT_EQ(whisper_full_error_text(7), "Failed to run the encoder.");
  EXPECT_EQ(whisper_full_error_text(8), "Failed to run the decoder.");
  EXPECT_EQ(whisper_full_error_text(3),
            "Generic whisper error. Varies depending on the function. Error code: 3");

  poison_transcription_cache_for_tests(true);
  output = transcribe_audio(tone(0.5F), whisper_settings(missing));
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().message, "Native Whisper model cache lock was poisoned.");
  reset_transcription_caches_for_tests();
}

// The decoding's threads come from the processors this process may use, not the machine's: four
// threads on two processors decoded thirty times slower than two.
TEST(WhisperEngine, ThreadsFollowTheProcessorsThisProcessMayUse) {
  // How many of them, and how the rule shares them out, is the core rule's own test.
  for (std::size_t processors : {1U, 2U, 3U}) {
    int threads = 0;
    if (!testing::run_on_processors(processors, [&] { threads = whisper_thread_count(); })) {
      continue;  // the process may use fewer
    }
    EXPECT_GE(threads, 1) << processors << " processors";
    EXPECT_LE(threads, static_cast<int>(processors)) << processors << " processors";
  }
}

#ifdef TORVEL_HAVE_TINY_WHISPER
TEST(WhisperEngine, RunsTheGeneratedModelOnToneAndSpeech) {
  reset_transcription_caches_for_tests();
  TempDataFolder folder;
  const auto model = folder.file("models/tiny-whisper.bin");
  std::filesystem::create_directories(model.parent_path());
  ASSERT_TRUE(testing::write_tiny_whisper(model).has_value());
  auto output = transcribe_audio(tone(1.0F, 48000), whisper_settings(model));
  ASSERT_TRUE(output.has_value()) << output.error().message;
  EXPECT_EQ(output->source, "native-whisper:" + model.string());
  const auto loaded_at = cached_model_info().whisper_last_use;
  ASSERT_TRUE(loaded_at.has_value());

  // Speech from espeak-ng, when it is installed: the text is nonsense, the mechanics are real.
  if (std::filesystem::exists("/usr/bin/espeak-ng")) {
    const auto wav = folder.file("speech.wav");
    ChildProcessOptions options;
    options.program = "/usr/bin/espeak-ng";
    options.arguments = {"-w", wav.string(), "hello world"};
    auto child = ChildProcess::start(std::move(options));
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(child->wait().success());
    const std::string bytes = folder.read("speech.wav");
    ASSERT_GT(bytes.size(), 44U);
    RecordedAudio speech;
    speech.sample_rate = 22050;
    for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) {
      const auto value = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) |
                                                   static_cast<unsigned char>(bytes[at + 1]) << 8);
      speech.samples.push_back(static_cast<float>(value) / 32768.0F);
    }
    ASSERT_TRUE(transcribe_audio(speech, whisper_settings(model)).has_value());
  }
  // An empty buffer fails without reaching whisper.cpp; the model stays cached.
  output = transcribe_audio(RecordedAudio{{}, 16000}, whisper_settings(model));
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().message,
            "Native Whisper transcription failed: inference error: Input sample buffer was empty.");
  EXPECT_TRUE(cached_model_info().whisper_last_use.has_value());
  // Another accelerator reloads.
  auto gpu = whisper_settings(model);
  gpu.settings.whisper_accelerator = "gpu";
  ASSERT_TRUE(transcribe_audio(tone(0.5F), gpu).has_value());
  reset_transcription_caches_for_tests();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

struct TinyModels {
  TempDataFolder folder;
  std::filesystem::path first = folder.file("models/first.bin");
  std::filesystem::path second = folder.file("models/second.bin");

  Result<void> write() {
    std::filesystem::create_directories(first.parent_path());
    if (auto written = testing::write_tiny_whisper(first); !written) return written;
    return testing::write_tiny_whisper(second, {.seed = 2});
  }
};

// A load claimed at a dictation's start holds the cache: the transcription waits for it and finds
// the model it loaded, which is read once; at quit the waiting transcription gives up instead.
TEST(WhisperEngine, ATranscriptionWaitsForTheClaimedLoadUnlessTheProgramQuits) {
  reset_transcription_caches_for_tests();
  TinyModels models;
  ASSERT_TRUE(models.write());
  const auto settings = whisper_settings(models.first);
  ASSERT_TRUE(install_log_file(models.folder.file("logs/torvel.log")).has_value());
  auto load = claim_transcription_model_load(settings);
  ASSERT_TRUE(load.has_value());
  auto transcribed =
      std::async(std::launch::async, [&] { return transcribe_audio(tone(0.5F), settings); });
  EXPECT_EQ(transcribed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  ASSERT_TRUE((*load)());
  auto output = transcribed.get();
  uninstall_log_sink();
  ASSERT_TRUE(output.has_value()) << output.error().message;
  EXPECT_EQ(count_of(models.folder.read("logs/torvel.log"), "loading whisper model"), 1u);

  auto other = claim_transcription_model_load(whisper_settings(models.second));
  ASSERT_TRUE(other.has_value());
  auto waiting = std::async(std::launch::async, [&] {
    return transcribe_audio(tone(0.5F), whisper_settings(models.second));
  });
  stop_waiting_for_model_loads();
  output = waiting.get();
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().message, kQuittingWhileModelLoads);
  EXPECT_TRUE((*other)());
  reset_transcription_caches_for_tests();
}

// What a start finds: nothing to load for a cloud engine, for the cached model (a use is counted,
// putting the idle unload off) or for a cache another load holds; a load for a model the user
// picked since, and for one the idle unload freed.
TEST(WhisperEngine, AStartClaimsALoadOnlyWhenTheConfiguredModelIsNotCached) {
  reset_transcription_caches_for_tests();
  TinyModels models;
  ASSERT_TRUE(models.write());
  auto cloud = whisper_settings(models.first);
  cloud.settings.transcription_engine = "elvar";
  EXPECT_FALSE(claim_transcription_model_load(cloud).has_value());

  auto first = claim_transcription_model_load(whisper_settings(models.first));
  ASSERT_TRUE(first.has_value());
  // A second start while the first load runs: its transcription waits for the cache instead.
  EXPECT_FALSE(claim_transcription_model_load(whisper_settings(models.second)).has_value());
  EXPECT_FALSE(
      unload_idle_transcription_models(std::chrono::steady_clock::now() + std::chrono::hours(1)));
  ASSERT_TRUE((*first)());
  const auto loaded = cached_model_info().whisper_last_use;
  ASSERT_TRUE(loaded.has_value());

  // Cached: a start counts a use, and the unload waits five minutes from it.
  EXPECT_FALSE(claim_transcription_model_load(whisper_settings(models.first)).has_value());
  const auto used = cached_model_info().whisper_last_use;
  ASSERT_TRUE(used.has_value());
  EXPECT_GT(*used, *loaded);
  EXPECT_FALSE(unload_idle_transcription_models(*loaded + kModelIdleLimit));

  // The user picked another model, or another accelerator, after the first one loaded.
  auto on_gpu = whisper_settings(models.first);
  on_gpu.settings.whisper_accelerator = "gpu";
  for (const auto& changed : {whisper_settings(models.second), on_gpu}) {
    SCOPED_TRACE(changed.model_path + " " + changed.settings.whisper_accelerator);
    auto load = claim_transcription_model_load(changed);
    EXPECT_TRUE(load.has_value());
  }
  auto output = transcribe_audio(tone(0.5F), whisper_settings(models.second));
  ASSERT_TRUE(output.has_value()) << output.error().message;
  EXPECT_EQ(output->source, "native-whisper:" + models.second.string());

  // Unloaded idle: the next start loads again.
  ASSERT_TRUE(unload_idle_transcription_models(std::chrono::steady_clock::now() + kModelIdleLimit));
  EXPECT_TRUE(claim_transcription_model_load(whisper_settings(models.second)).has_value());
  reset_transcription_caches_for_tests();
}
#endif

}  // namespace
}  // namespace torvel::transcription
