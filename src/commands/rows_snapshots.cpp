// Snapshot commands, the accelerator list and the cloud model list.

#include <algorithm>

#include <fmt/format.h>

#include "commands/accelerators.h"
#include "commands/rows.h"
#include "commands/setup_snapshot.h"
#include "core/log.h"
#include "detorvel/connection_tests.h"
#include "ipc/events.h"

namespace torvel::commands {
namespace {

// Builds the handler shared by the two setup rows, which differ only in the history limit. The
// limit is captured by value because the handler runs long after this function has returned.
Handler load_setup(std::uint64_t history_limit) {
  return [history_limit](CommandCall& call) {
    const auto services = call.services();
    auto snapshot = refresh_setup_snapshot(services, history_limit);
    if (!snapshot) return call.reject(snapshot.error().message);
    // The page gets the JSON text that apply_snapshot_to_runtime wrote, so the snapshot is
    // serialised once. It gets this answer even when the runtime keeps a newer snapshot or no
    // desktop is running.
    call.resolve_written(apply_snapshot_to_runtime(services, call.name(), *snapshot));
  };
}

// Answers with the controller state in either case. The desktop only decides whether the overlay
// is redrawn and the change is broadcast first, both from the same copy that is returned.
void load_controller(CommandCall& call) {
  const auto services = call.services();
  const auto controller = controller_snapshot(services);
  if (services.desktop) {
    // The slot is tested as well as the pointer, because calling an empty std::function throws.
    if (services.desktop->render_overlay) services.desktop->render_overlay(controller, false);
    ipc::emit_controller_changed(
        [&call](const std::string& event, const std::string& payload) {
          call.context().emit(event, payload);
        },
        controller);
  } else {
    log_diagnostic_info(
        "load_controller_snapshot skipped runtime apply because DesktopRuntime is not managed "
        "yet");
  }
  call.resolve_json(ipc::controller_snapshot_json(controller));
}

}  // namespace

void add_snapshot_rows(CommandTable& table) {
  table.set("load_setup_snapshot", CommandRow(load_setup(kSnapshotHistory), Needs::Managers));
  table.set("load_fast_setup_snapshot",
            CommandRow(load_setup(kFastSnapshotHistory), Needs::Managers));
  table.set("load_controller_snapshot", CommandRow(load_controller, Needs::Managers));
  table.set("get_available_accelerators", CommandRow([](CommandCall& call) {
              call.resolve_json(ipc::available_accelerators_json(available_accelerators()));
            }));
  // One request to the web service per call, nothing kept; the dispatcher runs it off the page's
  // thread, since the service may take up to its time-out to answer.
  table.set("load_elvar_models", CommandRow([](CommandCall& call) {
              // A failed fetch rejects with the service's message, so the page can tell it from an
              // empty list.
              auto models = detorvel::fetch_elvar_models();
              if (!models) return call.reject(models.error().message);
              call.resolve_json(detorvel::elvar_models_json(*models));
            }));
}

}  // namespace torvel::commands
