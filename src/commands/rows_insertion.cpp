// The rows of the insertion area: run_recipe, run_recipe_with_clipboard, open_recipe_picker,
// cancel_recipe_picker, finish_instruction_recording, run_instruction_with_clipboard. The recipe
// and instruction runs block for the model call and the key waits, so they run on the command
// workers; the picker rows go to the desktop runtime, which owns the windows.

#include "commands/dictation_ports.h"
#include "commands/rows.h"
#include "insertion/instructions.h"
#include "insertion/recipe_commands.h"

namespace torvel::commands {
namespace {

void answer_text(CommandCall& call, const Result<std::string>& result) {
  if (!result) return call.reject(result.error().message);
  call.resolve_text(*result);
}

// The picker window belongs to the desktop runtime; without its operation there is no window to
// open, or nothing to close.
Handler picker(std::function<Result<void>()> DesktopServices::*operation, bool needed) {
  return [operation, needed](CommandCall& call) {
    const auto services = call.services();
    if (!services.desktop || !((*services.desktop).*operation)) {
      if (needed) return call.reject("Torvel recipe picker window is not available.");
      return call.resolve_null();
    }
    if (auto done = ((*services.desktop).*operation)(); !done) {
      return call.reject(done.error().message);
    }
    call.resolve_null();
  };
}

}  // namespace

void add_insertion_rows(CommandTable& table) {
  table.set("run_recipe", CommandRow(
                              [](CommandCall& call) {
                                answer_text(call, insertion::run_recipe(call.text("recipeId"),
                                                                        call.text("input")));
                              },
                              Needs::Managers));
  table.set("run_recipe_with_clipboard",
            CommandRow(
                [](CommandCall& call) {
                  answer_text(call, insertion::run_recipe_with_clipboard(call.text("recipeId")));
                },
                Needs::Managers));
  table.set("finish_instruction_recording", CommandRow([](CommandCall& call) {
              // The recording was started on the registered dictation state; without one the
              // slot is empty and the finish says so.
              auto context = dictation_for_call(call);
              if (!context) {
                context.emplace();
                bind_command_ports(context->ports, call.context());
              }
              answer_text(call,
                          insertion::finish_instruction_recording(instruction_services(*context)));
            }));
  table.set("run_instruction_with_clipboard",
            CommandRow(
                [](CommandCall& call) {
                  answer_text(call,
                              insertion::run_instruction_with_clipboard(call.text("instruction")));
                },
                Needs::Managers));
  table.set("open_recipe_picker", CommandRow(picker(&DesktopServices::open_recipe_picker, true),
                                             Needs::ManagersAndRuntime));
  table.set(
      "cancel_recipe_picker",
      CommandRow(picker(&DesktopServices::cancel_recipe_picker, false), Needs::ManagersAndRuntime));
}

}  // namespace torvel::commands
