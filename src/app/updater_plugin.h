#pragma once

// The framework's updater for the pages: "plugin:updater|check", "|download", "|install" and
// "|close", run one at a time on a worker thread so the windows never wait on the network.
// Download progress reaches the calling window as the event "torvel://updater-download":
// {"rid", "event": "Started" | "Progress" | "Finished", "data": {"contentLength"} |
// {"chunkLength"} | {}}. An install is refused while a dictation runs or pending text waits,
// since the program restarts right after it.

#include <functional>
#include <string_view>

#include "ipc/controller_records.h"
#include "shell/app.h"
#include "update/updater.h"

namespace torvel::app {

inline constexpr std::string_view kUpdaterDownloadEvent = "torvel://updater-download";

struct UpdaterPluginOptions {
  update::UpdaterOptions updater;
  // The controller as it is now; empty: idle.
  std::function<ipc::ControllerSnapshot()> controller;
};

// Whether the program may restart now: no dictation listening, processing or in the De-Torvel
// step, and no pending text.
bool may_restart_now(const ipc::ControllerSnapshot& controller);

struct UpdaterPlugin {
  // Answers one operation (the part after "plugin:updater|"); false for an unknown one.
  std::function<bool(shell::App&, shell::Invocation&, std::string_view operation)> handle;
  // Stops a running download and the worker.
  std::function<void(shell::App&)> on_exit;
};

UpdaterPlugin make_updater_plugin(UpdaterPluginOptions options);

}  // namespace torvel::app
