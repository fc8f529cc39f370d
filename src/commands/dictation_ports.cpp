/*
 * Connects the dictation runtime to the command layer by filling its ports with closures over a
 * command context. A full snapshot carries the setup snapshot in a type-erased field, which the
 * ports that emit or apply settings later unpack. A state is registered once with the services;
 * each command call then takes a copy of it with the ports bound to its own context, and the
 * spoken instruction's services are built from such a bound copy.
 */
#include "commands/dictation_ports.h"

#include <any>

#include "commands/setup_snapshot.h"
#include "dictation/transcription_coordinator.h"
#include "ipc/events.h"

namespace torvel::commands {
namespace {

// The pointer form of any_cast returns null when the field is empty or holds another type, instead
// of throwing, so callers test the result and do nothing for a full snapshot that carries no
// setup.
const SetupSnapshot* setup_of(const dictation::FullSnapshot& full) {
  return std::any_cast<SetupSnapshot>(&full.setup);
}

}  // namespace

void bind_command_ports(dictation::DictationPorts& ports, const CommandContext& context) {
  // The closures keep this pointer and ask for the services each time they run, so they see
  // services registered after the binding.
  const CommandContext* ctx = &context;
  auto emitter = [ctx](const std::string& event, const std::string& payload) {
    ctx->emit(event, payload);
  };
  ports.full_snapshot = [ctx](ipc::ControllerSnapshot controller,
                              std::size_t limit) -> Result<dictation::FullSnapshot> {
    auto snapshot = full_snapshot(ctx->services(), std::move(controller), limit);
    if (!snapshot) return fail(snapshot.error());
    // Settings and controller are copied out before the next line moves the whole snapshot into
    // the setup field; in the opposite order they would be read from a moved-from object.
    dictation::FullSnapshot full{snapshot->settings, snapshot->controller, {}};
    full.setup = std::move(*snapshot);
    return full;
  };
  ports.emit_controller_changed = [emitter](const ipc::ControllerSnapshot& snapshot) {
    ipc::emit_controller_changed(emitter, snapshot);
  };
  ports.emit_controller_if_changed = [ctx](const ipc::ControllerSnapshot& snapshot) {
    ctx->emit_if_changed(std::string(ipc::kControllerChangedEvent),
                         ipc::controller_changed_payload(snapshot));
  };
  ports.emit_setup_changed = [ctx](const dictation::FullSnapshot& full) {
    if (const auto* setup = setup_of(full)) emit_setup_changed(*ctx, *setup);
  };
  ports.apply_settings_to_runtime = [ctx](const dictation::FullSnapshot& full) {
    const auto services = ctx->services();
    if (const auto* setup = setup_of(full)) {
      auto written = apply_snapshot_to_runtime(services, "dictation", *setup);
      // A desktop broadcasts the applied snapshot itself, so the event is sent from here only when
      // there is none; otherwise pages would get it twice.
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
    // A failed refresh only skips the event; the controller is still woken below.
    if (auto snapshot = refresh_setup_snapshot(services)) emit_setup_changed(*ctx, *snapshot);
    // The pill's warming flag changed: the controller loop redraws it.
    if (!services.dictation) return;
    if (auto wake = dictation::controller_wake(*services.dictation->coordinator)) {
      dictation::notify_controller(*wake);
    }
  };
}

void register_dictation(CommandContext& context,
                        std::shared_ptr<const dictation::DictationContext> state) {
  context.update_services([&state](CommandServices& services) {
    // Taken out before the state is moved into the services at the end, since both closures hold
    // the coordinator themselves.
    auto coordinator = state->coordinator;
    services.controller_snapshot = [coordinator] {
      return dictation::controller_snapshot(*coordinator);
    };
    services.retry_available = [coordinator] {
      return dictation::controller_snapshot(*coordinator).retry_available;
    };
    services.dictation = std::move(state);
  });
}

std::optional<dictation::DictationContext> dictation_for_call(CommandCall& call) {
  const auto services = call.services();
  if (!services.dictation) return std::nullopt;
  // The ports are bound on a copy because the registered state is const and shared between calls.
  dictation::DictationContext context = *services.dictation;
  bind_command_ports(context.ports, call.context());
  return context;
}

insertion::InstructionServices instruction_services(const dictation::DictationContext& context) {
  insertion::InstructionServices services;
  // The closures hold copies of the ports and the coordinator, so the returned services do not
  // refer to the context argument. The command context that the ports point to must still outlive
  // them.
  const auto ports = context.ports;
  const auto coordinator = context.coordinator;
  services.read_settings = [ports, coordinator]() -> Result<settings::AppSettings> {
    auto full = ports.full_snapshot(dictation::controller_snapshot(*coordinator), 1);
    if (!full) return fail(full.error());
    return std::move(full->settings);
  };
  services.start_microphone =
      [ports](const std::string& microphone) -> Result<insertion::InstructionRecording> {
    auto started = ports.start_microphone(microphone);
    if (!started) return fail(started.error());
    // Finish and release must act on one recording, so both closures share ownership of the
    // session, which lives until the last of them is gone.
    auto session = std::make_shared<dictation::MicrophoneSession>(std::move(*started));
    return insertion::InstructionRecording{
        [session]() -> Result<insertion::InstructionAudio> { return session->finish(); },
        [session] { session->release(); }};
  };
  services.trim_silence = ports.trim_silence;
  services.load_dictation_settings = ports.load_dictation_settings;
  services.transcribe =
      [ports](const insertion::InstructionAudio& audio,
              const transcription::DictationSettings& settings) -> Result<std::string> {
    auto output = ports.transcribe_audio(audio, settings);
    if (!output) return fail(output.error());
    return std::move(output->text);
  };
  return services;
}

}  // namespace torvel::commands
