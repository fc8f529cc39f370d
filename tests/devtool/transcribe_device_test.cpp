// `torvel_devtool transcribe` names the device the whisper model ran on: the Vulkan device
// (Mesa's lavapipe, named for ggml) under "gpu", the CPU under "cpu".

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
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

TEST(DevtoolTranscribe, NamesTheDeviceItRanOn) {
  testing::TempDataFolder folder;
  const auto model = folder.file("tiny-whisper.bin");
  ASSERT_TRUE(testing::write_tiny_whisper(model).has_value());
  std::vector<float> samples(16000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.3F * std::sin(static_cast<float>(i) * 0.17F);
  const auto wav = folder.file("tone.wav");
  std::ofstream(wav, std::ios::binary) << transcription::encode_wav_16k_mono(samples);

  struct Case {
    const char* accelerator;
    const char* device_prefix;
  } cases[] = {{"gpu", "GPU 0: llvmpipe"}, {"cpu", "CPU"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    const std::string settings = std::string(R"({"transcriptionEngine": "whisper", )") +
                                 R"("defaultModelPath": ")" + model.string() +
                                 R"(", "whisperAccelerator": ")" + c.accelerator + R"("})";
    ASSERT_EQ(devtool(folder.path(), "", "settings-save", settings).exit_code, 0);
    const Answer answer = devtool(folder.path(), "GGML_VK_VISIBLE_DEVICES=0",
                                  "transcribe --wav '" + wav.string() + "'");
    ASSERT_EQ(answer.exit_code, 0) << answer.out;
    auto value = json::parse(answer.out);
    ASSERT_TRUE(value && value->find("device")) << answer.out;
    EXPECT_EQ(value->find("device")->as_string().rfind(c.device_prefix, 0), 0u) << answer.out;
  }
}

}  // namespace
}  // namespace torvel
