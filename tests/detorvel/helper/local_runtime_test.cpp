// The local provider with the real detorvel_llama and generated models: warm-up, generation,
// reuse, replacement on a model switch, the time-out that kills a helper, and idle unload.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "detorvel/catalog.h"
#include "detorvel/cleanup_pass.h"
#include "detorvel/runtime.h"
#include "detorvel/verification.h"
#include "fixtures/temp_data_folder.h"
#include "settings/app_settings.h"
#include "tiny_llama.h"

namespace torvel::detorvel {
namespace {

using testing::TinyLlamaSpec;

TinyLlamaSpec saying(std::vector<std::string> words) {
  TinyLlamaSpec spec = testing::tiny_llama_saying(std::move(words));
  spec.n_layer = 1;
  return spec;
}

bool process_alive(pid_t pid) {
  return pid > 0 && ::kill(pid, 0) == 0;
}

std::optional<pid_t> helper_pid() {
  auto engine = runtime_engine().lock();
  if (!engine || !(*engine)->helper) return std::nullopt;
  return (*engine)->helper->process.pid();
}

class LocalRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TORVEL_DETORVEL_LLAMA_HELPER", DETORVEL_LLAMA_PROGRAM, 1);
    ::unsetenv("TORVEL_DETORVEL_SUBPROCESS_TIMEOUT_MS");
    set_idle_unload_interval(std::chrono::minutes(10));
    ASSERT_TRUE(unload_detorvel_runtime());
    install(0, saying({"▁Hello", "▁world"}));
    install(1, saying({"▁Good", "▁morning"}));
    settings.enabled = true;
    settings.provider = "local";
    settings.local_model_id = local_llm_catalog()[0].id;
    // The helper builds a context per request and is slow on a loaded machine.
    settings.timeout_ms = 120000;
  }
  void TearDown() override {
    (void)unload_detorvel_runtime();
    set_idle_unload_interval(std::chrono::minutes(10));
    ::unsetenv("TORVEL_DETORVEL_SUBPROCESS_TIMEOUT_MS");
  }

  // Writes the model file of a catalogue entry and marks it verified, as a passed check would.
  void install(std::size_t index, const TinyLlamaSpec& spec) {
    const LlmCatalogEntry entry = local_llm_catalog()[index];
    const auto path = local_model_path(folder.path() / "Torvel", entry);
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(testing::write_tiny_llama(path, spec));
    record_model_verification(path, entry, true);
  }

  Result<CleanupResult> clean(const std::string& text) {
    // A short system prompt: the generated models spell most text byte by byte.
    return run_detorvel("other", text, settings, CleanupPrompt{"Fix the text.", text},
                        CleanupFeature::Detorvel);
  }

  testing::TempDataFolder folder;
  settings::AiPostProcessingSettings settings;
};

TEST_F(LocalRuntime, WarmsUpGeneratesAndReusesOneHelper) {
  auto first = clean("hello world");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->text, "Hello world");
  ASSERT_EQ(first->llm_calls.size(), 1u);
  EXPECT_EQ(first->llm_calls[0].provider, "local");
  EXPECT_EQ(first->llm_calls[0].model, local_llm_catalog()[0].id);
  EXPECT_EQ(first->llm_calls[0].raw_output, " Hello world");
  const auto pid = helper_pid();
  ASSERT_TRUE(pid);

  auto second = clean("hello world");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(helper_pid(), pid);
  const auto status = runtime_snapshot();
  EXPECT_EQ(status.state, "ready");
  EXPECT_EQ(status.runtime, "local-helper");
  EXPECT_EQ(status.message, "Local De-Torvel generation completed.");
  EXPECT_TRUE(status.last_used_at);
  EXPECT_TRUE(status.idle_unload_at);

  ASSERT_TRUE(prepare_detorvel_runtime(settings));
  EXPECT_EQ(helper_pid(), pid);
  EXPECT_EQ(runtime_snapshot().message,
            "Gemma 3 4B IT Q4_K_M is warm with local llama.cpp helper.");
}

TEST_F(LocalRuntime, ModelSwitchReplacesTheHelper) {
  ASSERT_TRUE(prepare_detorvel_runtime(settings));
  const auto old_pid = helper_pid();
  ASSERT_TRUE(old_pid);
  const auto snapshot = runtime_snapshot();
  EXPECT_EQ(snapshot.message, "Loaded Gemma 3 4B IT Q4_K_M with local llama.cpp helper.");
  EXPECT_FALSE(snapshot.last_used_at);

  settings.local_model_id = local_llm_catalog()[1].id;
  auto result = clean("good morning");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->text, "Good morning");
  const auto new_pid = helper_pid();
  ASSERT_TRUE(new_pid);
  EXPECT_NE(new_pid, old_pid);
  EXPECT_FALSE(process_alive(*old_pid));
}

// The files a process has mapped.
std::vector<std::filesystem::path> mapped_files(pid_t pid) {
  std::vector<std::filesystem::path> files;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (const auto slash = line.find('/'); slash != std::string::npos)
      files.emplace_back(line.substr(slash));
  }
  return files;
}

const std::filesystem::path* mapped_library(const std::vector<std::filesystem::path>& files,
                                            std::string_view prefix) {
  for (const auto& file : files) {
    if (file.filename().string().starts_with(prefix)) return &file;
  }
  return nullptr;
}

bool maps_vulkan(const std::vector<std::filesystem::path>& files) {
  return mapped_library(files, "libggml-vulkan") != nullptr ||
         mapped_library(files, "libvulkan") != nullptr;
}

// The helper runs where the settings say the speech model runs: with the CPU chosen (here by a
// Parakeet user, under Whisper) it opens no GPU driver at all; a change of the choice starts it
// again on the new device, and "auto" reaches for the GPU backend when the build has one.
TEST_F(LocalRuntime, RunsOnTheDeviceChosenInTheSettings) {
  folder.write("Torvel/settings.json",
               R"({"TranscriptionEngine": "parakeet", "WhisperAccelerator": "cpu"})");
  ASSERT_TRUE(prepare_detorvel_runtime(settings));
  const auto on_cpu = helper_pid();
  ASSERT_TRUE(on_cpu);
  const auto cpu_files = mapped_files(*on_cpu);
  ASSERT_TRUE(mapped_library(cpu_files, "libggml")) << "no ggml library in the helper's maps";
  EXPECT_FALSE(maps_vulkan(cpu_files)) << ::testing::PrintToString(cpu_files);
  ASSERT_TRUE(prepare_detorvel_runtime(settings));
  EXPECT_EQ(helper_pid(), on_cpu);

  folder.write("Torvel/settings.json",
               R"({"TranscriptionEngine": "parakeet", "WhisperAccelerator": "auto"})");
  auto cleaned = clean("hello world");
  ASSERT_TRUE(cleaned) << cleaned.error().message;
  const auto on_auto = helper_pid();
  ASSERT_TRUE(on_auto);
  EXPECT_NE(on_auto, on_cpu);
  EXPECT_FALSE(process_alive(*on_cpu));
  // The GPU backend lives beside ggml's own library, when this build has one.
  const auto auto_files = mapped_files(*on_auto);
  const auto* ggml = mapped_library(auto_files, "libggml-base");
  ASSERT_TRUE(ggml) << ::testing::PrintToString(auto_files);
  if (std::filesystem::exists(ggml->parent_path() / "libggml-vulkan.so")) {
    EXPECT_TRUE(maps_vulkan(auto_files)) << ::testing::PrintToString(auto_files);
  }
}

TEST_F(LocalRuntime, TimeOutKillsTheHelperAndEmptiesTheSlot) {
  TinyLlamaSpec endless = saying({"▁the", "▁quick", "▁brown", "▁fox", "▁the"});
  endless.context_length = 200000;
  install(2, endless);
  settings.local_model_id = local_llm_catalog()[2].id;
  settings.max_tokens = 190000;
  ASSERT_TRUE(prepare_detorvel_runtime(settings));
  const auto pid = helper_pid();
  ASSERT_TRUE(pid);

  ::setenv("TORVEL_DETORVEL_SUBPROCESS_TIMEOUT_MS", "1000", 1);
  // A prompt long enough that no machine reads it within the second the helper is given: the
  // answer itself is capped at a few dozen tokens, which a fast machine writes well within it.
  std::string long_text;
  for (int i = 0; i < 40000; ++i)
    long_text += "the quick brown fox jumps ";
  auto result = clean(long_text);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Local llama.cpp helper timed out waiting for a response.");
  EXPECT_FALSE(helper_pid());
  EXPECT_FALSE(process_alive(*pid));
  const auto status = runtime_snapshot();
  EXPECT_EQ(status.state, "failed");
  EXPECT_EQ(status.message, "Local llama.cpp helper timed out waiting for a response.");
  EXPECT_EQ(last_runtime_error(), "Local llama.cpp helper timed out waiting for a response.");

  ::unsetenv("TORVEL_DETORVEL_SUBPROCESS_TIMEOUT_MS");
  settings.local_model_id = local_llm_catalog()[0].id;
  ASSERT_TRUE(clean("hello world"));
  ASSERT_TRUE(helper_pid());
  EXPECT_NE(helper_pid(), pid);
}

// The benchmark's cases go through this call: a helper that died is dropped by the failing
// request, so the next case starts a fresh one instead of failing against the dead one.
TEST_F(LocalRuntime, AFailedHelperIsReplacedOnTheNextGeneration) {
  const CleanupPrompt prompt{"Fix the text.", "hello world"};
  ASSERT_TRUE(prepare_detorvel_runtime(settings));
  const auto pid = helper_pid();
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);

  auto failed = generate_with_local_runtime(prompt, settings);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(helper_pid());
  auto answered = generate_with_local_runtime(prompt, settings);
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(*answered, " Hello world");
  ASSERT_TRUE(helper_pid());
  EXPECT_NE(helper_pid(), pid);
}

TEST_F(LocalRuntime, IdleUnloadFollowsTheHelpersOwnLastUse) {
  set_idle_unload_interval(std::chrono::milliseconds(3000));
  ASSERT_TRUE(prepare_detorvel_runtime(settings));
  const auto pid = helper_pid();
  ASSERT_TRUE(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_TRUE(clean("hello world"));  // a use postpones the unload
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(helper_pid(), pid);

  // Another provider's status does not keep the helper alive, and keeps its own status.
  {
    auto status = runtime_status().lock();
    ASSERT_TRUE(status);
    (*status)->state = "ready";
    (*status)->runtime = "azure-openai";
    (*status)->model_id = "gpt-4.1-mini";
    (*status)->message = "Azure OpenAI De-Torvel generation completed.";
    (*status)->last_used_ms.reset();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (helper_pid() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(helper_pid());
  EXPECT_FALSE(process_alive(*pid));
  EXPECT_EQ(runtime_snapshot().runtime, "azure-openai");
}

TEST_F(LocalRuntime, IdleUnloadResetsTheLocalStatus) {
  set_idle_unload_interval(std::chrono::milliseconds(300));
  ASSERT_TRUE(prepare_detorvel_runtime(settings));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (runtime_snapshot().state != "unloaded" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto status = runtime_snapshot();
  EXPECT_EQ(status.state, "unloaded");
  EXPECT_EQ(status.message, "Local runtime unloaded after inactivity.");
  EXPECT_FALSE(status.model_id);
  EXPECT_FALSE(helper_pid());
}

TEST_F(LocalRuntime, WarmupRunsOnceAndShowsWarming) {
  int refreshes = 0;
  std::mutex mutex;
  auto refresh = [&] {
    std::lock_guard lock(mutex);
    ++refreshes;
  };
  start_runtime_warmup(settings, refresh);
  EXPECT_EQ(runtime_snapshot().state, "warming");
  start_runtime_warmup(settings, refresh);  // only refreshes
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (warmup_in_flight() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(runtime_snapshot().state, "ready");
  std::lock_guard lock(mutex);
  EXPECT_EQ(refreshes, 3);
}

TEST_F(LocalRuntime, ModelFileProblems) {
  settings.local_model_id = "mistral-7b";
  auto unknown = clean("hello world");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message.starts_with("Unknown local De-Torvel model 'mistral-7b'."));
  EXPECT_FALSE(helper_pid());
  EXPECT_EQ(runtime_snapshot().state, "failed");

  settings.local_model_id = local_llm_catalog()[2].id;
  auto missing = prepare_detorvel_runtime(settings);
  ASSERT_FALSE(missing);
  const auto path = local_model_path(folder.path() / "Torvel", local_llm_catalog()[2]);
  EXPECT_EQ(missing.error().message, "De-Torvel model is not installed: " + path.string());
  EXPECT_EQ(runtime_snapshot().state, "failed");
  EXPECT_FALSE(runtime_snapshot().model_id);

  // A present file without a record is hashed; its digest is not the approved one.
  ASSERT_TRUE(testing::write_tiny_llama(path, saying({"▁Hello"})));
  folder.write("Torvel/llm/Qwen3-4B-Instruct-2507-Q4_K_M.verified.json", "{}");
  auto unverified = prepare_detorvel_runtime(settings);
  ASSERT_FALSE(unverified);
  EXPECT_EQ(unverified.error().message,
            "De-Torvel model exists but is not verified. Configure the approved SHA256 before "
            "loading Qwen3 4B Instruct 2507 Q4_K_M.");
  EXPECT_FALSE(std::filesystem::exists(verification_record_path(path)));
  EXPECT_EQ(last_runtime_error(), unverified.error().message);
}

}  // namespace
}  // namespace torvel::detorvel
