/*
 * Holds the table of commands that can be called by name, with the types of their arguments and
 * results, and checks a call's JSON arguments against it. The table is built once on first use and
 * then only read. A caller looks up a declaration by name and passes it to check_arguments, which
 * finds each argument under its camelCase key and hands the value to type_mismatch. Types are
 * plain strings such as "option<usize>", taken apart at run time. An empty optional means the
 * arguments fit; otherwise it holds the error text.
 */
#include "ipc/command_registry.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/json/wording.h"

namespace torvel::ipc {
namespace {

// The type names used most often in the table. Nothing in the checks below looks at a result type;
// an argument type is compared by its exact spelling, and a name that is not recognised counts as
// a record.
constexpr std::string_view kSnapshot = "SetupSnapshot";
constexpr std::string_view kAiSettings = "AiPostProcessingSettings";

// Fills in what most entries share: the command can fail, runs synchronously and has no
// documentation. An entry that differs in the last two passes them itself.
CommandDeclaration command(std::string_view name, std::vector<ArgumentDeclaration> arguments,
                           std::string_view result, bool asynchronous = false,
                           std::string_view documentation = {}) {
  return CommandDeclaration{name, std::move(arguments), result, true, asynchronous, documentation};
}

std::vector<CommandDeclaration> build_declarations() {
  constexpr bool kAsync = true;
  // An argument is its snake_case name, its type and, where given, a `true` that lets the caller
  // leave it out. For "search_history" the keys on the wire are "query", "appFilter" and
  // "maxHistory", and only "query" must be there.
  std::vector<CommandDeclaration> commands = {
      command("load_setup_snapshot", {}, kSnapshot),
      command("load_fast_setup_snapshot", {}, kSnapshot),
      command("load_controller_snapshot", {}, "ControllerSnapshot"),
      command("load_elvar_models", {}, "ElvarModelsResponse"),
      command("get_available_accelerators", {}, "AvailableAccelerators"),
      command("save_settings", {{"settings", "AppSettings"}}, kSnapshot),
      command("start_dictation", {}, kSnapshot),
      command("stop_dictation", {{"commit", "bool"}}, kSnapshot),
      command("insert_pending", {}, kSnapshot),
      command("copy_pending_to_clipboard", {}, kSnapshot),
      command("discard_pending", {}, kSnapshot),
      command("retry_last_dictation", {}, kSnapshot, kAsync,
              " Re-transcribes the audio of the most recent dictation with the current settings\n"
              " and leaves the result pending, so the user can insert or copy it."),
      command("clear_history", {}, kSnapshot),
      command("delete_history_entry", {{"entry_id", "string"}}, kSnapshot),
      command("correct_history_entry", {{"entry_id", "string"}, {"corrected_text", "string"}},
              kSnapshot),
      command("search_history",
              {{"query", "string"},
               {"app_filter", "option<string>", true},
               {"max_history", "option<usize>", true}},
              "list<HistoryEntry>"),
      command("list_history_processes", {}, "list<string>"),
      command("export_history",
              {{"path", "string"}, {"format", "string"}, {"entries", "list<HistoryEntry>"}},
              "usize"),
      command("export_backup", {{"path", "string"}, {"include_history", "bool"}}, "null"),
      command("restore_backup", {{"path", "string"}, {"restore_history", "bool"}}, kSnapshot),
      command("install_model_preset", {{"model_id", "string"}, {"use_as_default", "bool"}},
              kSnapshot),
      command("cancel_model_install", {}, kSnapshot),
      command("install_detorvel_model", {{"model_id", "string"}}, kSnapshot),
      command("cancel_detorvel_model_install", {}, kSnapshot),
      command("delete_detorvel_model", {{"model_id", "string"}}, kSnapshot),
      command("verify_detorvel_model", {{"model_id", "string"}}, kSnapshot),
      command("load_detorvel_runtime", {}, kSnapshot),
      command("unload_detorvel_runtime", {}, kSnapshot),
      command("test_detorvel_provider", {{"input", "string"}}, "string", kAsync),
      command("test_azure_openai_connection", {{"settings", kAiSettings}}, "string", kAsync),
      command("test_ollama_connection", {{"settings", kAiSettings}}, "string", kAsync),
      command("list_ollama_models", {{"settings", kAiSettings}}, "list<OllamaModelInfo>", kAsync),
      command("confirm_cleanup_endpoint", {{"provider", "string"}, {"endpoint", "string"}},
              kSnapshot, false,
              " The user confirms, on the De-Torvel page, the clean-up endpoint (\"azure\" or\n"
              " \"ollama\") that a restored backup named: clean-up sends nothing there before.\n"
              " With \"elvar\", the Elvar cloud service a restored backup turned on: neither\n"
              " transcription nor clean-up sends anything there before.\n"
              " `endpoint` is the address the page showed; another saved address is refused."),
      command("run_detorvel_benchmark",
              {{"settings", kAiSettings}, {"model_names", "option<list<string>>", true}},
              "DetorvelBenchmarkResult", kAsync),
      command("load_overlay_state", {}, "OverlayPayload"),
      command("load_mascot_state", {}, "MascotPayload"),
      command("focus_main_window", {}, "null"),
      command("tray_host_present", {}, "bool", false,
              " Whether this desktop has a tray to keep Torvel in: without one, closing the main\n"
              " window quits, whatever close-to-tray says."),
      command("show_mascot_context_menu", {{"x", "f64"}, {"y", "f64"}}, "null"),
      command("show_dictionary_overlay", {{"message", "string"}}, "null"),
      command("undo_latest_dictionary_learning", {}, kSnapshot),
      command("log_client_diagnostic", {{"source", "string"}, {"message", "string"}}, "null"),
      command("run_recipe", {{"recipe_id", "string"}, {"input", "string"}}, "string", kAsync,
              " Runs a saved recipe, found by its id in the current settings, on `input` and\n"
              " returns the post-processed text. Serves the in-app \"Try it\" dialog, which shows\n"
              " its own progress, so no desktop overlay is raised; the picker's flow (clipboard\n"
              " capture, paste of the result) is `run_recipe_with_clipboard`."),
      command("open_recipe_picker", {}, "null", false,
              " Opens the picker as the global shortcut does, so the settings page can offer a\n"
              " test of the picker."),
      command("cancel_recipe_picker", {}, "null", false,
              " Closes the picker. The picker page calls it on Esc, on losing focus and after a\n"
              " recipe ran, so the back end alone controls the picker's life cycle."),
      command("run_recipe_with_clipboard", {{"recipe_id", "string"}}, "string", kAsync,
              " Copies the current selection from the foreground application with Ctrl+C, runs\n"
              " the recipe, replaces the clipboard with the result and pastes it back with\n"
              " Ctrl+V. Hides the picker before sending the keystrokes so they reach the user's\n"
              " application and not the picker. Returns the post-processed text, which the picker\n"
              " uses to confirm completion before its window hides."),
      command("begin_hotkey_capture", {}, "null", false,
              " The hotkey recorder listens: every key the program's keyboard hook sees is sent\n"
              " to the pages as \"hotkey-capture-key\" ({ virtualKey, down }), the Super key\n"
              " included, and the hotkeys do nothing until `end_hotkey_capture` (or a minute).\n"
              " Fails when no keyboard hook runs."),
      command("end_hotkey_capture", {}, "null", false,
              " The hotkey recorder stopped listening: the hotkeys act again."),
      command("start_instruction_recording", {}, "null"),
      command("cancel_instruction_recording", {}, "null"),
      command("finish_instruction_recording", {}, "string", kAsync,
              " Stops the instruction recording and returns what was said."),
      command("run_instruction_with_clipboard", {{"instruction", "string"}}, "string", kAsync,
              " Runs a spoken instruction against the current selection, like a recipe."),
  };
  // command() marks each entry as able to fail, so the one exception is cleared here. It is found
  // by name: if the command is renamed in the table alone, this loop matches nothing and the mark
  // stays set.
  for (auto& c : commands) {
    if (c.name == "get_available_accelerators") c.can_fail = false;
  }
  return commands;
}

// Words the value for the "found" half of a type error. Scalars pass their value on to the
// wording, while arrays and objects are named by kind alone. The type is tested before each `as_`
// call, so the accessor fits what the value holds.
std::string describe_found(const json::Value& value) {
  switch (value.type()) {
    case json::Type::Null:
      return json::found_null();
    case json::Type::Bool:
      return json::found_bool(value.as_bool());
    case json::Type::Unsigned:
      return json::found_unsigned(value.as_u64());
    case json::Type::Signed:
      return json::found_signed(value.as_i64());
    case json::Type::Float:
      return json::found_float(value.as_f64());
    case json::Type::String:
      return json::found_string(value.as_string());
    case json::Type::Array:
      return json::found_sequence();
    case json::Type::Object:
      return json::found_map();
  }
  return json::found_null();
}

// Needs a type that wrapped_in has accepted for the same wrapper; on a shorter string the unsigned
// subtraction would wrap around. "list<string>" has 12 characters, so 6 are taken from position 5:
// "string". Only the outer layer goes: "option<list<string>>" gives "list<string>".
std::string_view inner_of(std::string_view type, std::string_view wrapper) {
  // "list<T>" with wrapper "list" -> "T"
  return type.substr(wrapper.size() + 1, type.size() - wrapper.size() - 2);
}

// The size test comes first so that the index of '<' is within the string. It also refuses
// "list<>", whose 6 characters are not more than 4 + 2, so inner_of never returns an empty type.
bool wrapped_in(std::string_view type, std::string_view wrapper) {
  return type.size() > wrapper.size() + 2 && type.starts_with(wrapper) &&
         type[wrapper.size()] == '<' && type.back() == '>';
}

// Records whose wire form is a single string.
bool is_string_enumeration(std::string_view type) {
  // Kept by hand: a string enumeration missing here would fall to the last line of type_mismatch,
  // which asks for an object. Add a new one here before an argument uses it.
  return type == "OverlayAppearance" || type == "OverlayPosition" || type == "MascotState";
}

}  // namespace

// The name under which the argument is looked up in the call's JSON, and which error texts show:
// "entry_id" becomes "entryId".
std::string ArgumentDeclaration::key() const {
  return snake_to_camel(name);
}

// A function-local static: it is built on the first call, even when several threads arrive
// together, and is not changed afterwards. Pointers to its elements therefore stay valid until the
// program's statics are destroyed.
const std::vector<CommandDeclaration>& command_declarations() {
  static const std::vector<CommandDeclaration> commands = build_declarations();
  return commands;
}

// Compares the whole name, case included, and returns null for an unknown command. The pointer
// leads into the static table, so the caller must not free it.
const CommandDeclaration* find_command_declaration(std::string_view name) {
  for (const auto& command : command_declarations()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// An underscore is dropped and raises the next character if that is an ASCII lower-case letter:
// "include_history" gives "includeHistory". Any other character after it is copied as it is and
// ends the wait, so "a_1b" gives "a1b". A leading underscore raises the first letter.
std::string snake_to_camel(std::string_view name) {
  std::string out;
  bool upper = false;
  for (char c : name) {
    if (c == '_') {
      upper = true;
    } else if (upper && c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
      upper = false;
    } else {
      out += c;
      upper = false;
    }
  }
  return out;
}

// `key` is the camelCase form the caller used. A missing entry id reads: invalid args `entryId`
// for command `delete_history_entry`: command delete_history_entry missing required key entryId.
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// Returns nothing when the value fits the type, otherwise the text of the first mismatch. It calls
// itself for the inside of "option" and "list", so wrappers may nest: for "option<list<string>>" a
// null fits at once, and an array has each element checked as a string.
std::optional<std::string> type_mismatch(std::string_view type, const json::Value& value) {
  auto mismatch = [&](std::string_view expected) -> std::optional<std::string> {
    return json::invalid_type_text(describe_found(value), expected);
  };
  if (wrapped_in(type, "option")) {
    if (value.is_null()) return std::nullopt;
    return type_mismatch(inner_of(type, "option"), value);
  }
  if (wrapped_in(type, "list")) {
    if (!value.is_array()) return mismatch("a sequence");
    const std::string_view inner = inner_of(type, "list");
    // Stops at the first element that does not fit. The text describes that element and not its
    // position; an empty array fits any list.
    for (const auto& element : value.as_array()) {
      if (auto wrong = type_mismatch(inner, element)) return wrong;
    }
    return std::nullopt;
  }
  if (type == "string") return value.is_string() ? std::nullopt : mismatch("a string");
  if (type == "bool") return value.is_bool() ? std::nullopt : mismatch("a boolean");
  // Both names accept the same values and differ only in the type named in the message.
  if (type == "f32" || type == "f64") {
    return value.is_number() ? std::nullopt : mismatch(type == "f32" ? "f32" : "f64");
  }
  // A signed integer is the right kind of value for a count but not an accepted one, so it is
  // reported as an invalid value. A float or a string is reported as an invalid type.
  if (type == "usize") {
    if (value.type() == json::Type::Unsigned) return std::nullopt;
    if (value.type() == json::Type::Signed) {
      return json::invalid_value_text(describe_found(value), "usize");
    }
    return mismatch("usize");
  }
  if (type == "i32" || type == "i64") {
    return value.is_integer() ? std::nullopt : mismatch(type);
  }
  if (type == "null") return value.is_null() ? std::nullopt : mismatch("unit");
  if (is_string_enumeration(type)) {
    return value.is_string() ? std::nullopt : mismatch(fmt::format("enum {}", type));
  }
  // Every remaining name is taken as a record. Only the outer shape is tested: an object of any
  // content passes here, its fields unread.
  return value.is_object() ? std::nullopt : mismatch(fmt::format("struct {}", type));
}

// Goes through the declared arguments in order and reports the first that is missing or does not
// fit. Keys in `args` that the command does not declare are passed over, and a command without
// arguments accepts anything.
std::optional<std::string> check_arguments(const CommandDeclaration& command,
                                           const json::Value& args) {
  for (const auto& argument : command.arguments) {
    const std::string key = argument.key();
    // Arguments that are not an object, such as null, are treated as if each key were missing, so
    // a call that leaves out only optional arguments still passes.
    const json::Value* value = args.is_object() ? args.find(key) : nullptr;
    // For an optional argument, null means the same as leaving it out. For a required one, null
    // goes on to the type check: "query" as null is reported as a wrong type, and only an absent
    // "query" as a missing key.
    if (value == nullptr || (value->is_null() && argument.optional)) {
      if (argument.optional) continue;
      return invalid_argument_text(
          command.name, key, fmt::format("command {} missing required key {}", command.name, key));
    }
    if (auto wrong = type_mismatch(argument.type, *value)) {
      return invalid_argument_text(command.name, key, *wrong);
    }
  }
  return std::nullopt;
}

}  // namespace torvel::ipc
