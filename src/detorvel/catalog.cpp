/*
 * Builds a fixed list of local model entries and answers questions about it: which entry an id
 * names, where its file lies under a data root, and what state that file is in. Nothing is cached
 * here, so each lookup makes a new list and the caller owns the entry it gets.
 * lookup_local_llm_model does the matching; find_local_llm_model turns a miss into the first
 * entry, while require_local_llm_model turns it into an error. build_llm_model_snapshot joins the
 * fixed data of an entry with checks on the file.
 */
#include "detorvel/catalog.h"

#include "core/text.h"

#include <fmt/format.h>

#include "detorvel/verification.h"
#include "transcription/model_catalog.h"
#include "transcription/model_paths.h"

namespace torvel::detorvel {
namespace {

// Takes the file name after the last backslash, so "llm\a.gguf" gives "a.gguf". Without a
// backslash, rfind returns npos and adding 1 wraps to 0, which keeps the whole string. The stored
// file must therefore have the same name as the one in the repository.
std::string download_url(std::string_view account, std::string_view repository,
                         std::string_view relative_path) {
  const std::string_view file = relative_path.substr(relative_path.rfind('\\') + 1);
  return fmt::format("{}/{}/{}/resolve/main/{}?download=true", kModelHubBaseUrl, account,
                     repository, file);
}

}  // namespace

std::vector<LlmCatalogEntry> local_llm_catalog() {
  std::vector<LlmCatalogEntry> entries;
  entries.push_back({
      .id = "gemma-3-4b-it-q4-k-m",
      .label = "Gemma 3 4B IT Q4_K_M",
      .description = "Preferred local De-Torvel model. Google Gemma 3 4B IT quantized to GGUF "
                     "Q4_K_M for local llama.cpp cleanup.",
      .quantization = "Q4_K_M",
      .relative_path = "llm\\google_gemma-3-4b-it-Q4_K_M.gguf",
      .size_label = "~2.5 GB",
      .sha256 = "4996030242583a40aa151ff93f49ed787ac8c25e4120c3ae4588b2e2a7d1ae94",
      .download_url = "",
      .expected_size_bytes = 2489758112ULL,
  });
  entries.push_back({
      .id = "llama-3.2-3b-instruct-q4-k-m",
      .label = "Llama 3.2 3B Instruct Q4_K_M",
      .description = "Alternative local De-Torvel model. bartowski GGUF Llama 3.2 3B Instruct "
                     "quantized with llama.cpp tooling for laptop-friendly cleanup.",
      .quantization = "Q4_K_M",
      .relative_path = "llm\\Llama-3.2-3B-Instruct-Q4_K_M.gguf",
      .size_label = "~2 GB",
      .sha256 = "6c1a2b41161032677be168d354123594c0e6e67d2b9227c84f296ad037c728ff",
      .download_url = "",
      .expected_size_bytes = 2019377696ULL,
  });
  entries.push_back({
      .id = "qwen3-4b-instruct-2507-q4-k-m",
      .label = "Qwen3 4B Instruct 2507 Q4_K_M",
      .description = "Alternative local De-Torvel model. unsloth GGUF Qwen3 4B Instruct (2507) "
                     "quantized to Q4_K_M for local llama.cpp cleanup.",
      .quantization = "Q4_K_M",
      .relative_path = "llm\\Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
      .size_label = "~2.5 GB",
      .sha256 = "3605803b982cb64aead44f6c1b2ae36e3acdb41d8e46c8a94c6533bc4c67e597",
      .download_url = "",
      .expected_size_bytes = 2497281120ULL,
  });
  // These indexes follow the push order above, so moving or inserting an entry means changing them
  // too. The URLs are filled in afterwards because each is derived from the relative_path its
  // entry already holds.
  entries[0].download_url =
      download_url("bartowski", "google_gemma-3-4b-it-GGUF", entries[0].relative_path);
  entries[1].download_url =
      download_url("bartowski", "Llama-3.2-3B-Instruct-GGUF", entries[1].relative_path);
  entries[2].download_url =
      download_url("unsloth", "Qwen3-4B-Instruct-2507-GGUF", entries[2].relative_path);
#ifdef TORVEL_LLM_CATALOG_OVERRIDE
  // Runs last, so the hook sees entries whose download URLs are already set and can replace those
  // as well.
  apply_llm_catalog_override(entries);
#endif
  return entries;
}

std::optional<LlmCatalogEntry> lookup_local_llm_model(std::string_view id) {
  // The returned list lives until the loop ends, and it belongs to this call alone, so moving a
  // matching entry out of it affects no other caller.
  for (auto& entry : local_llm_catalog()) {
    if (equals_ignore_ascii_case(entry.id, id)) return std::move(entry);
  }
  return std::nullopt;
}

LlmCatalogEntry find_local_llm_model(std::string_view id) {
  if (auto entry = lookup_local_llm_model(id)) return std::move(*entry);
  // An unknown id gives the first entry without any sign of the miss. front() needs a non-empty
  // list.
  return local_llm_catalog().front();
}

Result<LlmCatalogEntry> require_local_llm_model(std::string_view id) {
  if (auto entry = lookup_local_llm_model(id)) return std::move(*entry);
  // Collects the ids in catalog order for the message. The separator is added only once `ids` has
  // content, so the text has no leading comma.
  std::string ids;
  for (const auto& entry : local_llm_catalog()) {
    if (!ids.empty()) ids += ", ";
    ids += entry.id;
  }
  return fail(fmt::format("Unknown local De-Torvel model '{}'. Choose one of: {}.", id, ids),
              ErrorKind::InvalidInput);
}

std::filesystem::path local_model_path(const std::filesystem::path& data_root,
                                       const LlmCatalogEntry& entry) {
  return transcription::resolve_path_under(data_root, entry.relative_path);
}

LlmModelSnapshot build_llm_model_snapshot(const std::filesystem::path& data_root,
                                          const LlmCatalogEntry& entry) {
  const std::filesystem::path path = local_model_path(data_root, entry);
  // The verification below is asked for only when this is true, so a snapshot never shows a model
  // as verified but not installed.
  const bool installed = transcription::is_usable_model_file(path);
  return LlmModelSnapshot{
      .id = entry.id,
      .label = entry.label,
      .description = entry.description,
      .quantization = entry.quantization,
      .relative_path = entry.relative_path,
      .absolute_path = path.string(),
      .size_label = entry.size_label,
      .expected_size_bytes = static_cast<std::int64_t>(entry.expected_size_bytes),
      .installed = installed,
      .verified = installed && is_model_verified(path, entry),
      .sha256 = entry.sha256,
  };
}

}  // namespace torvel::detorvel
