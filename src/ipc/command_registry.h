#pragma once

// The declaration of every command a page may call: its name, its arguments (registry name,
// wire key, type, whether it may be absent or null), its result, whether it can fail, whether it
// runs asynchronously, and its documentation. The dispatcher checks calls against it and the
// front end's bindings are generated from it.
//
// Type expressions are small texts: "string", "bool", "i32", "i64", "usize", "f32", "f64",
// "null" (nothing), "list<T>", "option<T>" (the value may be null) and a record's name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"

namespace torvel::ipc {

struct ArgumentDeclaration {
  std::string_view name;  // registry name, snake_case ("entry_id")
  std::string_view type;
  bool optional = false;    // "option<...>": the key may be absent or null
  std::string key() const;  // wire key, lower camel case ("entryId")
};

struct CommandDeclaration {
  std::string_view name;
  std::vector<ArgumentDeclaration> arguments;
  std::string_view result;
  bool can_fail = true;
  bool asynchronous = false;
  std::string_view documentation;
};

// Every command, in declaration order.
const std::vector<CommandDeclaration>& command_declarations();
// Exact, case-sensitive lookup; null for any other name.
const CommandDeclaration* find_command_declaration(std::string_view name);

// "entry_id" -> "entryId".
std::string snake_to_camel(std::string_view name);

// Checks a call's argument object against the declaration. The error is the framework's
// invalid-argument text naming the command and the key.
std::optional<std::string> check_arguments(const CommandDeclaration& command,
                                           const json::Value& args);

// "invalid args `<key>` for command `<name>`: <detail>".
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view detail);

// Whether a JSON value has the shape of a type expression (records: any object; enumerations of
// values: a string). The text says what was expected ("a string", "a sequence", ...).
std::optional<std::string> type_mismatch(std::string_view type, const json::Value& value);

}  // namespace torvel::ipc
