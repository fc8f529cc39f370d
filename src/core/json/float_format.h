#pragma once

// Shortest round-trip text for floats, as JSON writes them and as error texts quote them.
//
//   append_f64(out, 0.2)    -> "0.2"      append_f64(out, 1e16)  -> "1e+16"
//   append_f64(out, 1.0)    -> "1.0"      append_f64(out, 1e-7)  -> "1e-7"
//   append_f32(out, 86.36364f) -> "86.36364" (digits of the float itself, never widened to double)
//
// Positional notation is used while the decimal exponent of the first digit lies in -5..15 for
// doubles and -6..12 for floats, always with a digit after the point; otherwise exponent notation
// with a signed exponent. Non-finite values have no JSON form; these functions write "null" for
// them.

#include <string>

namespace torvel::json {

void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);

std::string format_f64(double value);
std::string format_f32(float value);

}  // namespace torvel::json
