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
#include "transcription/speech_engine_error.h"

struct whisper_context;
struct whisper_state;

namespace torvel::transcription {

enum class GpuKind { Dedicated, Integrated };

struct WhisperGpuDevice {
  std::int32_t index = 0;
  std::string name;
  std::uint64_t total_memory = 0;
  std::uint64_t free_memory = 0;
  GpuKind kind = GpuKind::Dedicated;
};

std::string_view gpu_kind_name(GpuKind kind);

// GPUs of ggml's backend registry, in registry order (empty on a CPU-only build).
std::vector<WhisperGpuDevice> list_whisper_gpu_devices();
// Dedicated beats integrated, more memory beats less, of equals the later one; nothing when empty.
const WhisperGpuDevice* select_whisper_gpu_device(const std::vector<WhisperGpuDevice>& devices);

// How the context is created for an accelerator and a requested device (-1 = choose).
struct WhisperDeviceChoice {
  bool use_gpu = false;
  std::int32_t gpu_device = 0;
};
WhisperDeviceChoice choose_whisper_device(WhisperAccelerator accelerator, std::int32_t requested,
                                          const std::vector<WhisperGpuDevice>& devices);

// A loaded model: the context (shared) and its one decoding state.
struct WhisperModel {
  std::shared_ptr<whisper_context> context;
  std::shared_ptr<whisper_state> state;
};

// Loads under `whisper_accelerator_preference` and `whisper_gpu_device_preference`.
SpeechResult<WhisperModel> load_whisper_model(const std::filesystem::path& path);

// Thread count of the decoding (whisper.cpp's default: min(4, hardware threads)).
int whisper_thread_count();

// Decodes with the fixed options (beam search of 3, the language given, "auto" detects).
SpeechResult<std::string> transcribe_with_whisper(const WhisperModel& model,
                                                  std::span<const float> samples,
                                                  std::string_view language);

// The library's message for a whisper_full result code.
std::string whisper_full_error_text(int code);

}  // namespace torvel::transcription
