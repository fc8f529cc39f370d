#pragma once

// The one model the helper keeps loaded between requests.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <llama.h>

#include "core/result.h"
#include "generate.h"

namespace torvel::llama_helper {

struct ModelDeleter {
  void operator()(llama_model* model) const { llama_model_free(model); }
};
using ModelHandle = std::unique_ptr<llama_model, ModelDeleter>;

// Holds the llama.cpp backend for its lifetime (initialised before, released after it) and at
// most one model with the context kept for it. `loaded_path` is present exactly when `model` is
// set. The context is declared after the model so that it is freed first.
struct HelperModelState {
  std::optional<std::string> loaded_path;
  ModelHandle model;
  ReusableContext context;
};

// Whether two paths name the same file by their components, without asking the file system:
// "/" separates, empty and "." names are skipped (a leading "." of a relative path stays), ".."
// is an ordinary name, names compare byte for byte.
bool same_path(std::string_view a, std::string_view b);

// Every layer is asked for on the GPU: all 32 bits set is what is requested, the largest value the
// signed field holds is what is passed.
inline constexpr std::uint32_t kRequestedGpuLayers = 4294967295U;
inline constexpr std::int32_t kGpuLayersParameter = 2147483647;

// Loads the model at `path` with the helper's parameters. "null result from llama cpp" when
// llama.cpp refuses it; a path holding a NUL is refused before llama.cpp sees it.
Result<ModelHandle> load_model(std::string_view path);

// Makes `state` hold the model that `path` names: nothing happens when that model is loaded
// already; otherwise the new model is loaded first and only then replaces the old one. A failed
// load leaves `state` as it was.
Result<void> ensure_model_loaded(HelperModelState& state, std::string_view path);

// Frees the context, then the model (assigning a new state would free them the other way round).
void unload_model(HelperModelState& state);

// "nul byte found in provided data at position: 5" when `text` holds a NUL.
std::optional<std::string> nul_byte_error(std::string_view text);

}  // namespace torvel::llama_helper
