// The whisper engine through the dispatch: device choice, load errors, and (with the generated
// tiny model) real decoding of a tone and of espeak-ng speech.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/own_processors.h"
#include "fixtures/temp_data_folder.h"
#include "transcription/transcribe.h"
#include "transcription/whisper_engine.h"

#ifdef TORVEL_HAVE_TINY_WHISPER
#include <thread>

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

// A dictation's start loads the model while its transcription may already ask for it: whichever
// comes first loads, the other finds it cached, and the model is read once.
TEST(WhisperEngine, AStartLoadAndATranscriptionShareOneLoad) {
  reset_transcription_caches_for_tests();
  TempDataFolder folder;
  const auto model = folder.file("models/tiny-whisper.bin");
  std::filesystem::create_directories(model.parent_path());
  ASSERT_TRUE(testing::write_tiny_whisper(model).has_value());
  const auto log = folder.file("logs/torvel.log");
  ASSERT_TRUE(install_log_file(log).has_value());
  const auto settings = whisper_settings(model);
  EXPECT_FALSE(mark_transcription_model_in_use(settings));
  Result<ModelLoad> loaded = fail("not run");
  std::thread start([&] { loaded = load_transcription_model(settings); });
  auto output = transcribe_audio(tone(0.5F), settings);
  start.join();
  uninstall_log_sink();
  ASSERT_TRUE(output.has_value()) << output.error().message;
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(count_of(folder.read("logs/torvel.log"), "loading whisper model"), 1u);
  EXPECT_EQ(load_transcription_model(settings), ModelLoad::AlreadyLoaded);
  reset_transcription_caches_for_tests();
}

// What a start finds in the cache: the model the settings name now, not one loaded for earlier
// settings, and nothing once the idle unload freed it; a counted use puts the unload off.
TEST(WhisperEngine, AStartFindsOnlyTheConfiguredModelAndItsUsePutsTheUnloadOff) {
  reset_transcription_caches_for_tests();
  TempDataFolder folder;
  const auto first = folder.file("models/first.bin");
  const auto second = folder.file("models/second.bin");
  std::filesystem::create_directories(first.parent_path());
  ASSERT_TRUE(testing::write_tiny_whisper(first).has_value());
  ASSERT_TRUE(testing::write_tiny_whisper(second, {.seed = 2}).has_value());
  auto cloud = whisper_settings(first);
  cloud.settings.transcription_engine = "elvar";
  EXPECT_EQ(load_transcription_model(cloud), ModelLoad::NotLocal);
  EXPECT_FALSE(mark_transcription_model_in_use(cloud));

  ASSERT_EQ(load_transcription_model(whisper_settings(first)), ModelLoad::Loaded);
  // The user picked another model while the first one loaded: a start does not take the first.
  EXPECT_FALSE(mark_transcription_model_in_use(whisper_settings(second)));
  auto cpu_elsewhere = whisper_settings(first);
  cpu_elsewhere.settings.whisper_accelerator = "gpu";
  EXPECT_FALSE(mark_transcription_model_in_use(cpu_elsewhere));
  auto output = transcribe_audio(tone(0.5F), whisper_settings(second));
  ASSERT_TRUE(output.has_value()) << output.error().message;
  EXPECT_EQ(output->source, "native-whisper:" + second.string());

  // A start just before the unload was due counts a use: the unload waits five minutes more.
  const auto used = cached_model_info().whisper_last_use;
  ASSERT_TRUE(used.has_value());
  EXPECT_TRUE(mark_transcription_model_in_use(whisper_settings(second)));
  const auto marked = cached_model_info().whisper_last_use;
  ASSERT_TRUE(marked.has_value());
  EXPECT_GT(*marked, *used);
  EXPECT_FALSE(unload_idle_transcription_models(*used + kModelIdleLimit));
  EXPECT_TRUE(unload_idle_transcription_models(*marked + kModelIdleLimit));
  // Unloaded idle: the next start finds nothing and loads again.
  EXPECT_FALSE(mark_transcription_model_in_use(whisper_settings(second)));
  EXPECT_EQ(load_transcription_model(whisper_settings(second)), ModelLoad::Loaded);
  reset_transcription_caches_for_tests();
}
#endif

}  // namespace
}  // namespace torvel::transcription
