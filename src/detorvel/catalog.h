#pragma once

// The three local GGUF models the local clean-up can run, and the per-model state the front end
// shows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace torvel::detorvel {

inline constexpr std::string_view kModelHubBaseUrl = "https://huggingface.co";

struct LlmCatalogEntry {
  std::string id;
  std::string label;
  std::string description;
  std::string quantization;
  std::string relative_path;  // under the data root, "\" separated
  std::string size_label;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::string download_url;
  std::uint64_t expected_size_bytes = 0;
};

struct LlmModelSnapshot {
  std::string id;
  std::string label;
  std::string description;
  std::string quantization;
  std::string relative_path;
  std::string absolute_path;
  std::string size_label;
  std::int64_t expected_size_bytes = 0;
  bool installed = false;
  bool verified = false;
  std::string sha256;
};

// A fresh list of the three entries; the first is the default.
std::vector<LlmCatalogEntry> local_llm_catalog();

#ifdef TORVEL_LLM_CATALOG_OVERRIDE
// Defined only by a test-only build of a program: adjusts the fresh entries before they are
// returned, so a generated model can stand in for a real one. Normal builds have no such hook.
void apply_llm_catalog_override(std::vector<LlmCatalogEntry>& entries);
#endif

// The entry whose id equals `id` ignoring ASCII case (not trimmed); the first entry otherwise.
// For showing a model; running one goes through require_local_llm_model.
LlmCatalogEntry find_local_llm_model(std::string_view id);

// The entry for `id` as find_local_llm_model matches it, or nothing.
std::optional<LlmCatalogEntry> lookup_local_llm_model(std::string_view id);

// The entry for `id`, or the error "Unknown local De-Torvel model '{id}'. Choose one of: ...".
Result<LlmCatalogEntry> require_local_llm_model(std::string_view id);

// The model file of an entry under the data root.
std::filesystem::path local_model_path(const std::filesystem::path& data_root,
                                       const LlmCatalogEntry& entry);

LlmModelSnapshot build_llm_model_snapshot(const std::filesystem::path& data_root,
                                          const LlmCatalogEntry& entry);

}  // namespace torvel::detorvel
