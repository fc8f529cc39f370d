#pragma once

// The blocking parts of the settings page's provider checks: the connection tests of Ollama and
// Azure OpenAI with the settings being edited, the provider test with the saved settings, and the
// two model lists.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "settings/app_settings.h"

namespace torvel::detorvel {

inline constexpr std::string_view kConnectionTestSample =
    "message alex at 1pm sorry actually 2pm no I mean Friday at 2";

// "Ollama connection succeeded. Model '{model}' responded: {output}".
Result<std::string> run_ollama_connection_test(settings::AiPostProcessingSettings settings);

// "Azure OpenAI connection succeeded. Deployment '{deployment}' responded: {output}".
// `saved_endpoint`: the endpoint in settings.json; the stored key goes only there.
Result<std::string> run_azure_connection_test(settings::AiPostProcessingSettings settings,
                                              const std::optional<std::string>& saved_endpoint);

// One pass with the saved settings on a typed text (application type "other", no fallback).
Result<std::string> run_provider_test(std::string_view input,
                                      const settings::AiPostProcessingSettings& saved);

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

Result<std::vector<OllamaModelInfo>> deserialize_ollama_tags_response(std::string_view body);
// The list as the front end receives it: every key present, absent texts as null.
std::string ollama_models_json(const std::vector<OllamaModelInfo>& models);

// The models installed on the configured Ollama server, in the server's order.
Result<std::vector<OllamaModelInfo>> fetch_ollama_models(
    settings::AiPostProcessingSettings settings);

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

Result<ElvarModelsResponse> deserialize_elvar_models_response(std::string_view body);
std::string elvar_models_json(const ElvarModelsResponse& models);

// The cloud models the product's web service offers (12-second time-out).
Result<ElvarModelsResponse> fetch_elvar_models();

}  // namespace torvel::detorvel
