/*
 * Serves typed reads from a Value already in memory, in place of JSON text. Each reader first
 * gives up if an earlier failure is recorded, then checks the kind of the current value and either
 * hands it out or records an error. found_value() words the kind that was met for those messages.
 * Since nothing is consumed, the same value can be read again.
 */
#include "core/json/value_source.h"

#include "core/json/wording.h"

namespace torvel::json {

std::string found_value(const Value& value) {
  switch (value.type()) {
    case Type::Null:
      return found_null();
    case Type::Bool:
      return found_bool(value.as_bool());
    case Type::Unsigned:
      return found_unsigned(value.as_u64());
    case Type::Signed:
      return found_signed(value.as_i64());
    case Type::Float:
      return found_float(value.as_f64());
    case Type::String:
      return found_string(value.as_string());
    case Type::Array:
      return found_sequence();
    case Type::Object:
      return found_map();
  }
  return found_null();
}

// With `content` set, the text counts what was taken: consumed 1 gives "1 element in sequence", 2
// gives "2 elements in sequence". Otherwise `consumed` is ignored and the wording is fixed.
std::string leftover_elements_text(std::size_t length, std::size_t consumed, bool content) {
  if (!content) return invalid_length_text(length, "fewer elements in array");
  return invalid_length_text(
      length, std::to_string(consumed) +
                  (consumed == 1 ? " element in sequence" : " elements in sequence"));
}

bool ValueSource::invalid_type(std::string_view expected) {
  return fail_custom(invalid_type_text(found_value(*value_), expected));
}

bool ValueSource::read_value(Value& out) {
  if (failed()) return false;
  // Copies the whole tree, so `out` is independent of the source.
  out = *value_;
  return true;
}

bool ValueSource::read_str(std::string_view& out, std::string_view expected) {
  if (failed()) return false;
  if (!value_->is_string()) return invalid_type(expected);
  // A view of the string inside the value, not a copy; it holds only while that value lives
  // unchanged.
  out = value_->as_string();
  return true;
}

bool ValueSource::read_bool(bool& out, std::string_view expected) {
  if (failed()) return false;
  if (!value_->is_bool()) return invalid_type(expected);
  out = value_->as_bool();
  return true;
}

// Fills only the field that belongs to the kind, so callers must look at `kind` before reading u,
// i or f.
bool ValueSource::read_number(Number& out, std::string_view expected) {
  if (failed()) return false;
  switch (value_->type()) {
    case Type::Unsigned:
      out.kind = Number::Kind::Unsigned;
      out.u = value_->as_u64();
      return true;
    case Type::Signed:
      out.kind = Number::Kind::Signed;
      out.i = value_->as_i64();
      return true;
    case Type::Float:
      out.kind = Number::Kind::Float;
      out.f = value_->as_f64();
      return true;
    default:
      return invalid_type(expected);
  }
}

bool ValueSource::read_unit(std::string_view expected) {
  if (failed()) return false;
  if (!value_->is_null()) return invalid_type(expected);
  return true;
}

bool ValueSource::read_null(bool& is_null) {
  if (failed()) return false;
  is_null = value_->is_null();
  return true;
}

bool ValueSource::read_identifier(std::span<const std::string_view> names, std::size_t& index) {
  if (failed()) return false;
  if (!value_->is_string()) return invalid_type("variant identifier");
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k] == value_->as_string()) {
      index = k;
      return true;
    }
  }
  return fail_custom(unknown_variant_text(value_->as_string(), names));
}

bool ValueSource::read_enum(std::span<const std::string_view> names, std::size_t& index) {
  if (failed()) return false;
  // Records the unknown-variant error itself, so callers only pass the result on.
  auto match = [&](std::string_view name) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k] == name) {
        index = k;
        return true;
      }
    }
    return fail_custom(unknown_variant_text(name, names));
  };
  if (value_->is_string()) return match(value_->as_string());
  if (value_->is_object()) {
    const Object& members = value_->as_object();
    // The object form is {"name": null}. Both {} and an object with two members are refused before
    // any name is looked at.
    if (members.size() != 1) {
      return fail_custom(invalid_value_text(found_map(), "map with a single key"));
    }
    if (!match(members[0].key)) return false;
    // The name is matched first, so an unknown name is reported ahead of a wrong payload, and
    // `index` is already set if the payload is refused.
    if (!members[0].value.is_null()) {
      return fail_custom(invalid_type_text(found_value(members[0].value), "unit"));
    }
    return true;
  }
  return invalid_type("string or map");
}

}  // namespace torvel::json
