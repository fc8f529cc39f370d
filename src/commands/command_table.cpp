/*
 * Holds the state that command handlers share, the call object they answer through, and the table
 * that maps declared names to handlers. A handler reads its arguments and a copy of the services
 * from the call, then resolves or rejects through the call's responder. The context guards
 * services and emitter with one mutex and the sending of events with a second, which keeps the
 * record of past payloads in step with what was sent. The table starts with a refusing row for
 * each declared command, and the area functions then replace rows by name.
 */
#include "commands/command_table.h"

#include <fmt/format.h>

#include <cmath>

#include "commands/rows.h"
#include "core/json/wording.h"
#include "core/json/writer.h"
#include "core/log.h"

namespace torvel::commands {

CommandContext::CommandContext(CommandServices services, ipc::EventEmitter emit)
    : services_(std::move(services)), emit_(std::move(emit)) {}

// Returns a copy made under the lock, so a handler keeps a consistent set even if the services are
// replaced while it runs.
CommandServices CommandContext::services() const {
  std::lock_guard lock(mutex_);
  return services_;
}

void CommandContext::set_services(CommandServices services) {
  std::lock_guard lock(mutex_);
  services_ = std::move(services);
}

// The mutex is not recursive: `update` must change only the reference it is given and not call
// back into this context.
void CommandContext::update_services(const std::function<void(CommandServices&)>& update) {
  std::lock_guard lock(mutex_);
  update(services_);
}

void CommandContext::set_desktop(std::shared_ptr<const DesktopServices> desktop) {
  std::lock_guard lock(mutex_);
  services_.desktop = std::move(desktop);
}

void CommandContext::set_emitter(ipc::EventEmitter emit) {
  std::lock_guard lock(mutex_);
  emit_ = std::move(emit);
}

void CommandContext::emit(const std::string& event, const std::string& payload) const {
  // The emitter is copied out and the first lock released before sending, so a slow delivery does
  // not block access to the services. The emitter must not send through this context again on the
  // same thread, because the order lock is still held.
  ipc::EventEmitter emit;
  {
    std::lock_guard lock(mutex_);
    emit = emit_;
  }
  // Recorded and sent in one step, so the record always names what the pages heard last.
  std::lock_guard order(emit_order_);
  // Updates a record but never creates one; a name gets its record from the sends that compare.
  if (auto last = last_payloads_.find(event); last != last_payloads_.end()) last->second = payload;
  // Delivery is best effort: nobody waits for the pages, and a failure is dropped.
  if (emit) emit(event, payload);
}

void CommandContext::emit_if_changed(const std::string& event, const std::string& payload) const {
  // Revision 0 switches the age check off, and the payload serves as its own comparison text.
  emit_newest_if_changed(event, payload, payload, 0);
}

void CommandContext::emit_newest_if_changed(const std::string& event, const std::string& payload,
                                            std::string content, std::uint64_t revision) const {
  ipc::EventEmitter emit;
  {
    std::lock_guard lock(mutex_);
    emit = emit_;
  }
  std::lock_guard order(emit_order_);
  if (revision != 0) {
    // A name not seen before starts at 0. After revision 7, a 6 is dropped while another 7 goes on
    // to the content comparison. The revision is kept even when the content then proves unchanged,
    // so older builds stay shut out.
    auto& newest = last_revisions_[event];
    if (revision < newest) return;
    newest = revision;
  }
  // The first report under a name has nothing to compare with and goes out; `content` is copied
  // here, so it can still be moved below.
  auto [last, added] = last_payloads_.try_emplace(event, content);
  if (!added) {
    if (last->second == content) return;
    last->second = std::move(content);
  }
  if (emit) emit(event, payload);
}

void CommandContext::set_managers_ready(bool ready) {
  std::lock_guard lock(mutex_);
  managers_ready_ = ready;
}

bool CommandContext::managers_ready() const {
  std::lock_guard lock(mutex_);
  return managers_ready_;
}

// The declaration and the context are kept by reference and must outlive the call.
CommandCall::CommandCall(const ipc::CommandDeclaration& declaration, json::Value args,
                         std::string window, shell::Responder responder, CommandContext& context)
    : declaration_(declaration),
      args_(std::move(args)),
      window_(std::move(window)),
      responder_(std::move(responder)),
      context_(context) {}

// Null for a missing key. The plain accessors turn that into "", false or 0.0; use the optional
// ones where absent must differ from empty or zero.
const json::Value* CommandCall::value(std::string_view key) const {
  return args_.is_object() ? args_.find(key) : nullptr;
}

std::string CommandCall::text(std::string_view key) const {
  const json::Value* v = value(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

bool CommandCall::flag(std::string_view key) const {
  const json::Value* v = value(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

double CommandCall::number(std::string_view key) const {
  const json::Value* v = value(key);
  return v != nullptr && v->is_number() ? v->as_f64() : 0.0;
}

std::optional<int> CommandCall::whole_number_within(std::string_view key, int min, int max) {
  const double value = number(key);
  // Compared before any conversion: casting a value outside int's range is undefined.
  if (std::isfinite(value) && value > static_cast<double>(min) - 1 &&
      value < static_cast<double>(max) + 1) {
    return static_cast<int>(value);
  }
  reject(ipc::invalid_argument_text(
      name(), key,
      json::invalid_value_text(json::found_float(value),
                               fmt::format("a number from {} to {}", min, max))));
  // The call has already been rejected here, so a handler that gets nothing must return without
  // answering again.
  return std::nullopt;
}

std::optional<std::string> CommandCall::optional_text(std::string_view key) const {
  const json::Value* v = value(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::optional<std::uint64_t> CommandCall::optional_count(std::string_view key) const {
  const json::Value* v = value(key);
  // Takes only values parsed as unsigned integers: -1 or 2.5 gives nothing instead of being
  // converted.
  if (v == nullptr || v->type() != json::Type::Unsigned) return std::nullopt;
  return v->as_u64();
}

void CommandCall::resolve_json(std::string json) {
  responder_.resolve(std::move(json));
}

void CommandCall::resolve_written(std::string json) {
  responder_.resolve_written(std::move(json));
}

void CommandCall::resolve_text(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  responder_.resolve(std::move(out));
}

void CommandCall::reject(std::string error) {
  responder_.reject(std::move(error));
}

void CommandCall::answer(Result<std::string> json) {
  if (json) {
    resolve_json(std::move(*json));
  } else {
    reject(std::move(json.error().message));
  }
}

std::string no_handler_text(std::string_view name) {
  return fmt::format("command {} has no handler", name);
}

std::string state_not_managed_text(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
      "this command",
      field, command);
}

// The logged sentence is also returned, so the caller can reject with the same wording.
std::string log_background_failure(std::string_view command, std::string_view error) {
  std::string text = fmt::format("Background task failed while running {}: {}", command, error);
  log_diagnostic_info(text);
  return text;
}

namespace {

CommandRow unset_row() {
  // The name is read from the call when it runs, so copies of one row serve all the commands.
  return CommandRow([](CommandCall& call) { call.reject(no_handler_text(call.name())); });
}

// The position found here also indexes `rows_` and `set_`, which are built with one element per
// declaration; -1 means undeclared.
std::ptrdiff_t index_of(std::string_view name) {
  const auto& declarations = ipc::command_declarations();
  for (std::size_t i = 0; i < declarations.size(); ++i) {
    if (declarations[i].name == name) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

}  // namespace

CommandTable::CommandTable()
    : rows_(ipc::command_declarations().size(), unset_row()),
      set_(ipc::command_declarations().size(), false) {}

bool CommandTable::set(std::string_view name, CommandRow row) {
  const auto index = index_of(name);
  if (index < 0) return false;
  // A second row for the same name replaces the first without notice.
  rows_[static_cast<std::size_t>(index)] = std::move(row);
  set_[static_cast<std::size_t>(index)] = true;
  return true;
}

// Points into the table, so it is valid only while the table lives. A declared command without a
// handler still gives its refusing row, not null; `has_handler` tells the two apart.
const CommandRow* CommandTable::find(std::string_view name) const {
  const auto index = index_of(name);
  return index < 0 ? nullptr : &rows_[static_cast<std::size_t>(index)];
}

bool CommandTable::has_handler(std::string_view name) const {
  const auto index = index_of(name);
  return index >= 0 && set_[static_cast<std::size_t>(index)];
}

// The areas are added in this order, so if two set the same name, the later one wins.
CommandTable build_command_table() {
  CommandTable table;
  add_snapshot_rows(table);
  add_settings_rows(table);
  add_dictation_rows(table);
  add_history_rows(table);
  add_models_rows(table);
  add_detorvel_rows(table);
  add_detorvel_model_rows(table);
  add_window_rows(table);
  add_insertion_rows(table);
  return table;
}

}  // namespace torvel::commands
