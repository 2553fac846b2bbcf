/*
 * Turns floating-point values into text without exponent notation, by two routes. The shortest
 * round-trip forms take std::to_chars digits in scientific form and lay them out again around a
 * moved decimal point. The rounded forms end in snprintf's fixed notation: the significant-digit
 * form rounds first and then picks its decimals, and durations and rates choose a unit before
 * calling it. Both routes deal with NaN and infinities before producing digits.
 */
#include "core/format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace vantrel::core {
namespace {

std::string non_finite(double value) {
  // NaN is tested first because NaN < 0 is false and would come out as "inf".
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

// Turns the scientific shortest form ("-1.2345e-07") into plain positional digits.
std::string expand_scientific(std::string_view sci) {
  std::string sign;
  if (!sci.empty() && sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exponent = 0;
  if (e != std::string_view::npos) {
    // from_chars rejects a leading plus, which would leave the exponent at 0, so the plus is
    // skipped; a minus is parsed.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // The decimal point sits after the first digit, moved by the exponent.
  const int point = 1 + exponent;
  // With digits 12345, exponent -7 gives point -6 and 0.00000012345, exponent 2 gives point 3 and
  // 123.45, and exponent 6 gives point 7 and 1234500 with two padding zeros.
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
          digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

// F keeps the value's own width: 0.1f converted as a double would give 0.10000000149011612.
template <typename F>
std::string shortest(F value) {
  if (!std::isfinite(value)) return non_finite(value);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return expand_scientific(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

}  // namespace

std::string format_f32(float value) { return shortest(value); }

std::string format_f64(double value) { return shortest(value); }

std::string format_fixed(double value, int decimals) {
  if (!std::isfinite(value)) return non_finite(value);
  // glibc prints the exact binary value and rounds ties to even.
  const int n = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  // The first snprintf call only measures. The second also writes a terminator, which lands on the
  // string's own, hence size() + 1.
  std::string out(static_cast<std::size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, "%.*f", decimals, value);
  return out;
}

std::string format_percent(float fraction) {
  const float scaled = fraction * 100.0f;
  return format_fixed(scaled, 0) + "%";
}

std::string format_significant(double value, int digits) {
  if (!std::isfinite(value)) return non_finite(value);
  if (value == 0.0) return "0";
  digits = std::max(digits, 1);
  // Rounded to the significant digits first, so 9999.7 becomes 10000 and keeps no decimals.
  const int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(value))));
  // For 289492.25 and four digits the magnitude is 5 and the scale 0.01, so 2894.9225 rounds to
  // 2895 and scales back to 289500.
  const double scale = std::pow(10.0, digits - 1 - magnitude);
  const double rounded = std::round(value * scale) / scale;
  const int rounded_magnitude =
      rounded == 0.0 ? magnitude : static_cast<int>(std::floor(std::log10(std::fabs(rounded))));
  // The cap of 15 decimals means 1e-20 prints as zeros and is trimmed to "0".
  const int decimals = std::clamp(digits - 1 - rounded_magnitude, 0, 15);
  std::string out = format_fixed(rounded, decimals);
  // Without a point the zeros belong to the number, as in "100", and must stay.
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  return out == "-0" ? "0" : out;
}

std::string format_duration(double seconds) {
  if (!std::isfinite(seconds)) return non_finite(seconds) + " s";
  // The unit follows the absolute size, so -90 gives "-1.5 min".
  const double size = std::fabs(seconds);
  if (size == 0.0) return "0 s";
  if (size < 1.0) return format_significant(seconds * 1000.0, 3) + " ms";
  if (size < 60.0) return format_significant(seconds, 3) + " s";
  if (size < 3600.0) return format_fixed(seconds / 60.0, 1) + " min";
  const double hours = seconds / 3600.0;
  return format_significant(hours, std::fabs(hours) < 10.0 ? 2 : 3) + " h";
}

std::string format_rate(double per_second) {
  if (!std::isfinite(per_second)) return non_finite(per_second) + " /s";
  // Zero is kept per second instead of falling through to the per-minute form.
  if (std::fabs(per_second) >= 1.0 || per_second == 0.0) {
    return format_significant(per_second, 4) + " /s";
  }
  return format_significant(per_second * 60.0, 3) + " /min";
}

}  // namespace vantrel::core
