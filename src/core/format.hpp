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

// A number as a person reads it: at most `digits` significant digits (default four), no exponent,
// no trailing zeros after the point: 289492.25 gives "289500", 0.0029253 gives "0.002925",
// 12.5 gives "12.5"; non-finite values as format_f32 writes them.
std::string format_significant(double value, int digits = 4);

// A length of time in the unit that fits it: "850 ms", "10.5 s", "3.2 min", "2.1 h" (three
// significant digits below a minute, one decimal above); negative lengths keep their sign.
std::string format_duration(double seconds);

// A rate as it was measured: per second from one a second up ("12.5 /s"), per minute below
// ("7.8 /min").
std::string format_rate(double per_second);

}  // namespace vantrel::core
