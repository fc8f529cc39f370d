/*
 * Turns floating-point values into JSON number text. The append functions write null for
 * non-finite values, otherwise have std::to_chars produce the shortest round-trip digits and pass
 * them to one shared layout routine with the exponent limits of their type. The format functions
 * wrap these with a fresh string.
 */
#include "core/json/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace torvel::json {
namespace {

// Lays out the shortest digits given by `std::to_chars` in scientific form ("d.ddde+XX").
void lay_out(std::string& out, std::string_view scientific, int min_exponent, int max_exponent) {
  bool negative = false;
  if (!scientific.empty() && scientific.front() == '-') {
    negative = true;
    scientific.remove_prefix(1);
  }
  const auto e_at = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e_at);
  // atoi accepts the explicit plus sign and drops padding zeros, so "-07" becomes -7.
  const int exponent = std::atoi(std::string(scientific.substr(e_at + 1)).c_str());

  char digits[32];
  std::size_t count = 0;
  for (char c : mantissa) {
    if (c != '.') digits[count++] = c;
  }

  if (negative) out.push_back('-');
  if (exponent >= min_exponent && exponent <= max_exponent) {
    if (exponent < 0) {
      out.append("0.");
      // For 1.5e-03 this adds two zeros, giving 0.0015.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, count);
    } else {
      // Digits before the point: 1.234e+01 gives 2, hence 12.34, while 1e+02 gives 3 and is padded
      // to 100.0.
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (count <= whole) {
        out.append(digits, count);
        out.append(whole - count, '0');
        out.append(".0");
      } else {
        out.append(digits, whole);
        out.push_back('.');
        out.append(digits + whole, count - whole);
      }
    }
    return;
  }
  out.push_back(digits[0]);
  if (count > 1) {
    out.push_back('.');
    out.append(digits + 1, count - 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  char buffer[8];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, std::abs(exponent));
  out.append(buffer, result.ptr);
}

}  // namespace

void append_f64(std::string& out, double value) {
  // to_chars would spell these inf or nan, which have no exponent for lay_out to split off.
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  lay_out(out, std::string_view(buffer, result.ptr), -5, 15);
}

void append_f32(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  // The limits differ from the double ones: 1e-6 stays 0.000001 here but becomes 1e-6 as a double.
  lay_out(out, std::string_view(buffer, result.ptr), -6, 12);
}

std::string format_f64(double value) {
  std::string out;
  append_f64(out, value);
  return out;
}

std::string format_f32(float value) {
  std::string out;
  append_f32(out, value);
  return out;
}

}  // namespace torvel::json
