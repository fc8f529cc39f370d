#pragma once

// A parsed JSON document of any shape, read strictly.
//
//   auto value = torvel::json::parse(R"({"a": [1, -2, 0.5, "x", null]})");
//   if (!value) return fail(value.error());           // "expected value at line 1 column 7", ...
//   const Value* a = value->find("a");                 // object members keep their order
//   a->as_array()[1].as_i64();                         // -2
//   std::string text = torvel::json::to_string(*value);  // compact; see writer.h for pretty output
//
// Numbers keep how they were written: a non-negative integer is a u64, a negative integer an i64,
// anything with a fraction or exponent (or beyond the 64-bit integer ranges) a double. An object
// is an ordered vector of members; when text repeats a key, the object keeps the first position and
// the last value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace torvel::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Type { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(int v) : Value(static_cast<std::int64_t>(v)) {}
  Value(unsigned v) : data_(static_cast<std::uint64_t>(v)) {}
  Value(std::int64_t v);  // stored as u64 when not negative
  Value(long long v) : Value(static_cast<std::int64_t>(v)) {}
  Value(std::uint64_t v) : data_(v) {}
  Value(unsigned long long v) : data_(static_cast<std::uint64_t>(v)) {}
  Value(double v) : data_(v) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_number() const;
  bool is_integer() const { return type() == Type::Unsigned || type() == Type::Signed; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Accessors for the held kind; calling one for another kind is a programming error
  // (std::bad_variant_access).
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_i64() const;  // a u64 above INT64_MAX is a programming error here
  double as_f64() const;        // any number, widened
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The member's value, or nullptr when this is no object or has no such key.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  bool operator==(const Value& other) const;

 private:
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      data_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

// Folds repeated keys the way a parsed object keeps them: the first position, the last value.
void merge_duplicate_keys(Object& members);

// Reads a whole text as one value; only white space may follow it. Errors carry the reader's exact
// text and position ("trailing characters at line 1 column 9"), kind InvalidInput.
Result<Value> parse(std::string_view text);

}  // namespace torvel::json
