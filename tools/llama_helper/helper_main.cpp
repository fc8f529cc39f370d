#include "helper_main.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/cpu_budget.h"
#include "core/text.h"
#include "generate.h"
#include "helper_io.h"
#include "helper_protocol.h"
#include "log_switch.h"
#include "model_state.h"
#include "offload_devices.h"
#include "transcription/ggml_backends.h"

namespace torvel::llama_helper {
namespace {

void discard_log(ggml_log_level, const char*, void*) {}

// The llama.cpp backend for the life of the program; llama.cpp's own logging stays silent unless
// the log switch is on.
class Backend {
 public:
  Backend() {
    llama_backend_init();
    if (!llama_logs_enabled()) llama_log_set(discard_log, nullptr);
    // The CPU's backend and, unless the CPU was chosen, the GPU's when a Vulkan driver and device
    // are there: every layer of the model goes to the GPU when there is one.
    const auto use = cpu_only(device_setting()) ? transcription::GgmlBackendUse::CpuOnly
                                                : transcription::GgmlBackendUse::WithGpu;
    devices_ =
        transcription::ggml_backend_log_line(transcription::ensure_ggml_backends(use).summary);
  }
  ~Backend() { llama_backend_free(); }
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // With the log switch on, names the devices the backends offer on standard error.
  void log_devices() const {
    if (llama_logs_enabled()) (void)write_all(STDERR_FILENO, devices_ + "\n");
  }

 private:
  std::string devices_;
};

int fail_with(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  (void)write_all(STDERR_FILENO, line);
  return 1;
}

bool server_mode_requested(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--server") == 0) return true;
  }
  return false;
}

LlamaHelperResponse handle_line(HelperModelState& state, std::string_view line) {
  auto request = parse_helper_request(trim(line));
  if (!request) return {.ok = false, .output = std::nullopt, .error = request.error().message};
  if (auto loaded = ensure_model_loaded(state, request->model_path); !loaded) {
    return {.ok = false, .output = std::nullopt, .error = loaded.error().message};
  }
  if (request->action == HelperAction::Warmup) {
    // A warm-up's loading is the helper's own work, not other programs' load.
    note_own_work_ended();
    return {.ok = true, .output = std::string(), .error = std::nullopt};
  }
  auto output = generate_cleanup(state.model.get(), std::move(*request), state.context);
  if (!output) return {.ok = false, .output = std::nullopt, .error = output.error().message};
  return {.ok = true, .output = std::move(*output), .error = std::nullopt};
}

int run_server() {
  InputReader input(STDIN_FILENO);
  OutputWriter output(STDOUT_FILENO);
  Backend backend;
  backend.log_devices();
  HelperModelState state;
  std::string line;
  for (;;) {
    line.clear();
    auto read = input.read_line(line);
    if (!read) {
      unload_model(state);
      (void)output.flush();
      return fail_with(read.error().message);
    }
    if (*read == 0) break;
    if (!is_valid_utf8(line)) {
      unload_model(state);
      (void)output.flush();
      return fail_with("stream did not contain valid UTF-8");
    }
    const LlamaHelperResponse response = handle_line(state, line);
    Result<void> written = write_helper_response(response, output);
    if (written) written = output.flush();
    if (!written) {
      unload_model(state);
      return fail_with(written.error().message);
    }
  }
  unload_model(state);
  if (auto flushed = output.flush(); !flushed) return fail_with(flushed.error().message);
  return 0;
}

int run_one_shot() {
  std::string text;
  InputReader input(STDIN_FILENO);
  if (auto read = input.read_to_end(text); !read) return fail_with(read.error().message);
  auto request = parse_helper_request(text);
  if (!request) return fail_with(request.error().message);

  Result<std::string> output;
  {
    Backend backend;
    if (llama_logs_enabled()) {
      const std::string line = fmt::format("loading one-shot model path={} n_gpu_layers={}\n",
                                           request->model_path, kRequestedGpuLayers);
      (void)write_all(STDERR_FILENO, line);
    }
    backend.log_devices();
    auto model = load_model(request->model_path);
    if (!model) return fail_with(model.error().message);
    output = generate_cleanup(model->get(), std::move(*request));
  }
  if (!output) return fail_with(output.error().message);
  if (auto written = write_all(STDOUT_FILENO, *output); !written) {
    return fail_with(written.error().message);
  }
  return 0;
}

}  // namespace

int llama_helper_main(int argc, char** argv) {
  // A reader that goes away must turn into a write error, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  return server_mode_requested(argc, argv) ? run_server() : run_one_shot();
}

}  // namespace torvel::llama_helper
