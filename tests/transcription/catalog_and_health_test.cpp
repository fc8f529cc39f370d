// Model paths, the catalog's install state and the health check on real folders.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/temp_data_folder.h"
#include "transcription/health_check.h"
#include "transcription/model_catalog.h"
#include "transcription/model_paths.h"

namespace torvel::transcription {
namespace {

using testing::TempDataFolder;

// Git LFS leaves a small text like this in place of a file whose content was not fetched. It must
// stay shorter than 1024 bytes, because the tests pad it to that size by subtracting its length.
const std::string kLfsPointer =
    "version https://git-lfs.github.com/spec/v1\noid sha256:"
    "4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\nsize 12345\n";

// Filler that is neither empty nor pointer text, so a file made of it counts as installed.
std::string big(std::size_t size) {
  return std::string(size, 'm');
}

// Writes only the named files, so a test can leave the model folder incomplete on purpose.
void write_parakeet(const TempDataFolder& folder, const std::vector<std::string>& files) {
  for (const auto& file : files) {
    folder.write("models/parakeet-tdt-0.6b-v3-int8/" + file, big(2048));
  }
}

TEST(ModelPaths, ResolveUnderTheDataRoot) {
  const std::filesystem::path base = "/data";
  EXPECT_EQ(resolve_path_under(base, "models\\x.bin"), std::filesystem::path("/data/models/x.bin"));
  EXPECT_EQ(resolve_path_under(base, "/m/x.bin"), std::filesystem::path("/m/x.bin"));
  EXPECT_EQ(resolve_path_under(base, "\\m\\x.bin"), std::filesystem::path("/m/x.bin"));
  // On Linux a drive letter does not make a path absolute, so a plain join would give
  // /data/D:/m/x.bin. The path has to be recognised as rooted and kept apart from the base.
  EXPECT_EQ(resolve_path_under(base, "D:\\m\\x.bin"), std::filesystem::path("D:/m/x.bin"));
  // A blank setting falls back to the engine's default, with the engine name compared regardless
  // of case and an unknown engine treated like whisper. A path that is not blank is returned
  // untouched, outer spaces included.
  EXPECT_EQ(configured_model_path(" ", "Parakeet"), kParakeetRelativePath);
  EXPECT_EQ(configured_model_path("", "elvar"), kWhisperDefaultRelativePath);
  EXPECT_EQ(configured_model_path(" own.bin ", "whisper"), " own.bin ");
}

TEST(ModelCatalog, PresetsInOrder) {
  const auto presets = model_presets();
  // Stops the test here if the count is wrong, since the lines below index into the list.
  ASSERT_EQ(presets.size(), 4U);
  EXPECT_EQ(presets[0].id, "parakeet-tdt-0.6b-v3-int8");
  EXPECT_EQ(presets[0].assets.size(), 4U);
  EXPECT_EQ(presets[0].assets[3].relative_path, "models\\parakeet-tdt-0.6b-v3-int8\\vocab.txt");
  EXPECT_TRUE(presets[0].assets[0].download_url.ends_with(
      "/parakeet-tdt-0.6b-v3-onnx/resolve/main/encoder-model.int8.onnx?download=true"));
  EXPECT_EQ(presets[2].relative_path, "models\\ggml-base.en.bin");
  // The result points into the list passed in, so that list must outlive it. The id is matched
  // regardless of case.
  EXPECT_EQ(find_model_preset(presets, "BASE-EN"), &presets[2]);
  EXPECT_TRUE(
      vad_asset().download_url.ends_with("/silero-vad/resolve/main/onnx/model.onnx?download=true"));
}

// A hub of one's own may be configured; plain http is taken only for this machine.
TEST(ModelCatalog, HubAddressFromTheEnvironment) {
  const std::string public_hub = "https://huggingface.co";
  struct Case {
    std::optional<std::string> configured;
    std::string base;
  };
  // Outer blanks and the closing slash are removed. The host must match as a whole:
  // "127.0.0.1.mirror.example" merely begins like a local address and falls back to the public
  // hub, as do other schemes and an address without a host.
  const std::vector<Case> cases = {
      {std::nullopt, public_hub},
      {"https://mirror.example/hub/", "https://mirror.example/hub"},
      {" http://127.0.0.1:8123 ", "http://127.0.0.1:8123"},
      {"http://localhost/models", "http://localhost/models"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://mirror.example", public_hub},
      {"http://127.0.0.1.mirror.example", public_hub},
      {"http://localhost.mirror.example:80", public_hub},
      {"ftp://127.0.0.1", public_hub},
      {"https://", public_hub},
      {"", public_hub},
  };
  for (const Case& c : cases) {
    // The environment belongs to the whole process, so each row sets or clears the variable
    // itself, or the value of the row before would carry over.
    if (c.configured) {
      ::setenv("TORVEL_MODEL_HUB_URL", c.configured->c_str(), 1);
    } else {
      ::unsetenv("TORVEL_MODEL_HUB_URL");
    }
    // The variable changes between rows, so the address has to be read again on each call; a value
    // remembered from the first row would fail here.
    EXPECT_EQ(model_hub_base_url(), c.base) << c.configured.value_or("(unset)");
    EXPECT_EQ(hub_download_url("owner/repo", "f.bin"),
              c.base + "/owner/repo/resolve/main/f.bin?download=true");
  }
  ::unsetenv("TORVEL_MODEL_HUB_URL");
}

TEST(ModelCatalog, UsableModelFiles) {
  TempDataFolder folder;
  std::string not_utf8(500, 'a');
  // This byte cannot occur in UTF-8, so the file is small but cannot be pointer text.
  not_utf8[10] = '\xff';
  struct Case {
    std::string name;
    std::string content;
    bool usable;
  };
  // Being small does not make a file unusable, as the ten-byte one shows. Pointer text is refused
  // only while the file is small: padded to 1024 bytes, the same text passes.
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"pointer", kLfsPointer, false},
      {"padded-pointer", kLfsPointer + std::string(1024 - kLfsPointer.size(), ' '), true},
      {"not-utf8", not_utf8, true},
      {"small", "tiny model", true},
  };
  for (const auto& c : cases) {
    folder.write(c.name, c.content);
    EXPECT_EQ(is_usable_model_file(folder.file(c.name)), c.usable) << c.name;
  }
  EXPECT_FALSE(is_usable_model_file(folder.file("missing")));
}

TEST(ModelCatalog, InstalledAndActive) {
  TempDataFolder folder;
  // All four files of the preset are needed for it to count as installed.
  write_parakeet(folder, {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx",
                          "nemo128.onnx", "vocab.txt"});
  folder.write("models/ggml-base.en.bin", big(1024));
  folder.write("models/ggml-tiny.en.bin", "");
  folder.write("models/ggml-small.en.bin", kLfsPointer);

  settings::AppSettings settings;
  settings.transcription_engine = "parakeet";
  // Blank on purpose: the engine's default path then decides which preset is active.
  settings.default_model_path = " ";
  auto snapshot = build_models_snapshot(folder.path(), settings);
  ASSERT_EQ(snapshot.presets.size(), 4U);
  EXPECT_TRUE(snapshot.presets[0].installed);
  EXPECT_TRUE(snapshot.presets[0].active);
  EXPECT_FALSE(snapshot.presets[1].installed);  // empty file
  EXPECT_TRUE(snapshot.presets[2].installed);
  EXPECT_FALSE(snapshot.presets[2].active);
  EXPECT_FALSE(snapshot.presets[3].installed);  // Git LFS pointer

  // Active exactly when the health check finds the configured file: paths are case-sensitive
  // here, "\" and "/" resolve alike, and the engine name ignores case.
  struct Active {
    std::string engine;
    std::string path;
    bool base_active;
  };
  const Active cases[] = {
      {"whisper", "MODELS\\GGML-BASE.EN.BIN", false},
      {"whisper", "models\\GGML-base.en.bin", false},
      {"whisper", "models\\ggml-base.en.bin", true},
      {"whisper", "models/ggml-base.en.bin", true},
      {"WHISPER", "models/ggml-base.en.bin", true},
  };
  // The health check reports a missing voice detection model for whisper too. Without this file
  // its list would not be empty in any row, and the comparison with the active flag would fail.
  folder.write("models/silero_vad.onnx", big(1024));
  for (const auto& c : cases) {
    settings.transcription_engine = c.engine;
    settings.default_model_path = c.path;
    snapshot = build_models_snapshot(folder.path(), settings);
    // Still installed, but another engine is selected, so it is not active.
    EXPECT_FALSE(snapshot.presets[0].active) << c.path;
    EXPECT_EQ(snapshot.presets[2].active, c.base_active) << c.path;
    // Ties the two together: a preset shown as active while the health check cannot find its file,
    // or the reverse, fails here.
    EXPECT_EQ(run_health_check(folder.path(), c.path, c.engine).empty(), c.base_active) << c.path;
  }

  // One missing file is enough to make the preset neither installed nor active, although the
  // settings still select it.
  std::filesystem::remove(folder.file("models/parakeet-tdt-0.6b-v3-int8/vocab.txt"));
  settings.transcription_engine = "parakeet";
  settings.default_model_path = "";
  snapshot = build_models_snapshot(folder.path(), settings);
  EXPECT_FALSE(snapshot.presets[0].installed);
  EXPECT_FALSE(snapshot.presets[0].active);
  const std::string json = models_snapshot_json(snapshot);
  EXPECT_NE(json.find(R"("install":{"state":"idle","presetId":null)"), std::string::npos);
  // In a raw string both backslashes are literal, so this looks for the JSON escape of a single
  // backslash.
  EXPECT_NE(json.find(R"("relativePath":"models\\parakeet-tdt-0.6b-v3-int8")"), std::string::npos);
}

// The folder is built up step by step and each check relies on what the steps before it left
// there, so the order cannot be changed freely.
TEST(HealthCheck, FindingsPerEngine) {
  TempDataFolder folder;
  const auto root = folder.path();
  const std::string models = (root / "models").string();
  const std::string parakeet = (root / "models/parakeet-tdt-0.6b-v3-int8").string();
  const std::string vad = (root / "models/silero_vad.onnx").string();

  // Without the models folder this is the only finding; the files inside it are not listed as
  // well.
  EXPECT_EQ(run_health_check(root, "", "parakeet"),
            (std::vector<std::string>{"Models directory not found: " + models}));
  // A plain file by that name counts as a missing folder. It has to be removed again before the
  // real folder can be created.
  folder.write("models", "a file");
  EXPECT_EQ(run_health_check(root, "", "parakeet"),
            (std::vector<std::string>{"Models directory not found: " + models}));
  std::filesystem::remove(folder.file("models"));
  std::filesystem::create_directories(folder.file("models"));
  EXPECT_EQ(run_health_check(root, " ", "parakeet"),
            (std::vector<std::string>{"Missing required model directory: " + parakeet,
                                      "Missing required model file: " + vad}));
  // An unknown engine has no model of its own to check, so only the voice detection file is
  // reported.
  EXPECT_EQ(run_health_check(root, "", "elvar"),
            (std::vector<std::string>{"Missing required model file: " + vad}));

  folder.write("models/silero_vad.onnx", kLfsPointer);
  EXPECT_EQ(run_health_check(root, "", "elvar"),
            (std::vector<std::string>{"Model file appears to be a Git LFS pointer: " + vad}));
  folder.write("models/silero_vad.onnx", kLfsPointer + std::string(1024 - kLfsPointer.size(), ' '));
  EXPECT_TRUE(run_health_check(root, "", "elvar").empty());

  // The encoder is accepted under its shorter name here, so the vocabulary is the only thing still
  // missing.
  write_parakeet(folder, {"encoder.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx"});
  EXPECT_EQ(run_health_check(root, "", "parakeet"),
            (std::vector<std::string>{"Missing Parakeet vocabulary in " + parakeet}));
  folder.write("models/parakeet-tdt-0.6b-v3-int8/vocab.txt", "");
  EXPECT_EQ(run_health_check(root, "", "parakeet"),
            (std::vector<std::string>{"Model file is empty: " + parakeet + "/vocab.txt"}));
  folder.write("models/parakeet-tdt-0.6b-v3-int8/vocab.txt", "<blk> 0\n");
  EXPECT_TRUE(run_health_check(root, "", "parakeet").empty());

  // whisper: the configured file, or a folder where a file should be.
  EXPECT_EQ(
      run_health_check(root, "", "whisper"),
      (std::vector<std::string>{"Missing required model file: " + models + "/ggml-base.en.bin"}));
  // The path exists but is a folder, which is reported as an empty file rather than a missing one.
  EXPECT_EQ(run_health_check(root, "models", "whisper"),
            (std::vector<std::string>{"Model file is empty: " + models}));
}

TEST(HealthCheck, ResultAndCudaWarning) {
  TempDataFolder folder;
  const auto app = folder.file("app");
  const auto libs = folder.file("libs");
  std::filesystem::create_directories(libs);
  CudaProbeEnvironment environment;
  // Search folders are given explicitly, so the result does not depend on the graphics driver or
  // toolkit of the machine running the test.
  environment.library_folders = {libs};
  environment.toolkit_root = folder.file("toolkits");

  settings::AppSettings settings;
  settings.transcription_engine = "whisper";
  settings.default_model_path = "";
  auto result = build_health_check_result(app.string(), folder.path(), settings, environment);
  EXPECT_EQ(result.scope, "nativeHybrid");
  EXPECT_EQ(result.base_directory, app.string());
  EXPECT_EQ(result.resolved_model_path, (folder.path() / "models/ggml-base.en.bin").string());
  EXPECT_TRUE(result.warnings.empty());  // no CUDA backend beside the program

  // The backend alone brings no warning, because no driver library has been found yet.
  folder.write("app/runtimes/cuda/linux-x64/libggml-cuda-whisper.so", "so");
  EXPECT_TRUE(build_health_check_result(app.string(), folder.path(), settings, environment)
                  .warnings.empty());
  // With backend and driver both present but the CUDA libraries absent, the warning appears.
  folder.write("libs/libcuda.so.1", "driver");
  result = build_health_check_result(app.string(), folder.path(), settings, environment);
  ASSERT_EQ(result.warnings.size(), 1U);
  EXPECT_TRUE(result.warnings[0].starts_with(
      "NVIDIA GPU detected, but required CUDA libraries were not found."));

  // cuBLAS in the toolkit named by a versioned CUDA_PATH, cuBLASLt beside the program, the
  // runtime on the library path: no warning.
  folder.write("cuda12/lib64/libcublas.so.12", "x");
  // The variable name is given in lower case and with a version at its end, and still has to be
  // recognised.
  environment.variables = {{"cuda_path_v12_4", folder.file("cuda12").string()}};
  folder.write("app/libcublasLt.so.12", "x");
  folder.write("libs/libcudart.so.12", "x");
  EXPECT_TRUE(build_health_check_result(app.string(), folder.path(), settings, environment)
                  .warnings.empty());

  // Parakeet never warns.
  std::filesystem::remove(folder.file("libs/libcudart.so.12"));
  // With the runtime library gone again whisper lacks a library it needs, so the empty list below
  // comes from the change of engine.
  settings.transcription_engine = "parakeet";
  EXPECT_TRUE(build_health_check_result(app.string(), folder.path(), settings, environment)
                  .warnings.empty());
  // This is still the whisper result that holds the warning, since the checks after it used
  // temporary results.
  const std::string json = health_check_result_json(result);
  EXPECT_TRUE(json.starts_with(R"({"scope":"nativeHybrid","baseDirectory":")"));
}

TEST(HealthCheck, ToolkitFoldersNewestFirst) {
  TempDataFolder folder;
  CudaProbeEnvironment environment;
  environment.toolkit_root = folder.path();
  folder.write("cuda-11.8/lib64/libcudart.so.11.0", "x");
  // Left empty on purpose, so that the newer toolkit has a folder to search but no library in it.
  std::filesystem::create_directories(folder.file("cuda-12.4/lib64"));
  const std::vector<std::string_view> runtime = {"libcudart.so.11.0"};
  // 12.4 is tried first and has a lib64 folder, so 11.8's library is not seen.
  EXPECT_FALSE(detect_cuda_toolkit(runtime, environment));
  std::filesystem::remove_all(folder.file("cuda-12.4"));
  // With the newer toolkit gone the search reaches 11.8, which shows that its library could be
  // found all along.
  EXPECT_TRUE(detect_cuda_toolkit(runtime, environment));
}

}  // namespace
}  // namespace torvel::transcription
