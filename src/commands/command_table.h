#pragma once

// The command table: one row per command name, each with the handler that answers it. Rows are
// grouped by owning area in rows_<area>.cpp; the whole table fills every declared command.
//
// A handler receives a `CommandCall` whose arguments were already checked against the command's
// declaration (ipc/command_registry.h), so the accessors below cannot meet a wrong type. It
// answers exactly once through the call (a call dropped unanswered is rejected by its responder).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/services.h"
#include "core/json/value.h"
#include "core/result.h"
#include "ipc/command_registry.h"
#include "ipc/events.h"
#include "shell/responder.h"

namespace torvel::commands {

// What every call can reach: the services and the event emitter. Both may be replaced while the
// program runs (the desktop runtime starts after the first commands); a call takes a copy.
class CommandContext {
 public:
  explicit CommandContext(CommandServices services = {}, ipc::EventEmitter emit = {});

  CommandServices services() const;
  void set_services(CommandServices services);
  // Fills or replaces some slots while the program runs (a subsystem started in the setup hook
  // plugs its sources in): `update` runs under the context's lock.
  void update_services(const std::function<void(CommandServices&)>& update);
  void set_desktop(std::shared_ptr<const DesktopServices> desktop);
  void set_emitter(ipc::EventEmitter emit);
  void emit(const std::string& event, const std::string& payload) const;
  // Sends the event unless the last one sent under its name, by either call, carried the same
  // payload: for reports repeated on a timer, which would otherwise wake every page for nothing.
  void emit_if_changed(const std::string& event, const std::string& payload) const;
  // The same, comparing `content` (the payload less what differs from build to build) and
  // dropping a payload whose `revision` is older than that of one already sent under the name.
  void emit_newest_if_changed(const std::string& event, const std::string& payload,
                              std::string content, std::uint64_t revision) const;

  // The controller state ("managers") is registered; until then most commands are refused.
  void set_managers_ready(bool ready);
  bool managers_ready() const;

 private:
  mutable std::mutex mutex_;
  CommandServices services_;
  ipc::EventEmitter emit_;
  // Held while an event is sent; guards the last payload of each event sent only when changed.
  mutable std::mutex emit_order_;
  mutable std::map<std::string, std::string, std::less<>> last_payloads_;
  mutable std::map<std::string, std::uint64_t, std::less<>> last_revisions_;
  bool managers_ready_ = false;
};

class CommandCall {
 public:
  CommandCall(const ipc::CommandDeclaration& declaration, json::Value args, std::string window,
              shell::Responder responder, CommandContext& context);

  std::string_view name() const { return declaration_.name; }
  const std::string& window_label() const { return window_; }
  const json::Value& args() const { return args_; }
  CommandContext& context() const { return context_; }
  CommandServices services() const { return context_.services(); }

  // Declared arguments by wire key.
  std::string text(std::string_view key) const;
  bool flag(std::string_view key) const;
  double number(std::string_view key) const;
  // A number argument as a whole number within [min, max] (a fraction is cut off). Anything else,
  // such as 1e300, rejects the call with the invalid-argument text and gives nothing.
  std::optional<int> whole_number_within(std::string_view key, int min, int max);
  std::optional<std::string> optional_text(std::string_view key) const;
  std::optional<std::uint64_t> optional_count(std::string_view key) const;
  const json::Value* value(std::string_view key) const;

  // Checked to be one JSON value first (a broken answer rejects the call).
  void resolve_json(std::string json);
  // For JSON the record writers produced (the snapshots): not parsed again.
  void resolve_written(std::string json);
  void resolve_null() { resolve_json("null"); }
  void resolve_text(std::string_view text);
  void reject(std::string error);
  // Resolves with the JSON text or rejects with the error's sentence.
  void answer(Result<std::string> json);
  bool answered() const { return responder_.answered(); }

 private:
  const ipc::CommandDeclaration& declaration_;
  json::Value args_;
  std::string window_;
  shell::Responder responder_;
  CommandContext& context_;
};

using Handler = std::function<void(CommandCall&)>;

// Shared state a row needs before it may run; without it the call is refused with the
// framework's state error.
enum class Needs {
  Nothing,
  Managers,            // the controller state ("managers")
  ManagersAndRuntime,  // ... and the desktop runtime ("runtime")
};

struct CommandRow {
  CommandRow() = default;
  explicit CommandRow(Handler handler, Needs needs = Needs::Nothing)
      : handler(std::move(handler)),
        needs_managers(needs != Needs::Nothing),
        needs_runtime(needs == Needs::ManagersAndRuntime) {}

  Handler handler;
  // Runs on the command workers even though the command is synchronous for the page: for calls
  // that can block for seconds. Asynchronous commands always run there.
  std::function<bool(const json::Value& args)> off_calling_thread;
  bool needs_managers = false;
  bool needs_runtime = false;
};

class CommandTable {
 public:
  // Every declared command, each answering that it has no handler until its row is set.
  CommandTable();
  // Replaces the row of a declared command; false for an undeclared name.
  bool set(std::string_view name, CommandRow row);
  // The row of a declared command (exact, case-sensitive name), or null.
  const CommandRow* find(std::string_view name) const;
  bool has_handler(std::string_view name) const;

 private:
  std::vector<CommandRow> rows_;  // parallel to ipc::command_declarations()
  std::vector<bool> set_;
};

// "command <name> has no handler": the answer of a declared command whose row was never set.
std::string no_handler_text(std::string_view name);
// The framework's error for shared state that is not registered yet.
std::string state_not_managed_text(std::string_view field, std::string_view command);
// "Background task failed while running <name>: <error>", logged.
std::string log_background_failure(std::string_view command, std::string_view error);

// The whole table of this build: every area's rows.
CommandTable build_command_table();

}  // namespace torvel::commands
