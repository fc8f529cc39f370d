// The rows of the dictation area: start_dictation, stop_dictation, insert_pending,
// copy_pending_to_clipboard, discard_pending, retry_last_dictation, start_instruction_recording,
// cancel_instruction_recording, and the hotkey recorder's begin_hotkey_capture and
// end_hotkey_capture. Each call works on the dictation state the program registered
// (services.dictation), with the pages and the runtime reached through the call's context. The
// spoken instruction's recording slot is the insertion module's; these rows fill and empty it
// with the dictation runtime's microphone.

#include <fmt/format.h>

#include <any>

#include "commands/dictation_ports.h"
#include "commands/rows.h"
#include "commands/setup_snapshot.h"
#include "dictation/dictation_commands.h"
#include "dictation/hotkey_capture.h"
#include "dictation/pending_text.h"
#include "dictation/retry.h"
#include "insertion/instructions.h"

namespace torvel::commands {
namespace {

using dictation::DictationContext;
using dictation::FullSnapshot;
using DictationCommand = std::function<Result<FullSnapshot>(DictationContext&, CommandCall&)>;

// Without the dictation state the program has not registered its controller ("managers") yet.
void refuse_without_dictation(CommandCall& call) {
  call.reject(state_not_managed_text("managers", call.name()));
}

Handler answering_snapshot(DictationCommand command) {
  return [command = std::move(command)](CommandCall& call) {
    auto context = dictation_for_call(call);
    if (!context) return refuse_without_dictation(call);
    auto full = command(*context, call);
    if (!full) return call.reject(full.error().message);
    // The command ports always build the full snapshot.
    const auto* setup = std::any_cast<SetupSnapshot>(&full->setup);
    if (!setup) return call.reject("The setup snapshot could not be built.");
    call.resolve_written(setup_snapshot_json(*setup));
  };
}

void start_instruction(CommandCall& call) {
  auto context = dictation_for_call(call);
  if (!context) return refuse_without_dictation(call);
  auto started = insertion::start_instruction_recording(instruction_services(*context));
  if (!started) return call.reject(started.error().message);
  call.resolve_null();
}

// Keys reach the pages from the hook thread; the emitter posts them to the windows.
void begin_capture(CommandCall& call) {
  CommandContext* context = &call.context();
  auto begun = dictation::begin_hotkey_capture([context](const platform::KeyboardKeyEvent& key) {
    context->emit(std::string(dictation::kHotkeyCaptureKeyEvent),
                  fmt::format(R"({{"virtualKey":{},"down":{}}})", key.virtual_key,
                              key.down ? "true" : "false"));
  });
  if (!begun) return call.reject(begun.error().message);
  call.resolve_null();
}

}  // namespace

void add_dictation_rows(CommandTable& table) {
  table.set("begin_hotkey_capture", CommandRow(begin_capture));
  table.set("end_hotkey_capture", CommandRow([](CommandCall& call) {
              dictation::end_hotkey_capture();
              call.resolve_null();
            }));
  table.set("start_dictation",
            CommandRow(answering_snapshot([](DictationContext& context, CommandCall&) {
                         return dictation::start_dictation_command(context);
                       }),
                       Needs::ManagersAndRuntime));
  table.set("stop_dictation",
            CommandRow(answering_snapshot([](DictationContext& context, CommandCall& call) {
                         return dictation::stop_dictation_command(context, call.flag("commit"));
                       }),
                       Needs::ManagersAndRuntime));
  table.set("insert_pending",
            CommandRow(answering_snapshot([](DictationContext& context, CommandCall&) {
                         return dictation::insert_pending(context);
                       }),
                       Needs::ManagersAndRuntime));
  table.set("copy_pending_to_clipboard",
            CommandRow(answering_snapshot([](DictationContext& context, CommandCall&) {
                         return dictation::copy_pending_to_clipboard(context);
                       }),
                       Needs::ManagersAndRuntime));
  table.set("discard_pending",
            CommandRow(answering_snapshot([](DictationContext& context, CommandCall&) {
                         return dictation::discard_pending(context);
                       }),
                       Needs::ManagersAndRuntime));
  table.set("retry_last_dictation",
            CommandRow(answering_snapshot([](DictationContext& context, CommandCall&) {
                         return dictation::retry_last_dictation(context);
                       }),
                       Needs::ManagersAndRuntime));
  table.set("start_instruction_recording", CommandRow(start_instruction, Needs::Managers));
  table.set("cancel_instruction_recording", CommandRow([](CommandCall& call) {
              insertion::cancel_instruction_recording();
              call.resolve_null();
            }));
}

}  // namespace torvel::commands
