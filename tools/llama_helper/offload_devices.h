#pragma once

// The devices the model's layers go to. The desktop program names, in TORVEL_LLAMA_DEVICE, the
// device its speech model uses, so that both models share it: "cpu" (none), a GPU's number in
// ggml's list of GPUs, or "auto" (and unset): the GPU the speech model's own choice would take.

#include <llama.h>

#include <optional>
#include <string_view>
#include <vector>

namespace torvel::llama_helper {

inline constexpr const char* kDeviceVariable = "TORVEL_LLAMA_DEVICE";

// The setting the desktop program gave; nothing when the variable is unset.
std::optional<std::string_view> device_setting();

// Whether `setting` keeps every layer on the CPU: then no GPU backend is loaded at all, and no GPU
// driver is opened.
bool cpu_only(std::optional<std::string_view> setting);

// The GPU for `setting` among the registered ones, then the null that ends llama.cpp's list: the
// null alone for "cpu", and when there is no GPU (every layer then stays on the CPU).
std::vector<ggml_backend_dev_t> offload_devices(std::optional<std::string_view> setting);

}  // namespace torvel::llama_helper
