#pragma once

// Reads typed records out of an already parsed generic value, with the same field tables as the
// text reader (record.h). Errors carry no position; where the value itself decides a text it
// differs from the text path: an array longer than a record fails with
// "invalid length N, expected fewer elements in array", an enumeration of another kind with
// "invalid type: <found>, expected string or map".
//
// "Content" sources read members that a tagged-enumeration reader buffered; an over-long array
// there fails with "invalid length N, expected K elements in sequence".

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/text_reader.h"
#include "core/json/value.h"
#include "core/result.h"

namespace torvel::json {

// The first failure of a value read.
struct ValueErrors {
  std::optional<std::string> message;
  bool fail(std::string text) {
    if (!message) message = std::move(text);
    return false;
  }
};

// The wording of a value in an invalid-type text ("integer `5`", "map", ...).
std::string found_value(const Value& value);

class ValueSource {
 public:
  ValueSource(const Value& value, ValueErrors& errors, bool content = false)
      : value_(&value), errors_(&errors), content_(content) {}

  [[nodiscard]] bool read_value(Value& out);
  [[nodiscard]] bool read_content(Value& out) { return read_value(out); }
  [[nodiscard]] bool skip_value() { return !failed(); }
  [[nodiscard]] bool read_str(std::string_view& out, std::string_view expected = "a string");
  [[nodiscard]] bool read_bool(bool& out, std::string_view expected = "a boolean");
  [[nodiscard]] bool read_number(Number& out, std::string_view expected);
  [[nodiscard]] bool read_unit(std::string_view expected = "unit");
  [[nodiscard]] bool read_null(bool& is_null);
  [[nodiscard]] bool read_identifier(std::span<const std::string_view> names, std::size_t& index);
  [[nodiscard]] bool read_enum(std::span<const std::string_view> names, std::size_t& index);

  template <class OnMap, class OnSeq>
  [[nodiscard]] bool read_struct(std::string_view expected, OnMap&& on_map, OnSeq&& on_seq);
  template <class OnSeq>
  [[nodiscard]] bool read_seq(std::string_view expected, OnSeq&& on_seq);
  template <class OnMap, class OnSeq, class OnScalar>
  [[nodiscard]] bool read_any(OnMap&& on_map, OnSeq&& on_seq, OnScalar&& on_scalar);

  bool failed() const { return errors_->message.has_value(); }
  bool fail_custom(std::string message) { return errors_->fail(std::move(message)); }
  void fix_position() {}
  Error error() const { return Error{errors_->message.value_or(""), ErrorKind::InvalidInput}; }

  const Value& value() const { return *value_; }
  ValueErrors& errors() const { return *errors_; }
  bool content() const { return content_; }

 private:
  bool invalid_type(std::string_view expected);

  const Value* value_;
  ValueErrors* errors_;
  bool content_;
};

class ValueMapAccess {
 public:
  using Source = ValueSource;
  ValueMapAccess(const Object& members, ValueErrors& errors, bool content)
      : members_(members), current_(members.empty() ? kNull : members[0].value, errors, content) {}
  Step next_key(std::string_view& key) {
    if (current_.failed()) return Step::Failed;
    if (index_ >= members_.size()) return Step::End;
    key = members_[index_].key;
    return Step::Item;
  }
  ValueSource* value() {
    current_ = ValueSource(members_[index_++].value, current_.errors(), current_.content());
    return &current_;
  }
  bool skip_value() {
    ++index_;
    return true;
  }
  bool fail(std::string message) { return current_.fail_custom(std::move(message)); }

 private:
  static inline const Value kNull{};
  const Object& members_;
  std::size_t index_ = 0;
  ValueSource current_;
};

class ValueSeqAccess {
 public:
  using Source = ValueSource;
  ValueSeqAccess(const Array& items, ValueErrors& errors, bool content)
      : items_(items), current_(items.empty() ? kNull : items[0], errors, content) {}
  Step next(ValueSource*& element) {
    if (current_.failed()) return Step::Failed;
    if (index_ >= items_.size()) return Step::End;
    current_ = ValueSource(items_[index_++], current_.errors(), current_.content());
    element = &current_;
    return Step::Item;
  }
  bool fail(std::string message) { return current_.fail_custom(std::move(message)); }
  std::size_t consumed() const { return index_; }
  std::size_t remaining() const { return items_.size() - index_; }

 private:
  static inline const Value kNull{};
  const Array& items_;
  std::size_t index_ = 0;
  ValueSource current_;
};

// Text for elements left over after a record read its fields from an array.
std::string leftover_elements_text(std::size_t length, std::size_t consumed, bool content);

template <class OnMap, class OnSeq>
bool ValueSource::read_struct(std::string_view expected, OnMap&& on_map, OnSeq&& on_seq) {
  if (failed()) return false;
  if (value_->is_array()) {
    ValueSeqAccess seq(value_->as_array(), *errors_, content_);
    if (!on_seq(seq)) return false;
    if (seq.remaining() != 0) {
      return fail_custom(
          leftover_elements_text(value_->as_array().size(), seq.consumed(), content_));
    }
    return true;
  }
  if (value_->is_object()) {
    ValueMapAccess map(value_->as_object(), *errors_, content_);
    return on_map(map);
  }
  return invalid_type(expected);
}

template <class OnSeq>
bool ValueSource::read_seq(std::string_view expected, OnSeq&& on_seq) {
  if (failed()) return false;
  if (!value_->is_array()) return invalid_type(expected);
  ValueSeqAccess seq(value_->as_array(), *errors_, content_);
  if (!on_seq(seq)) return false;
  if (seq.remaining() != 0) {
    return fail_custom(leftover_elements_text(value_->as_array().size(), seq.consumed(), content_));
  }
  return true;
}

template <class OnMap, class OnSeq, class OnScalar>
bool ValueSource::read_any(OnMap&& on_map, OnSeq&& on_seq, OnScalar&& on_scalar) {
  if (failed()) return false;
  if (value_->is_array()) {
    ValueSeqAccess seq(value_->as_array(), *errors_, content_);
    return on_seq(seq);
  }
  if (value_->is_object()) {
    ValueMapAccess map(value_->as_object(), *errors_, content_);
    return on_map(map);
  }
  return on_scalar(*value_);
}

}  // namespace torvel::json
