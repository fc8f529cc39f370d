// whisper on the Vulkan device and every way of having none. Each case runs a fresh probe
// process (ggml loads its backends once per process) under `timeout`, so a hang fails the case.
// Mesa's CPU Vulkan driver (lavapipe) stands in for a GPU: ggml lists it only when
// GGML_VK_VISIBLE_DEVICES names it.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json/value.h"
#include "fixtures/temp_data_folder.h"
#include "tiny_whisper.h"

namespace torvel::testing {
namespace {

struct ProbeRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::string log;
};

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

class GpuDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = folder_.file("tiny-whisper.bin");
    ASSERT_TRUE(write_tiny_whisper(model_).has_value());
  }

  // Runs `program arguments` with only `environment` set of the Vulkan variables.
  ProbeRun run(const std::string& environment, const std::string& arguments,
               const std::string& wrapper = "") {
    const auto log = folder_.file("probe-" + std::to_string(++runs_) + ".log");
    const auto err = folder_.file("stderr-" + std::to_string(runs_));
    const std::string command = wrapper + "env -u GGML_VK_VISIBLE_DEVICES -u VK_ICD_FILENAMES " +
                                "-u VK_DRIVER_FILES " + environment + " timeout 600 " +
                                TORVEL_WHISPER_DEVICE_PROBE + " " + arguments + " '" +
                                log.string() + "' 2> '" + err.string() + "'";
    ProbeRun result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      result.out.append(buffer, n);
    const int status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = read_all(err);
    result.log = read_all(log);
    return result;
  }

  ProbeRun transcribe(const std::string& environment, const std::string& accelerator,
                      const std::string& wrapper = "") {
    return run(environment, "'" + model_.string() + "' " + accelerator, wrapper);
  }

  // A manifest naming a driver whose instance creation fails.
  std::string failing_driver_manifest() {
    const auto manifest = folder_.file("failing_icd.json");
    std::ofstream(manifest) << R"({"file_format_version": "1.0.0", "ICD": {"library_path": ")"
                            << TORVEL_FAILING_ICD << R"(", "api_version": "1.3.0"}})";
    return manifest.string();
  }

  TempDataFolder folder_;
  std::filesystem::path model_;
  int runs_ = 0;
};

std::string device_of(const ProbeRun& run) {
  auto value = json::parse(run.out);
  if (!value || value->find("device") == nullptr) return "<no answer: " + run.out + ">";
  return value->find("device")->as_string();
}

TEST_F(GpuDevice, TheVulkanDeviceIsListedWithNameAndMemory) {
  const ProbeRun listed = run("GGML_VK_VISIBLE_DEVICES=0", "--devices");
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  auto devices = json::parse(listed.out);
  ASSERT_TRUE(devices && devices->is_array()) << listed.out;
  ASSERT_EQ(devices->as_array().size(), 1u) << listed.out;
  const auto& device = devices->as_array()[0];
  EXPECT_EQ(device.find("id")->as_i64(), 0);
  EXPECT_NE(device.find("name")->as_string().find("llvmpipe"), std::string::npos) << listed.out;
  EXPECT_GT(device.find("totalMiB")->as_i64(), 0);
  EXPECT_EQ(count_of(listed.log, "compute devices gpu=\"Vulkan0 llvmpipe"), 1u) << listed.log;
}

TEST_F(GpuDevice, TheAcceleratorChoosesTheDevice) {
  struct Case {
    const char* accelerator;
    bool on_gpu;
  } cases[] = {{"gpu", true}, {"auto", true}, {"cpu", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    const ProbeRun result = transcribe("GGML_VK_VISIBLE_DEVICES=0", c.accelerator);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    if (c.on_gpu) {
      EXPECT_EQ(device_of(result).rfind("GPU 0: llvmpipe", 0), 0u) << result.out;
      EXPECT_EQ(count_of(result.log, "Auto-selected GPU device 0 'llvmpipe"), 1u) << result.log;
      // The pipelines are compiled at load, by one pass over silence.
      EXPECT_EQ(count_of(result.log, "whisper gpu warm-up device=GPU 0: llvmpipe"), 1u)
          << result.log;
      EXPECT_EQ(count_of(result.log, "ok=true"), 1u) << result.log;
    } else {
      EXPECT_EQ(device_of(result), "CPU");
      // The CPU accelerator never loads the Vulkan backend: the one line names no GPU side.
      EXPECT_EQ(count_of(result.log, "compute devices cpu="), 1u) << result.log;
      EXPECT_EQ(count_of(result.log, "gpu="), 0u) << result.log;
      EXPECT_EQ(count_of(result.log, "warm-up"), 0u) << result.log;
    }
  }
}

TEST_F(GpuDevice, WithoutAUsableGpuTheCpuTranscribesQuietly) {
  const std::string failing = failing_driver_manifest();
  struct Case {
    const char* what;
    std::string environment;
  } cases[] = {
      {"no GPU device (lavapipe not named)", ""},
      {"no driver at all", "VK_ICD_FILENAMES=/nonexistent/torvel-icd.json"},
      {"no driver, lavapipe named",
       "VK_ICD_FILENAMES=/nonexistent/torvel-icd.json "
       "GGML_VK_VISIBLE_DEVICES=0"},
      {"a driver that fails", "VK_ICD_FILENAMES=" + failing + " GGML_VK_VISIBLE_DEVICES=0"},
  };
  for (const auto& c : cases) {
    for (const char* accelerator : {"gpu", "auto"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + accelerator);
      const ProbeRun result = transcribe(c.environment, accelerator);
      ASSERT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(device_of(result), "CPU");
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(count_of(result.log, "compute devices gpu=none"), 1u) << result.log;
      EXPECT_EQ(count_of(result.log, "running_on=cpu"), 1u) << result.log;
      EXPECT_EQ(count_of(result.log, "[ERROR]"), 0u) << result.log;
      EXPECT_EQ(count_of(result.log, "warm-up"), 0u) << result.log;
    }
  }
}

TEST_F(GpuDevice, AMissingVulkanLoaderLeavesTheCpu) {
  // A private mount namespace hides the loader library behind an empty file.
  const std::string loader = "/usr/lib/x86_64-linux-gnu/libvulkan.so.1";
  if (!std::filesystem::exists(loader) ||
      std::system("unshare --mount --map-root-user true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  const ProbeRun result =
      transcribe("GGML_VK_VISIBLE_DEVICES=0", "gpu",
                 "unshare --mount --map-root-user sh -c 'mount --bind /dev/null " + loader +
                     " && exec \"$0\" \"$@\"' ");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(device_of(result), "CPU");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(count_of(result.log, "compute devices gpu=none"), 1u) << result.log;
}

}  // namespace
}  // namespace torvel::testing
