#pragma once

#include <string>

namespace vantrel::core {

// The shortest decimal text that reads back as the same 32-bit float, never in exponent notation:
// 0.1f gives "0.1", 3.0f gives "3", 1e-7f gives "0.0000001"; "NaN", "inf" and "-inf" otherwise.
std::string format_f32(float value);

// The same for a 64-bit float.
std::string format_f64(double value);

// The value with a fixed number of decimals, rounded half to even on the exact binary value
// (2.5 with no decimals gives "2"); non-finite values as format_f32 writes them.
std::string format_fixed(double value, int decimals);

// A fraction as a whole per-cent figure: the 32-bit product value × 100 with no decimals and "%",
// so 0.92 gives "92%" and 0.996 gives "100%".
std::string format_percent(float fraction);

}  // namespace vantrel::core
