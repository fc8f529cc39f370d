// One whisper model on one device: load time, the first transcription after load, then the
// following ones. Built twice from this file: on the static CPU-only ggml
// (whisper_devices_static) and on the prebuilt ggml whose CPU variant and Vulkan backend load at
// run time (whisper_devices). compare.sh runs both on the same model and audio.
//
//   whisper_devices[_static] MODEL SECONDS RUNS THREADS cpu|gpu [warm]
// "warm" runs the program's load-time pass over a second of silence first, counted in load_ms.
//   whisper_devices --make-model base|tiny PATH   (random weights: whisper "base" dimensions, or
//                                                  the tests' tiny model)

#include <whisper.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "transcription/whisper_decoding.h"

#if defined(TORVEL_BENCH_BACKENDS)
#include "tiny_whisper.h"
#include "transcription/ggml_backends.h"
#endif

namespace {

void silence(ggml_log_level, const char*, void*) {}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

std::vector<float> tone(int seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds) * WHISPER_SAMPLE_RATE);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.2F * std::sin(static_cast<float>(i) * 0.05F) *
                 (0.6F + 0.4F * std::sin(static_cast<float>(i) * 0.0003F));
  }
  return samples;
}

// The decoding options of the program's whisper engine, without the temperature fallback.
whisper_full_params decoding(int threads) {
  whisper_full_params params = torvel::transcription::whisper_decoding_params("en", threads);
  // No fallback to sampling at higher temperatures: on random weights it would decode different
  // tokens in every run; so each run does the same work on every build and device.
  params.temperature_inc = 0.0F;
  return params;
}

}  // namespace

int main(int argc, char** argv) {
  whisper_log_set(silence, nullptr);
#if defined(TORVEL_BENCH_BACKENDS)
  if (argc == 4 && std::string(argv[1]) == "--make-model") {
    torvel::testing::TinyWhisperSpec spec;
    if (std::string(argv[2]) == "base") {
      spec = {.n_state = 512, .n_head = 8, .n_audio_layer = 6, .n_text_layer = 6, .seed = 7};
    }
    return torvel::testing::write_tiny_whisper(argv[3], spec) ? 0 : 1;
  }
#endif
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: %s MODEL SECONDS RUNS THREADS cpu|gpu [warm]\n", argv[0]);
    return 2;
  }
  const std::string model = argv[1];
  const int seconds = std::atoi(argv[2]);
  const int runs = std::atoi(argv[3]);
  const int threads = std::atoi(argv[4]);
  const bool gpu = std::string(argv[5]) == "gpu";

  std::string build = "static-cpu";
  std::string device = "CPU";
#if defined(TORVEL_BENCH_BACKENDS)
  using namespace torvel::transcription;
  const auto load = ensure_ggml_backends(gpu ? GgmlBackendUse::WithGpu : GgmlBackendUse::CpuOnly);
  build = "runtime-backends";
  device = gpu && !load.summary.gpus.empty() ? load.summary.gpus.front()
                                             : "CPU " + load.summary.cpu_library;
#endif
  const auto load_start = std::chrono::steady_clock::now();
  whisper_context_params context_params = whisper_context_default_params();
  context_params.use_gpu = gpu;
  context_params.gpu_device = 0;
  context_params.flash_attn = true;
  whisper_context* context = whisper_init_from_file_with_params(model.c_str(), context_params);
  if (context == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", model.c_str());
    return 1;
  }
  const whisper_full_params params = decoding(threads);
  const bool warm = argc == 7 && std::string(argv[6]) == "warm";
  if (warm) {
    const std::vector<float> silence(WHISPER_SAMPLE_RATE, 0.0F);
    (void)whisper_full(context, params, silence.data(), static_cast<int>(silence.size()));
  }
  const double load_ms = milliseconds_since(load_start);
  const auto samples = tone(seconds);
  std::string times;
  double first_ms = 0;
  double rest_ms = 0;
  for (int run = 0; run <= runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (whisper_full(context, params, samples.data(), static_cast<int>(samples.size())) != 0) {
      std::fprintf(stderr, "whisper_full failed\n");
      return 1;
    }
    const double ms = milliseconds_since(start);
    if (run == 0) {
      first_ms = ms;
    } else {
      rest_ms += ms;
      times += (times.empty() ? "" : ",") + std::to_string(static_cast<long>(ms));
    }
  }
  whisper_free(context);
  std::printf(
      "{\"build\":\"%s\",\"device\":\"%s\",\"warm\":%s,\"threads\":%d,\"audio_s\":%d,\"load_ms\":%."
      "0f,"
      "\"first_ms\":%.0f,\"mean_ms\":%.0f,\"runs_ms\":[%s]}\n",
      build.c_str(), device.c_str(), warm ? "true" : "false", threads, seconds, load_ms, first_ms,
      runs > 0 ? rest_ms / runs : 0.0, times.c_str());
  return 0;
}
