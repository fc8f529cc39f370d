#pragma once

// Records that only travel as the answer of one command: the cloud model lists, the accelerator
// choices with the GPU devices, and the models an Ollama server lists.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace torvel::ipc {

// One cloud model the product's web service offers.
struct ElvarModelChoice {
  std::string id;
  std::string label;
  std::string description;
  std::string model;

  bool operator==(const ElvarModelChoice&) const = default;
};

struct ElvarModelsResponse {
  std::vector<ElvarModelChoice> transcription;
  std::vector<ElvarModelChoice> cleanup;

  bool operator==(const ElvarModelsResponse&) const = default;
};

struct GpuDeviceOption {
  std::int32_t id = 0;
  std::string name;
  std::uint64_t total_vram_mb = 0;

  bool operator==(const GpuDeviceOption&) const = default;
};

struct AvailableAccelerators {
  std::vector<std::string> whisper;
  std::vector<std::string> ort;
  std::vector<GpuDeviceOption> gpu_devices;

  bool operator==(const AvailableAccelerators&) const = default;
};

struct OllamaModelDetails {
  std::optional<std::string> format;
  std::optional<std::string> family;
  std::vector<std::string> families;
  std::optional<std::string> parameter_size;
  std::optional<std::string> quantization_level;

  bool operator==(const OllamaModelDetails&) const = default;
};

struct OllamaModelInfo {
  std::string name;
  std::string model;
  std::string modified_at;
  std::int64_t size = 0;
  std::string digest;
  OllamaModelDetails details;

  bool operator==(const OllamaModelInfo&) const = default;
};

std::string elvar_models_response_json(const ElvarModelsResponse& response);
std::string available_accelerators_json(const AvailableAccelerators& accelerators);
std::string ollama_models_json(const std::vector<OllamaModelInfo>& models);

}  // namespace torvel::ipc

namespace torvel::json {

template <>
struct Table<ipc::ElvarModelChoice> {
  using T = ipc::ElvarModelChoice;
  static constexpr auto table =
      record<T>("struct ElvarModelChoice", required("id", &T::id), required("label", &T::label),
                required("description", &T::description), required("model", &T::model));
};

template <>
struct Table<ipc::ElvarModelsResponse> {
  using T = ipc::ElvarModelsResponse;
  static constexpr auto table =
      record<T>("struct ElvarModelsResponse", defaulted("transcription", &T::transcription),
                defaulted("cleanup", &T::cleanup));
};

template <>
struct Table<ipc::GpuDeviceOption> {
  using T = ipc::GpuDeviceOption;
  static constexpr auto table =
      record<T>("struct GpuDeviceOption", required("id", &T::id), required("name", &T::name),
                required("totalVramMb", &T::total_vram_mb));
};

template <>
struct Table<ipc::AvailableAccelerators> {
  using T = ipc::AvailableAccelerators;
  static constexpr auto table =
      record<T>("struct AvailableAccelerators", required("whisper", &T::whisper),
                required("ort", &T::ort), required("gpuDevices", &T::gpu_devices));
};

template <>
struct Table<ipc::OllamaModelDetails> {
  using T = ipc::OllamaModelDetails;
  static constexpr auto table = record<T>(
      "struct OllamaModelDetails", defaulted("format", &T::format), defaulted("family", &T::family),
      defaulted("families", &T::families), defaulted("parameterSize", &T::parameter_size),
      defaulted("quantizationLevel", &T::quantization_level));
};

template <>
struct Table<ipc::OllamaModelInfo> {
  using T = ipc::OllamaModelInfo;
  static constexpr auto table = record<T>(
      "struct OllamaModelInfo", defaulted("name", &T::name), defaulted("model", &T::model),
      defaulted("modifiedAt", &T::modified_at), defaulted("size", &T::size),
      defaulted("digest", &T::digest), defaulted("details", &T::details));
};

}  // namespace torvel::json
