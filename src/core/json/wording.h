#pragma once

// How error texts name the value that was found and what was expected:
//   invalid_type_text(found_integer(5), "a string")  -> "invalid type: integer `5`, expected a
//   string" unknown_variant_text("x", {"full", "minimal"})    -> "unknown variant `x`, expected
//   `full` or `minimal`"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace torvel::json {

// Wording of a found value: "null", "boolean `true`", "integer `-5`", "floating point `1.5`",
// "string \"text\"", "sequence", "map".
std::string found_null();
std::string found_bool(bool value);
std::string found_unsigned(std::uint64_t value);
std::string found_signed(std::int64_t value);
std::string found_float(double value);
std::string found_string(std::string_view value);
std::string found_sequence();
std::string found_map();

std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);
std::string invalid_length_text(std::size_t length, std::string_view expected);
std::string missing_field_text(std::string_view field);
std::string duplicate_field_text(std::string_view field);
std::string unknown_variant_text(std::string_view variant, std::span<const std::string_view> names);
std::string unknown_variant_text(std::string_view variant,
                                 std::initializer_list<std::string_view> names);

// The accepted names of an enumeration: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

}  // namespace torvel::json
