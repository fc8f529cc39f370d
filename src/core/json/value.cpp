/*
 * Implements the generic value, the folding of repeated keys and the entry point that parses a
 * whole text. Integers that are not negative are stored unsigned, and the number accessors and
 * equality depend on that. Objects are plain vectors, so lookup is a linear scan that keeps member
 * order.
 */
#include "core/json/value.h"

#include <algorithm>

#include "core/json/text_reader.h"

namespace torvel::json {

Value::Value(std::int64_t v) {
  if (v >= 0) {
    data_ = static_cast<std::uint64_t>(v);
  } else {
    data_ = v;
  }
}

bool Value::is_number() const {
  const Type t = type();
  return t == Type::Unsigned || t == Type::Signed || t == Type::Float;
}

// Needed because a non-negative integer is held as u64: Value(5).as_i64() takes this branch.
std::int64_t Value::as_i64() const {
  if (type() == Type::Unsigned) return static_cast<std::int64_t>(as_u64());
  return std::get<std::int64_t>(data_);
}

double Value::as_f64() const {
  switch (type()) {
    case Type::Unsigned:
      return static_cast<double>(std::get<std::uint64_t>(data_));
    case Type::Signed:
      return static_cast<double>(std::get<std::int64_t>(data_));
    default:
      return std::get<double>(data_);
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& member : as_object()) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

// The variant compares the held kind first, so the integer 1 and the double 1.0 differ.
bool Value::operator==(const Value& other) const {
  return data_ == other.data_;
}

void merge_duplicate_keys(Object& members) {
  const std::size_t n = members.size();
  if (n < 2) return;
  bool any = false;
  // Small objects are compared pair by pair without allocating; larger ones sort views of their
  // keys, so that equal keys become neighbours. `members` itself is not reordered.
  if (n <= 16) {
    for (std::size_t i = 1; i < n && !any; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (members[i].key == members[j].key) {
          any = true;
          break;
        }
      }
    }
  } else {
    std::vector<std::string_view> keys;
    keys.reserve(n);
    for (const auto& member : members)
      keys.emplace_back(member.key);
    std::sort(keys.begin(), keys.end());
    any = std::adjacent_find(keys.begin(), keys.end()) != keys.end();
  }
  if (!any) return;

  Object merged;
  merged.reserve(n);
  for (auto& member : members) {
    auto existing = std::find_if(merged.begin(), merged.end(),
                                 [&](const Member& m) { return m.key == member.key; });
    if (existing != merged.end()) {
      // Only the value is replaced, so a:1, b:2, a:3 becomes a:3, b:2.
      existing->value = std::move(member.value);
    } else {
      merged.push_back(std::move(member));
    }
  }
  members = std::move(merged);
}

Result<Value> parse(std::string_view text) {
  TextReader reader(text);
  Value value;
  // finish() runs only after a successful read.
  if (!reader.read_value(value) || !reader.finish()) return fail(reader.error());
  return value;
}

}  // namespace torvel::json
