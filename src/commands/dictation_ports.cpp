#include "commands/dictation_ports.h"

#include <any>

#include "commands/setup_snapshot.h"
#include "ipc/events.h"

namespace torvel::commands {
namespace {

const SetupSnapshot* setup_of(const dictation::FullSnapshot& full) {
  return std::any_cast<SetupSnapshot>(&full.setup);
}

}  // namespace

void bind_command_ports(dictation::DictationPorts& ports, const CommandContext& context) {
  const CommandContext* ctx = &context;
  auto emitter = [ctx](const std::string& event, const std::string& payload) {
    ctx->emit(event, payload);
  };
  ports.full_snapshot = [ctx](ipc::ControllerSnapshot controller,
                              std::size_t limit) -> Result<dictation::FullSnapshot> {
    auto snapshot = full_snapshot(ctx->services(), std::move(controller), limit);
    if (!snapshot) return fail(snapshot.error());
    dictation::FullSnapshot full{snapshot->settings, snapshot->controller, {}};
    full.setup = std::move(*snapshot);
    return full;
  };
  ports.emit_controller_changed = [emitter](const ipc::ControllerSnapshot& snapshot) {
    ipc::emit_controller_changed(emitter, snapshot);
  };
  ports.emit_setup_changed = [ctx](const dictation::FullSnapshot& full) {
    if (const auto* setup = setup_of(full)) emit_setup_changed(*ctx, *setup);
  };
  ports.apply_settings_to_runtime = [ctx](const dictation::FullSnapshot& full) {
    const auto services = ctx->services();
    if (const auto* setup = setup_of(full)) {
      auto written = apply_snapshot_to_runtime(services, "dictation", *setup);
      if (!services.desktop) emit_setup_changed(*ctx, written);
    }
  };
  ports.refresh_overlay = [ctx](const dictation::FullSnapshot& full) {
    const auto services = ctx->services();
    if (services.desktop && services.desktop->render_overlay) {
      services.desktop->render_overlay(full.controller, false);
    }
  };
  ports.render_overlay = [ctx](const settings::AppSettings&,
                               const ipc::ControllerSnapshot& snapshot, bool warming) {
    const auto services = ctx->services();
    if (services.desktop && services.desktop->render_overlay)
      services.desktop->render_overlay(snapshot, warming);
  };
  ports.refresh_after_warmup = [ctx] {
    const auto services = ctx->services();
    if (auto snapshot = refresh_setup_snapshot(services)) emit_setup_changed(*ctx, *snapshot);
  };
}

}  // namespace torvel::commands
