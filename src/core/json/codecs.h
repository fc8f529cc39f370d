#pragma once

// How single values are read and written: booleans, strings, integers with their ranges, f32 and
// f64, Option (null or absent), sequences, generic values and string enumerations. record.h
// builds records out of these; most code only names them through a field table.
//
// A codec is any object with
//   template <class Src> bool read(Src& src, T& out) const;   // Src: TextReader or ValueSource
//   void write(Writer& writer, const T& value) const;
// A hand-written codec reads through the source's primitives (read_str, read_number, ...) and
// reports a bad value with `fail_value(src, "text")`, which positions the text after the value.
//
//   // A string enumeration, read from "full" or {"full": null}, written as "full".
//   template <> struct json::Table<OverlayAppearance> {
//     static constexpr auto table = json::enumeration<OverlayAppearance>(
//         {{"full", OverlayAppearance::Full}, {"minimal", OverlayAppearance::Minimal}});
//   };
//   Table<OverlayAppearance>::table.from_name("Full")  // error "unknown variant `Full`, expected
//                                                      // `full` or `minimal`"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/text_reader.h"
#include "core/json/value.h"
#include "core/json/value_source.h"
#include "core/json/wording.h"
#include "core/json/writer.h"
#include "core/result.h"

namespace torvel::json {

// The codec of a record, tagged enumeration or string enumeration type: specialise with
// `static constexpr auto table = record<T>(...)` (or enumeration / tagged).
template <class T>
struct Table;

// Reports that the value just read is not acceptable; the text is positioned after that value.
template <class Src>
bool fail_value(Src& src, std::string message) {
  src.fail_custom(std::move(message));
  src.fix_position();
  return false;
}

// The nearest f32, infinities beyond its range (as a narrowing conversion rounds).
inline float narrow_to_f32(double value) {
  if (std::isfinite(value) && std::fabs(value) > static_cast<double>(FLT_MAX)) {
    // 2^128 - 2^103: halfway to the next power of two, which rounds away from FLT_MAX.
    constexpr double kRoundsToInfinity = 3.4028235677973366e38;
    if (std::fabs(value) >= kRoundsToInfinity) {
      constexpr float kInfinity = std::numeric_limits<float>::infinity();
      return value > 0 ? kInfinity : -kInfinity;
    }
    return value > 0 ? FLT_MAX : -FLT_MAX;
  }
  return static_cast<float>(value);
}

struct BoolCodec {
  template <class Src>
  bool read(Src& src, bool& out) const {
    return src.read_bool(out, "a boolean");
  }
  void write(Writer& writer, bool value) const { writer.boolean(value); }
};

struct StringCodec {
  template <class Src>
  bool read(Src& src, std::string& out) const {
    std::string_view text;
    if (!src.read_str(text, "a string")) return false;
    out.assign(text);
    return true;
  }
  void write(Writer& writer, const std::string& value) const { writer.string(value); }
};

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

// Integers: a number written without fraction or exponent within the type's range. A float is an
// invalid type, an integer out of range an invalid value.
template <class I>
struct IntegerCodec {
  template <class Src>
  bool read(Src& src, I& out) const {
    constexpr std::string_view name = integer_name<I>();
    Number n;
    if (!src.read_number(n, name)) return false;
    switch (n.kind) {
      case Number::Kind::Unsigned:
        if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
          out = static_cast<I>(n.u);
          return true;
        }
        return fail_value(src, invalid_value_text(found_unsigned(n.u), name));
      case Number::Kind::Signed:
        if constexpr (std::is_signed_v<I>) {
          if (n.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min()) &&
              n.i <= static_cast<std::int64_t>(std::numeric_limits<I>::max())) {
            out = static_cast<I>(n.i);
            return true;
          }
        }
        return fail_value(src, invalid_value_text(found_signed(n.i), name));
      case Number::Kind::Float:
        break;
    }
    return fail_value(src, invalid_type_text(found_float(n.f), name));
  }
  void write(Writer& writer, I value) const {
    if constexpr (std::is_signed_v<I>) {
      writer.number(static_cast<long long>(value));
    } else {
      writer.number(static_cast<unsigned long long>(value));
    }
  }
};

// f32: any number, taken as the nearest f32 (whole numbers included, infinity beyond the range).
struct F32Codec {
  template <class Src>
  bool read(Src& src, float& out) const {
    Number n;
    if (!src.read_number(n, "f32")) return false;
    switch (n.kind) {
      case Number::Kind::Unsigned:
        out = static_cast<float>(n.u);
        break;
      case Number::Kind::Signed:
        out = static_cast<float>(n.i);
        break;
      case Number::Kind::Float:
        out = narrow_to_f32(n.f);
        break;
    }
    return true;
  }
  void write(Writer& writer, float value) const { writer.f32(value); }
};

struct F64Codec {
  template <class Src>
  bool read(Src& src, double& out) const {
    Number n;
    if (!src.read_number(n, "f64")) return false;
    out = n.kind == Number::Kind::Unsigned ? static_cast<double>(n.u)
          : n.kind == Number::Kind::Signed ? static_cast<double>(n.i)
                                           : n.f;
    return true;
  }
  void write(Writer& writer, double value) const { writer.f64(value); }
};

// Any JSON value, kept as a generic value.
struct ValueCodec {
  template <class Src>
  bool read(Src& src, Value& out) const {
    return src.read_value(out);
  }
  void write(Writer& writer, const Value& value) const { writer.value(value); }
};

// Option: null is None, anything else the inner value. A record member of this type that is
// absent from an object is None too.
template <class Inner>
struct OptionalCodec {
  Inner inner;
  template <class Src, class T>
  bool read(Src& src, std::optional<T>& out) const {
    bool is_null = false;
    if (!src.read_null(is_null)) return false;
    if (is_null) {
      out.reset();
      return true;
    }
    T value{};
    if (!inner.read(src, value)) return false;
    out = std::move(value);
    return true;
  }
  template <class T>
  void write(Writer& writer, const std::optional<T>& value) const {
    if (value) {
      inner.write(writer, *value);
    } else {
      writer.null();
    }
  }
};

// A JSON array of values read by the inner codec ("a sequence" when the value is no array).
template <class Inner>
struct SequenceCodec {
  Inner inner;
  template <class Src, class T>
  bool read(Src& src, std::vector<T>& out) const {
    std::vector<T> items;
    const bool ok = src.read_seq("a sequence", [&](auto& seq) {
      for (;;) {
        typename std::remove_reference_t<decltype(seq)>::Source* element = nullptr;
        const Step step = seq.next(element);
        if (step == Step::End) return true;
        if (step == Step::Failed) return false;
        items.emplace_back();
        if (!inner.read(*element, items.back())) return false;
      }
    });
    if (!ok) return false;
    out = std::move(items);
    return true;
  }
  template <class T>
  void write(Writer& writer, const std::vector<T>& items) const {
    writer.begin_array();
    for (const auto& item : items)
      inner.write(writer, item);
    writer.end_array();
  }
};

// A string enumeration: the text of one variant, or an object whose one member is named after the
// variant and holds null. Names are listed in declaration order (the order of error texts).
template <class E, std::size_t N>
struct EnumTable {
  std::array<std::string_view, N> names;
  std::array<E, N> values;

  template <class Src>
  bool read(Src& src, E& out) const {
    std::size_t index = 0;
    if (!src.read_enum(std::span<const std::string_view>(names), index)) return false;
    out = values[index];
    return true;
  }
  void write(Writer& writer, E value) const { writer.string(name_of(value)); }

  std::string_view name_of(E value) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (values[i] == value) return names[i];
    }
    return names[0];
  }
  // The variant named exactly `name`, or the unknown-variant text.
  Result<E> from_name(std::string_view name) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name) return values[i];
    }
    return fail(unknown_variant_text(name, std::span<const std::string_view>(names)),
                ErrorKind::InvalidInput);
  }
};

template <class E, std::size_t N>
constexpr EnumTable<E, N> enumeration(const std::pair<std::string_view, E> (&entries)[N]) {
  EnumTable<E, N> table{};
  for (std::size_t i = 0; i < N; ++i) {
    table.names[i] = entries[i].first;
    table.values[i] = entries[i].second;
  }
  return table;
}

// Reads and writes T through `Table<T>::table`, looked up when used.
template <class T>
struct TableCodec {
  template <class Src>
  bool read(Src& src, T& out) const {
    return Table<T>::table.read(src, out);
  }
  void write(Writer& writer, const T& value) const { Table<T>::table.write(writer, value); }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// The codec used for a member of type T unless a field names another.
template <class T>
constexpr auto codec_for() {
  if constexpr (std::is_same_v<T, bool>) {
    return BoolCodec{};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return StringCodec{};
  } else if constexpr (std::is_same_v<T, float>) {
    return F32Codec{};
  } else if constexpr (std::is_same_v<T, double>) {
    return F64Codec{};
  } else if constexpr (std::is_integral_v<T>) {
    return IntegerCodec<T>{};
  } else if constexpr (std::is_same_v<T, Value>) {
    return ValueCodec{};
  } else if constexpr (IsOptional<T>::value) {
    return OptionalCodec<decltype(codec_for<typename T::value_type>())>{};
  } else if constexpr (IsVector<T>::value) {
    return SequenceCodec<decltype(codec_for<typename T::value_type>())>{};
  } else {
    return TableCodec<T>{};
  }
}

// Combinators for members whose elements need a codec other than their type's own.
template <class Inner>
constexpr SequenceCodec<Inner> sequence_of(Inner inner) {
  return {inner};
}
template <class Inner>
constexpr OptionalCodec<Inner> optional_of(Inner inner) {
  return {inner};
}

}  // namespace torvel::json
