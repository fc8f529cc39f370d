#pragma once

// whisper models through whisper.cpp: the GPU device list of ggml, the device choice, loading a
// model with one decoding state, and decoding 16 kHz mono samples.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transcription/accelerators.h"
#include "transcription/ggml_backends.h"
#include "transcription/speech_engine_error.h"

struct whisper_context;
struct whisper_state;

namespace torvel::transcription {

std::string_view gpu_kind_name(GpuKind kind);

// Loads ggml's backends this process has not loaded yet: the CPU's, and with `with_gpu` the GPU's
// too. Logs one line each time something new was loaded.
void use_ggml_backends(bool with_gpu);

// Whether this build carries ggml's GPU backend (Vulkan) for the whisper engine.
bool whisper_gpu_built_in();

// GPUs of ggml's backend registry, in registry order (empty without a usable GPU). Loads the GPU
// backends first.
std::vector<WhisperGpuDevice> list_whisper_gpu_devices();

// How the context is created for an accelerator and a requested device (-1 = choose).
struct WhisperDeviceChoice {
  bool use_gpu = false;
  std::int32_t gpu_device = 0;
};
WhisperDeviceChoice choose_whisper_device(WhisperAccelerator accelerator, std::int32_t requested,
                                          const std::vector<WhisperGpuDevice>& devices);

// The device a model runs on, as the user reads it: "CPU", or "GPU <index>: <name>".
std::string whisper_device_label(const WhisperDeviceChoice& choice,
                                 const std::vector<WhisperGpuDevice>& devices);

// A loaded model: the context (shared), its one decoding state, and the device it runs on.
struct WhisperModel {
  std::shared_ptr<whisper_context> context;
  std::shared_ptr<whisper_state> state;
  std::string device;
};

// Runs one pass over a second of silence so that a GPU's pipelines are compiled before the first
// transcription; logs how long it took. Called by the load for a model on a GPU.
void warm_up_on_gpu(const WhisperModel& model);

// Loads under `whisper_accelerator_preference` and `whisper_gpu_device_preference`.
SpeechResult<WhisperModel> load_whisper_model(const std::filesystem::path& path);

// Thread count of the decoding: the process's compute rule (core/cpu_budget.h), at most four.
int whisper_thread_count();

// Decodes with the fixed options (beam search of 3, the language given, "auto" detects).
SpeechResult<std::string> transcribe_with_whisper(const WhisperModel& model,
                                                  std::span<const float> samples,
                                                  std::string_view language);

// The library's message for a whisper_full result code.
std::string whisper_full_error_text(int code);

}  // namespace torvel::transcription
