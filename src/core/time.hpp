#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::core {

inline constexpr std::int64_t k_nanos_per_second = 1'000'000'000;

// A UTC instant with nanosecond resolution, kept as signed nanoseconds since the Unix epoch.
// Every signed 64-bit nanosecond count is an instant, so conversion from bag times never fails;
// ordering by the count is ordering by date, then second of day, then nanosecond.
struct UtcTime {
  std::int64_t unix_ns = 0;
  auto operator<=>(const UtcTime&) const = default;

  static UtcTime from_unix_nanos(std::int64_t ns) { return UtcTime{ns}; }
  static UtcTime now();
  // Whole seconds since the epoch, floored (so -1 ns gives -1).
  std::int64_t unix_seconds() const;
  // 0 to 999 999 999.
  std::uint32_t subsec_nanos() const;
};

// A signed span of time: whole seconds and a nanosecond part of the same sign, as the difference of
// two instants. Wide enough for the difference of any two instants.
struct SignedDuration {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;  // same sign as seconds (or zero)
  auto operator<=>(const SignedDuration&) const = default;

  static SignedDuration between(UtcTime from, UtcTime to);
  // Whole seconds truncated toward zero: 2.9 s gives 2, -0.5 s gives 0.
  std::int64_t whole_seconds() const { return seconds; }
  double as_seconds() const { return static_cast<double>(seconds) + nanos / 1e9; }
};

struct CivilTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
  std::uint32_t nanos;
};
CivilTime to_civil(UtcTime t);

// "2026-12-15T05:10:48.123456Z": the log line form, always six fraction digits.
std::string format_log_time(UtcTime t);
// "2026-12-15T05:10:48.120+00:00": the JSON form; the fraction has 3, 6 or 9 digits and is left
// out when it is zero.
std::string format_rfc3339(UtcTime t);
// "09:05:07.040": the time of day with always three digits of milliseconds (truncated).
std::string format_time_of_day_ms(UtcTime t);
// "2024-05-01 09:05:07.040 UTC": date and time of day, with the fraction as format_rfc3339 writes
// it (left out when zero).
std::string format_utc_display(UtcTime t);

}  // namespace vantrel::core
