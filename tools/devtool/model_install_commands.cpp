// model-install-run MODEL_ID [--use-as-default] [--cancel-after-bytes N]: runs install_model_preset
// through the real command dispatcher (as `dispatch` does), then follows the download until its
// worker ends: every change of the install status goes to standard error as
// "event model-install <status>", and with --cancel-after-bytes, cancel_model_install goes through
// the dispatcher once that many bytes have arrived. The final status is printed on standard
// output; a refused command is its text on standard error with exit code 1.

#include <charconv>
#include <chrono>
#include <iostream>
#include <thread>

#include "command_registry.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "devtool_dispatcher.h"
#include "transcription/install_state.h"

namespace torvel::devtool {
namespace {

bool finished(const std::string& state) {
  return state == "succeeded" || state == "failed" || state == "cancelled";
}

Result<void> model_install_run(Args args) {
  if (args.empty()) {
    return fail(
        "usage: torvel_devtool model-install-run MODEL_ID [--use-as-default] "
        "[--cancel-after-bytes N]");
  }
  std::optional<std::int64_t> cancel_after;
  if (auto text = option_value(args, "--cancel-after-bytes")) {
    std::int64_t bytes = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), bytes);
    if (error != std::errc() || end != text->data() + text->size() || bytes < 0) {
      return fail("--cancel-after-bytes needs a count of bytes.");
    }
    cancel_after = bytes;
  }

  auto made = make_devtool_dispatcher();
  if (!made) return fail(made.error());
  auto dispatcher = std::move(*made);

  std::string install_args = "{\"modelId\":";
  install_args += json::to_string(json::Value(args[0]));
  install_args += ",\"useAsDefault\":";
  install_args += has_flag(args, "--use-as-default") ? "true}" : "false}";
  if (auto started = dispatch_and_wait(*dispatcher, "install_model_preset", install_args);
      !started) {
    return fail(started.error());
  }

  transcription::ModelInstallStatus last;
  bool cancel_sent = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (std::chrono::steady_clock::now() < give_up) {
    const auto status = transcription::model_install_status();
    if (status != last) {
      std::lock_guard lock(devtool_output_lock());
      std::cerr << "event model-install " << transcription::model_install_status_json(status)
                << "\n";
      last = status;
    }
    if (finished(status.state)) {
      std::lock_guard lock(devtool_output_lock());
      std::cout << transcription::model_install_status_json(status) << "\n";
      return {};
    }
    if (cancel_after && !cancel_sent && status.bytes_received >= *cancel_after) {
      cancel_sent = true;
      auto cancelled = dispatch_and_wait(*dispatcher, "cancel_model_install", "{}");
      if (!cancelled) return fail(cancelled.error());
      // The answer's snapshot is taken right after the cancel, so it shows "cancelling" even when
      // the worker stops before the next poll would have seen it.
      if (auto answer = json::parse(*cancelled)) {
        if (const auto* models = answer->find("models")) {
          if (const auto* install = models->find("install")) {
            std::lock_guard lock(devtool_output_lock());
            std::cerr << "event cancel_model_install " << json::to_string(*install) << "\n";
          }
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fail("The model install did not end within five minutes.");
}

TORVEL_DEVTOOL_COMMAND("model-install-run", "MODEL_ID [--use-as-default] [--cancel-after-bytes N]",
                       model_install_run);

}  // namespace
}  // namespace torvel::devtool
