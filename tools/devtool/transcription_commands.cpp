// Speech subcommands: transcribe a WAV file with the saved settings' engine and model, list the
// speech-model catalog, run the health check, and install a preset with progress on standard
// error (Ctrl-C cancels).

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "command_registry.h"
#include "core/file_io.h"
#include "core/json/writer.h"
#include "settings/data_paths.h"
#include "transcription/dictation_settings.h"
#include "transcription/health_check.h"
#include "transcription/model_catalog.h"
#include "transcription/model_download.h"
#include "transcription/transcribe.h"
#include "wav_input.h"

namespace torvel::devtool {
namespace {

using namespace torvel::transcription;

// The WAV file is read before the settings are loaded, so a bad path or format is reported first
// and no transcription starts.
Result<void> transcribe_command(Args args) {
  auto wav = option_value(args, "--wav");
  if (!wav) return fail("transcribe needs --wav FILE.", ErrorKind::InvalidInput);
  auto audio = read_wav(*wav);
  if (!audio) return fail(audio.error());
  auto settings = load_dictation_settings();
  if (!settings) return fail(settings.error());
  auto output = transcribe_audio(*audio, *settings);
  if (!output) return fail(output.error());
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("text").string(output->text);
  w.key("source").string(output->source);
  w.key("device").string(output->device);
  w.end_object();
  std::cout << out << '\n';
  return {};
}

// The models, health and model-install commands all get their folder here, so they look at the
// same data root for the same environment.
Result<std::filesystem::path> data_root_path() {
  auto paths = settings::resolve_data_paths();
  if (!paths) return fail(paths.error());
  return settings::data_root(*paths);
}

Result<void> models_command(Args) {
  auto root = data_root_path();
  if (!root) return fail(root.error());
  auto settings = load_dictation_settings();
  if (!settings) return fail(settings.error());
  std::cout << models_snapshot_json(build_models_snapshot(*root, settings->settings)) << '\n';
  return {};
}

// TORVEL_ROOT wins when it names an existing directory; otherwise, unset or not a directory, the
// current directory is used.
std::string app_base_directory() {
  if (const char* root = std::getenv("TORVEL_ROOT"); root != nullptr) {
    std::error_code error;
    // The error_code form gives false for a path that cannot be examined instead of throwing,
    // which lets the fallback below take over.
    if (std::filesystem::is_directory(root, error)) {
      return std::filesystem::canonical(root, error).string();
    }
  }
  return std::filesystem::current_path().string();
}

Result<void> health_command(Args) {
  auto root = data_root_path();
  if (!root) return fail(root.error());
  auto settings = load_dictation_settings();
  if (!settings) return fail(settings.error());
  std::cout << health_check_result_json(
                   build_health_check_result(app_base_directory(), *root, settings->settings))
            << '\n';
  return {};
}

// The signal handler only sets this flag, since little else is allowed inside one. The polling
// loop of model-install reads it and makes the real cancel call.
volatile std::sig_atomic_t interrupted = 0;
void on_interrupt(int) {
  interrupted = 1;
}

// Builds a job for the preset, starts it on a thread of its own, then polls the shared install
// status until the job leaves its active states.
Result<void> model_install_command(Args args) {
  if (args.empty()) return fail("model-install needs a preset id.", ErrorKind::InvalidInput);
  // Kept in a named local so that a pointer into the list stays valid while the job is built.
  const auto presets = model_presets();
  const ModelPresetDefinition* preset = find_model_preset(presets, args[0]);
  if (preset == nullptr) return fail("Unknown model preset '" + args[0] + "'.");
  auto root = data_root_path();
  if (!root) return fail(root.error());
  ModelInstallJob job = install_job_for(*root, *preset, has_flag(args, "--use-as-default"));
  // --hub URL: fetch the same paths from another hub (a local mirror or a test server).
  if (auto hub = option_value(args, "--hub")) {
    // Keeps the address from the owner's name onward: for HOST/org/name/resolve/main/a.bin the two
    // backward searches stop at the slash before "name" and then the one before "org", giving
    // HUB/org/name/resolve/main/a.bin. The kept part starts with a slash, so the hub is given
    // without one at its end.
    auto rebase = [&](PresetAsset& asset) {
      const auto at = asset.download_url.find("/resolve/main/");
      const auto repo = asset.download_url.rfind('/', asset.download_url.rfind('/', at - 1) - 1);
      asset.download_url = *hub + asset.download_url.substr(repo);
    };
    for (auto& asset : job.assets)
      rebase(asset);
    // The vad asset is held apart from the asset list, so the loop above does not reach it.
    rebase(job.vad);
  }
  interrupted = 0;
  // Installed before the job begins, so a Ctrl-C during the start is remembered instead of ending
  // the process. Both ways out put the previous handler back.
  auto previous = std::signal(SIGINT, on_interrupt);
  auto thread = begin_model_install(std::move(job));
  if (!thread) {
    std::signal(SIGINT, previous);
    return fail(thread.error());
  }
  std::string last_line;
  bool cancel_sent = false;
  while (true) {
    const auto status = model_install_status();
    // The cancel is sent once; the loop then keeps polling while the state is "cancelling", so the
    // job can wind down.
    if (interrupted && !cancel_sent) {
      cancel_sent = true;
      (void)cancel_model_install();
    }
    std::string line = status.state + " " + status.asset_label.value_or("") + " " +
                       std::to_string(status.bytes_received);
    if (status.total_bytes) line += "/" + std::to_string(*status.total_bytes);
    // Polling runs every 200 ms, but a line such as "downloading LABEL 1024/4096" is printed only
    // when it differs from the last one.
    if (line != last_line) {
      std::cerr << line << '\n';
      last_line = line;
    }
    // Tested after printing, so the final state is shown too.
    if (status.state != "downloading" && status.state != "cancelling") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  (void)thread->join();
  std::signal(SIGINT, previous);
  // Read again after the join, when the install thread can no longer change it.
  const auto status = model_install_status();
  if (status.state != "succeeded") {
    return fail(status.message.value_or("The model install did not finish."));
  }
  std::cout << model_install_status_json(status) << '\n';
  return {};
}

}  // namespace

TORVEL_DEVTOOL_COMMAND("transcribe", "transcribe --wav FILE", transcribe_command);
TORVEL_DEVTOOL_COMMAND("models", "models", models_command);
TORVEL_DEVTOOL_COMMAND("health", "health", health_command);
TORVEL_DEVTOOL_COMMAND("model-install", "model-install PRESET_ID [--use-as-default] [--hub URL]",
                       model_install_command);

}  // namespace torvel::devtool
