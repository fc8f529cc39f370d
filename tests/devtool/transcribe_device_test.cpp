// `torvel_devtool transcribe` names the device the whisper model ran on: the Vulkan device
// (Mesa's lavapipe, named for ggml) under "gpu", the CPU under "cpu"; under "cpu" no GPU driver is
// ever opened.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/value.h"
#include "fixtures/temp_data_folder.h"
#include "tiny_whisper.h"
#include "transcription/wav_encoding.h"

namespace torvel {
namespace {

struct Answer {
  int exit_code = -1;
  std::string out;
};

Answer devtool(const std::filesystem::path& data, const std::string& environment,
               const std::string& arguments, const std::string& input = "") {
  const auto in = data / "stdin";
  std::ofstream(in) << input;
  const std::string command = "env -u GGML_VK_VISIBLE_DEVICES -u VK_ICD_FILENAMES " + environment +
                              " APPDATA='" + data.string() +
                              "' XDG_CONFIG_HOME= DISPLAY= "
                              "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/torvel-bus "
                              "timeout 600 " +
                              TORVEL_DEVTOOL_PATH + " " + arguments + " < '" + in.string() + "'";
  Answer answer;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return answer;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    answer.out.append(buffer, n);
  const int status = ::pclose(pipe);
  answer.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return answer;
}

extern "C" char** environ;

// The files the devtool has mapped when it stands at its first write to standard output (which
// for `transcribe` comes after the model has loaded and run): its output pipe is full before it
// starts, so the write waits until the maps are read. Empty when it ended before writing.
struct HeldRun {
  std::vector<std::string> mapped;
  std::string out;
  int exit_code = -1;
};

HeldRun devtool_held_at_output(const std::filesystem::path& data,
                               const std::vector<std::string>& arguments) {
  HeldRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  const int flags = ::fcntl(fds[1], F_GETFL);
  ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
  std::size_t filled = 0;
  for (char block[512] = {}; ::write(fds[1], block, sizeof block) > 0;)
    filled += sizeof block;
  for (char byte = 0; ::write(fds[1], &byte, 1) == 1;)
    ++filled;
  ::fcntl(fds[1], F_SETFL, flags);

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!text.starts_with("GGML_VK_VISIBLE_DEVICES=") && !text.starts_with("VK_ICD_FILENAMES=") &&
        !text.starts_with("APPDATA=") && !text.starts_with("DISPLAY=") &&
        !text.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !text.starts_with("XDG_CONFIG_HOME="))
      environment.emplace_back(text);
  }
  environment.emplace_back("GGML_VK_VISIBLE_DEVICES=0");
  environment.push_back("APPDATA=" + data.string());
  environment.emplace_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/torvel-bus");
  std::vector<std::string> argv_text = {TORVEL_DEVTOOL_PATH};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : argv_text)
    argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& text : environment)
    envp.push_back(text.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return run;
  }
  // Its state says when it waits in write(1, ...); it may also end without writing.
  const std::string proc = "/proc/" + std::to_string(pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  for (;;) {
    std::string call;
    std::getline(std::ifstream(proc + "/syscall"), call);
    if (call.starts_with("1 0x1 ")) {
      std::ifstream maps(proc + "/maps");
      for (std::string line; std::getline(maps, line);) {
        if (const auto slash = line.find('/'); slash != std::string::npos)
          run.mapped.push_back(line.substr(slash));
      }
      break;
    }
    if (call.empty() || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string all;
  char buffer[4096];
  for (ssize_t n = 0; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    all.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  run.out = all.size() > filled ? all.substr(filled) : std::string();
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class DevtoolTranscribe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::write_tiny_whisper(model).has_value());
    std::vector<float> samples(16000);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = 0.3F * std::sin(static_cast<float>(i) * 0.17F);
    std::ofstream(wav, std::ios::binary) << transcription::encode_wav_16k_mono(samples);
  }

  void choose(const char* accelerator) {
    const std::string settings = std::string(R"({"transcriptionEngine": "whisper", )") +
                                 R"("defaultModelPath": ")" + model.string() +
                                 R"(", "whisperAccelerator": ")" + accelerator + R"("})";
    ASSERT_EQ(devtool(folder.path(), "", "settings-save", settings).exit_code, 0);
  }

  testing::TempDataFolder folder;
  const std::filesystem::path model = folder.file("tiny-whisper.bin");
  const std::filesystem::path wav = folder.file("tone.wav");
};

// Each choice runs where it says, and the CPU opens no GPU driver: the process that transcribed
// on it has neither ggml's Vulkan backend nor the Vulkan loader mapped, though a Vulkan device is
// there (the GPU choice maps both).
TEST_F(DevtoolTranscribe, RunsOnTheDeviceChosenAndOpensNoGpuDriverForTheCpu) {
  struct Case {
    const char* accelerator;
    const char* device_prefix;
    bool vulkan;
  } cases[] = {{"gpu", "GPU 0: llvmpipe", true}, {"cpu", "CPU", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    choose(c.accelerator);
    ASSERT_FALSE(HasFatalFailure());
    const HeldRun run =
        devtool_held_at_output(folder.path(), {"transcribe", "--wav", wav.string()});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    auto value = json::parse(run.out);
    ASSERT_TRUE(value && value->find("device")) << run.out;
    EXPECT_EQ(value->find("device")->as_string().rfind(c.device_prefix, 0), 0u) << run.out;
    ASSERT_FALSE(run.mapped.empty()) << "the devtool ended before it wrote its answer";
    const bool mapped = std::ranges::any_of(run.mapped, [](const std::string& file) {
      const std::string name = std::filesystem::path(file).filename().string();
      return name.starts_with("libggml-vulkan") || name.starts_with("libvulkan");
    });
    EXPECT_EQ(mapped, c.vulkan) << ::testing::PrintToString(run.mapped);
  }
}

}  // namespace
}  // namespace torvel
