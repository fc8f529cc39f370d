/*
 * Loads ggml's compute backends into the process's registry on demand and describes the devices
 * that result. ensure_ggml_backends runs a CPU step once and a GPU step at the first call that
 * asks for it, both under the mutex of one shared state, then rebuilds the descriptions from the
 * registry. registered_gpu_devices reads that registry without loading, so where backends come
 * from separate libraries a WithGpu call has to come first. The selection and the log line are
 * plain functions of their arguments.
 */
#include "transcription/ggml_backends.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <ggml-backend.h>
#include <ggml.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "core/text.h"

namespace torvel::transcription {
namespace {

// The folder of the library that holds ggml's backend registry: the backends sit beside it.
std::filesystem::path registry_library_folder() {
  Dl_info info{};
  // dladdr names the library that contains the given address and returns 0 when it finds none. The
  // empty path returned then makes ensure_ggml_backends skip loading altogether.
  if (dladdr(reinterpret_cast<void*>(&ggml_backend_load), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  std::error_code error;
  // Symlinks are resolved so that the folder is the one of the real file; if that fails, the path
  // as the dynamic linker reported it still serves.
  auto path = std::filesystem::canonical(info.dli_fname, error);
  if (error) path = info.dli_fname;
  return path.parent_path();
}

// Keeps ggml's lines while a backend loads (the Vulkan backend says there why it registered no
// device); nothing reaches the terminal.
void keep_load_note(ggml_log_level level, const char* text, void* user) {
  // Continuation pieces are dropped along with debug output, so of a message logged in pieces just
  // the first is kept.
  if (text == nullptr || level == GGML_LOG_LEVEL_DEBUG || level == GGML_LOG_LEVEL_CONT) return;
  auto* note = static_cast<std::string*>(user);
  const std::string line(trim(text));
  if (line.empty() || line.starts_with("load_backend: loaded")) return;
  if (!note->empty()) *note += ' ';
  *note += line;
}

// Loads one backend library with ggml's messages kept in `note`.
ggml_backend_reg_t load_quietly(const std::filesystem::path& file, std::string& note) {
  // The log callback is global to ggml and `note` belongs to the caller: the previous pair must be
  // put back before returning, or later messages would be written through a pointer to a dead
  // string.
  ggml_log_callback previous = nullptr;
  void* previous_user = nullptr;
  ggml_log_get(&previous, &previous_user);
  ggml_log_set(keep_load_note, &note);
  ggml_backend_reg_t reg = ggml_backend_load(file.c_str());
  ggml_log_set(previous, previous_user);
  return reg;
}

// The CPU variant that scores highest on this processor; libggml-cpu.so when none scores.
std::filesystem::path best_cpu_library(const std::filesystem::path& folder) {
  std::filesystem::path best;
  // Starting at 0 with a strict comparison means a variant scoring 0 is not chosen, and of equal
  // scores the first stays: 0, 5, 5 picks the second file.
  int best_score = 0;
  std::error_code error;
  std::vector<std::filesystem::path> candidates;
  // A folder that cannot be opened gives an empty loop, which leads to the plain library check at
  // the end.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("libggml-cpu-") && name.ends_with(".so")) {
      candidates.push_back(entry.path());
    }
  }
  // Directory order is unspecified; sorting makes the winner of a tie the same on every run.
  std::sort(candidates.begin(), candidates.end());
  for (const auto& candidate : candidates) {
    // Opened just to ask for the score. RTLD_LOCAL keeps the variant's symbols from resolving
    // references in other libraries, and a variant that does not load is passed over. The winner
    // is loaded again by load_quietly.
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) continue;
    using ScoreFn = int (*)();
    if (auto score = reinterpret_cast<ScoreFn>(dlsym(handle, "ggml_backend_score"))) {
      const int value = score();
      if (value > best_score) {
        best_score = value;
        best = candidate;
      }
    }
    dlclose(handle);
  }
  if (best.empty() && std::filesystem::exists(folder / "libggml-cpu.so", error)) {
    best = folder / "libggml-cpu.so";
  }
  return best;
}

// Runs again after a later GPU step and reads the whole registry each time, so both fields are
// cleared first; otherwise the GPUs would be listed twice.
void describe_devices(GgmlBackendSummary& summary) {
  summary.cpu.clear();
  summary.gpus.clear();
  for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    ggml_backend_dev_t device = ggml_backend_dev_get(i);
    if (device == nullptr) continue;
    const char* description = ggml_backend_dev_description(device);
    const std::string text = description != nullptr ? utf8_lossy(description) : std::string();
    const auto type = ggml_backend_dev_type(device);
    if (type == GGML_BACKEND_DEVICE_TYPE_CPU) {
      if (summary.cpu.empty()) summary.cpu = text;
    } else if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU) {
      std::size_t free = 0;
      std::size_t total = 0;
      ggml_backend_dev_memory(device, &free, &total);
      // The shift by 20 turns bytes into MiB: 8589934592 becomes 8192.
      summary.gpus.push_back(
          fmt::format("{} {} ({} MiB)", ggml_backend_dev_name(device), text, total >> 20));
    }
  }
}

// Mesa's CPU Vulkan driver of Debian 12 (lavapipe, "llvmpipe" devices) now and then crashes its
// queue thread on ggml's fused shaders: for it ggml runs the operations one by one. The devices
// are created only when a model first uses them, after this.
void avoid_fusion_on_cpu_vulkan(const GgmlBackendSummary& summary) {
  for (const auto& gpu : summary.gpus) {
    // The final 0 passed to setenv leaves a value already in the environment alone. One match is
    // enough, as the variable holds for the whole process.
    if (gpu.find("llvmpipe") != std::string::npos) {
      ::setenv("GGML_VK_DISABLE_FUSION", "1", 0);
      return;
    }
  }
}

// The mutex guards both the flags and the summary. `cpu_done` marks the CPU step; the matching
// mark of the GPU step is `gpu_tried` in the summary.
struct BackendState {
  std::mutex mutex;
  bool cpu_done = false;
  GgmlBackendSummary summary;
};

BackendState& backend_state() {
  static BackendState state;
  return state;
}

}  // namespace

GgmlBackendLoad ensure_ggml_backends(GgmlBackendUse use) {
  BackendState& state = backend_state();
  std::lock_guard lock(state.mutex);
  bool changed = false;
  if (!state.cpu_done) {
    // Set before the attempt, so a failed load is not repeated by later calls; the GPU step does
    // the same.
    state.cpu_done = true;
    changed = true;
#if defined(TORVEL_GGML_BACKEND_DL)
    const std::filesystem::path folder = registry_library_folder();
    // Kept in the shared summary because a later WithGpu call takes the folder from here without
    // looking it up again.
    state.summary.folder = folder.string();
    if (!folder.empty()) {
      const std::filesystem::path cpu = best_cpu_library(folder);
      std::string note;
      if (!cpu.empty() && load_quietly(cpu, note) != nullptr) {
        state.summary.cpu_library = cpu.filename().string();
      }
    }
#endif
  }
  if (use == GgmlBackendUse::WithGpu && !state.summary.gpu_tried) {
    state.summary.gpu_tried = true;
    changed = true;
#if defined(TORVEL_GGML_BACKEND_DL)
    const std::filesystem::path vulkan =
        std::filesystem::path(state.summary.folder) / "libggml-vulkan.so";
    std::error_code error;
    if (!state.summary.folder.empty() && std::filesystem::exists(vulkan, error)) {
      std::string note;
      // The result is ignored: describe_devices reads from the registry what was gained, and the
      // note explains an empty GPU list.
      load_quietly(vulkan, note);
      state.summary.gpu_note = utf8_lossy(note);
    } else {
      state.summary.gpu_note = "no Vulkan backend in this build";
    }
#else
    state.summary.gpu_note = "no Vulkan backend in this build";
#endif
  }
  if (changed) {
    // The descriptions must come first, since the llvmpipe check searches the list they fill.
    describe_devices(state.summary);
    avoid_fusion_on_cpu_vulkan(state.summary);
  }
  // The summary is copied while the lock is still held, so the caller can read it freely
  // afterwards.
  return GgmlBackendLoad{state.summary, changed};
}

// Without a GPU the line reads: compute devices gpu=none reason="No devices found." cpu="..."
// running_on=cpu. Before any GPU attempt the gpu and running_on parts are left out, as nothing is
// known yet.
std::string ggml_backend_log_line(const GgmlBackendSummary& summary) {
  std::string cpu = summary.cpu.empty() ? std::string("none") : summary.cpu;
  if (!summary.cpu_library.empty()) cpu += " [" + summary.cpu_library + "]";
  std::string line = "compute devices";
  if (!summary.gpus.empty()) {
    line += fmt::format(" gpu=\"{}\"", fmt::join(summary.gpus, "\", \""));
  } else if (summary.gpu_tried) {
    line += " gpu=none";
    if (!summary.gpu_note.empty()) line += fmt::format(" reason=\"{}\"", summary.gpu_note);
  }
  line += fmt::format(" cpu=\"{}\"", cpu);
  if (summary.gpus.empty() && summary.gpu_tried) line += " running_on=cpu";
  return line;
}

std::vector<WhisperGpuDevice> registered_gpu_devices() {
  std::vector<WhisperGpuDevice> devices;
  const std::size_t count = ggml_backend_dev_count();
  for (std::size_t i = 0; i < count; ++i) {
    ggml_backend_dev_t device = ggml_backend_dev_get(i);
    if (device == nullptr) continue;
    const auto type = ggml_backend_dev_type(device);
    if (type != GGML_BACKEND_DEVICE_TYPE_GPU && type != GGML_BACKEND_DEVICE_TYPE_IGPU) continue;
    WhisperGpuDevice entry;
    // Counts GPUs alone, not registry positions: a registry of CPU, GPU, GPU gives the indices 0
    // and 1.
    entry.index = static_cast<std::int32_t>(devices.size());
    entry.kind = type == GGML_BACKEND_DEVICE_TYPE_GPU ? GpuKind::Dedicated : GpuKind::Integrated;
    const char* description = ggml_backend_dev_description(device);
    entry.name =
        description != nullptr ? utf8_lossy(description) : fmt::format("GPU {}", entry.index);
    std::size_t free = 0;
    std::size_t total = 0;
    ggml_backend_dev_memory(device, &free, &total);
    entry.free_memory = free;
    entry.total_memory = total;
    devices.push_back(std::move(entry));
  }
  return devices;
}

const WhisperGpuDevice* select_whisper_gpu_device(const std::vector<WhisperGpuDevice>& devices) {
  const WhisperGpuDevice* best = nullptr;
  for (const auto& device : devices) {
    // With integrated 16 GiB, dedicated 8 GiB and dedicated 8 GiB, the second replaces the first
    // by kind and the third replaces the second through `>=`. The returned pointer refers into the
    // caller's vector and is valid only as long as that is unchanged.
    if (best == nullptr ||
        (device.kind == GpuKind::Dedicated && best->kind == GpuKind::Integrated) ||
        (device.kind == best->kind && device.total_memory >= best->total_memory)) {
      best = &device;
    }
  }
  return best;
}

}  // namespace torvel::transcription
