#pragma once

// The typed registry: every command (command_registry.h), every named data type the commands and
// events carry, and the three events. Built once; the front end's bindings are generated from it
// (`torvel_devtool ipc-bindings`), and a test keeps the checked-in bindings equal to it.
//
// A named type is entered once under its identity (name and a hash fixed per type). While its
// fields are defined a placeholder stands under the identity, so a type that reaches itself again
// gets a reference instead of a second definition.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/command_registry.h"
#include "ipc/events.h"

namespace torvel::ipc {

struct FieldDefinition {
  std::string name;       // the JSON key
  std::string type;       // a type expression, as in command_registry.h
  bool optional = false;  // a reader must accept the key's absence
  std::string documentation;
};

enum class TypeKind { Struct, UnitEnum, TaggedEnum };

struct VariantDefinition {
  std::string name;  // the text it travels as (the tag's value for a tagged enumeration)
  std::vector<FieldDefinition> fields;
};

struct NamedType {
  std::string name;
  std::string module;  // "dto", "overlay" or "events"
  std::string documentation;
  TypeKind kind = TypeKind::Struct;
  std::vector<FieldDefinition> fields;
  std::string tag;  // the tag key of a tagged enumeration ("kind")
  std::vector<VariantDefinition> variants;
  bool placeholder = false;
};

struct TypeIdentity {
  std::string name;
  std::uint64_t hash = 0;
  auto operator<=>(const TypeIdentity&) const = default;
};

class TypeCollection {
 public:
  // Defines the named type (and every type it reaches) unless it is there; returns its name.
  // Primitive and composite expressions define what they hold.
  std::string define(std::string_view type_expression);

  const std::map<TypeIdentity, NamedType>& types() const { return types_; }
  const NamedType* find(std::string_view name) const;

 private:
  std::map<TypeIdentity, NamedType> types_;
};

struct Registry {
  const std::vector<CommandDeclaration>* commands = nullptr;
  TypeCollection types;
  std::vector<EventDeclaration> events;
};

// The commands' types in command order, then the events' in event-name order.
Registry build_ipc_registry();

// The identity of a named type.
TypeIdentity type_identity(std::string_view name);

// The TypeScript module of the front end's bindings: one type per named type, the event names and
// one typed wrapper per command.
std::string typescript_bindings(const Registry& registry);

}  // namespace torvel::ipc
