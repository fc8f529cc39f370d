/*
 * Loads models through llama.cpp and keeps one of them in the caller's state. A requested path is
 * first compared with the loaded one by its components, and only a different path leads to a load.
 * The state changes once that load has succeeded, and a context is released before the model it
 * belongs to.
 */
#include "model_state.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "log_switch.h"
#include "offload_devices.h"

namespace torvel::llama_helper {
namespace {

// The names are views into the path they were split from, so that text must outlive them. The
// rooted flag keeps "/a" apart from "a", whose names are equal.
struct PathComponents {
  bool rooted = false;
  std::vector<std::string_view> names;
  bool operator==(const PathComponents&) const = default;
};

// "./a//b/." gives ".", "a", "b", while "/./a" gives only "a" and is rooted.
PathComponents components(std::string_view path) {
  PathComponents out;
  out.rooted = path.starts_with('/');
  bool first = true;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view name = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (name.empty()) continue;
    // "." says nothing, except as the start of a relative path ("./a" is not "a").
    if (name != "." || (first && !out.rooted)) out.names.push_back(name);
    first = false;
  }
  return out;
}

void log_line(const std::string& line) {
  if (llama_logs_enabled()) std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) {
  return a == b || components(a) == components(b);
}

std::optional<std::string> nul_byte_error(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  return fmt::format("nul byte found in provided data at position: {}", nul);
}

Result<ModelHandle> load_model(std::string_view path) {
  // c_str() below would end at an embedded NUL, and a shorter path than the one asked for would be
  // opened.
  if (auto nul = nul_byte_error(path)) return fail(fmt::format("null byte in string {}", *nul));
  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = kGpuLayersParameter;
  // Every layer goes to the device the speech model uses, not to every GPU there is.
  std::vector<ggml_backend_dev_t> devices = offload_devices(device_setting());
  // Only a pointer into the vector is passed, so the vector must live until the load call returns.
  // Its last entry is the null that ends the list.
  params.devices = devices.data();
  const std::string terminated(path);
  ModelHandle model(llama_model_load_from_file(terminated.c_str(), params));
  if (!model) return fail("null result from llama cpp");
  return model;
}

// The path is cleared as well, so the next ensure_model_loaded loads again even for the same path.
void unload_model(HelperModelState& state) {
  state.context = {};
  state.model.reset();
  state.loaded_path.reset();
}

Result<void> ensure_model_loaded(HelperModelState& state, std::string_view path) {
  if (state.loaded_path && state.model && same_path(*state.loaded_path, path)) return {};
  const auto started = std::chrono::steady_clock::now();
  log_line(fmt::format("loading model path={} n_gpu_layers={}", path, kRequestedGpuLayers));
  // The old model is still held during this call, so a switch needs room for both.
  auto model = load_model(path);
  if (!model) return fail(model.error());
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  log_line(
      fmt::format("loaded model path={} elapsed_ms={}", path, std::max<long long>(elapsed, 0)));
  // The old model goes only now, after the new one has loaded; its context goes before it.
  state.context = {};
  state.model = std::move(*model);
  state.loaded_path = std::string(path);
  return {};
}

}  // namespace torvel::llama_helper
