#include "commands/dispatcher.h"

#include <exception>

#include <fmt/format.h>

#include "core/log.h"

namespace torvel::commands {
namespace {

void run_guarded(const CommandRow& row, CommandCall& call, bool on_worker) {
  try {
    row.handler(call);
  } catch (const std::exception& error) {
    const std::string text =
        on_worker ? log_background_failure(call.name(), error.what()) : std::string(error.what());
    if (!on_worker)
      log_diagnostic_info(fmt::format("command failed command={} error={}", call.name(), text));
    if (!call.answered()) call.reject(text);
  } catch (...) {
    const std::string text = log_background_failure(call.name(), "unknown error");
    if (!call.answered()) call.reject(text);
  }
}

// Commands that can hold their thread for seconds never run on the thread that delivers page
// messages (the GTK main thread): the cloud model list waits up to 12 s for the web service, and
// a committed stop runs the whole transcription pipeline. The page still gets one answer.
bool blocks_for_seconds(std::string_view name, const json::Value& args) {
  if (name == "load_elvar_models") return true;
  if (name == "stop_dictation") {
    const json::Value* commit = args.find("commit");
    return commit != nullptr && commit->is_bool() && commit->as_bool();
  }
  return false;
}

}  // namespace

Dispatcher::Dispatcher(CommandServices services, ipc::EventEmitter emit, CommandTable table)
    : context_(std::make_unique<CommandContext>(std::move(services), std::move(emit))),
      table_(std::move(table)),
      workers_(std::make_unique<CommandWorkers>()) {}

Dispatcher::~Dispatcher() {
  // Workers finish their queued calls before the context they use goes away.
  workers_.reset();
}

bool Dispatcher::invoke(shell::Invocation& call) {
  const ipc::CommandDeclaration* declaration = ipc::find_command_declaration(call.command);
  if (declaration == nullptr) return false;
  const CommandRow* row = table_.find(call.command);

  // The page sends an object (or nothing); anything else fails every key's check.
  json::Value args = json::Object{};
  if (!call.args_json.empty()) {
    if (auto parsed = json::parse(call.args_json)) args = std::move(*parsed);
  }
  if (row->needs_managers && !context_->managers_ready()) {
    call.responder.reject(state_not_managed_text("managers", declaration->name));
    return true;
  }
  if (row->needs_runtime && !context_->services().desktop) {
    call.responder.reject(state_not_managed_text("runtime", declaration->name));
    return true;
  }
  if (auto invalid = ipc::check_arguments(*declaration, args)) {
    call.responder.reject(std::move(*invalid));
    return true;
  }

  const bool off_thread = declaration->asynchronous ||
                          blocks_for_seconds(declaration->name, args) ||
                          (row->off_calling_thread && row->off_calling_thread(args));
  auto command = std::make_shared<CommandCall>(*declaration, std::move(args), call.window_label,
                                               std::move(call.responder), *context_);
  if (!off_thread) {
    run_guarded(*row, *command, false);
    return true;
  }
  const bool queued = workers_->post([row, command] { run_guarded(*row, *command, true); });
  if (!queued) {
    command->reject(log_background_failure(declaration->name, "command workers are not running"));
  }
  return true;
}

}  // namespace torvel::commands
