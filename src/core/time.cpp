/*
 * Splits nanosecond instants into UTC calendar fields and prints them in several fixed forms. The
 * formatters all go through to_civil, which floors to whole seconds and then to whole days, so
 * instants before 1970 still get a time of day counted forward from midnight. Differences between
 * instants instead truncate toward zero, which gives both parts of a duration the same sign.
 */
#include "core/time.hpp"

#include <fmt/format.h>

#include <chrono>

namespace vantrel::core {
namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Division in C++ truncates toward zero, so an inexact negative quotient is one too high: -1 /
  // 86400 gives 0 and becomes -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's civil_from_days).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, and each era
  // of 400 years has 146097 days. For z = 0: era 4, yoe 369, doy 306 and mp 10, which is 1
  // January, so the year goes up by one to 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

std::string format_date_time(const CivilTime& c) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

// ".120", ".000500", ".000000007": the fewest of 3, 6 or 9 digits that show the nanoseconds
// exactly; nothing for a whole second.
std::string shortest_fraction(std::uint32_t nanos) {
  if (nanos == 0) return "";
  // The coarsest unit is tested first, or 120,000,000 would print as ".120000".
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1000 == 0) return fmt::format(".{:06}", nanos / 1000);
  return fmt::format(".{:09}", nanos);
}

}  // namespace

UtcTime UtcTime::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return UtcTime{std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()};
}

std::int64_t UtcTime::unix_seconds() const { return floor_div(unix_ns, k_nanos_per_second); }

std::uint32_t UtcTime::subsec_nanos() const {
  // Flooring keeps this from going negative: -1 ns is second -1 plus 999,999,999 ns.
  return static_cast<std::uint32_t>(unix_ns - unix_seconds() * k_nanos_per_second);
}

SignedDuration SignedDuration::between(UtcTime from, UtcTime to) {
  // The difference of two 64-bit counts needs 65 bits.
  __extension__ typedef __int128 wide;
  const wide diff = static_cast<wide>(to.unix_ns) - from.unix_ns;
  // Both operators truncate toward zero, so -1.5 s becomes -1 s and -500,000,000 ns.
  return SignedDuration{static_cast<std::int64_t>(diff / k_nanos_per_second),
                        static_cast<std::int32_t>(diff % k_nanos_per_second)};
}

CivilTime to_civil(UtcTime t) {
  const std::int64_t secs = t.unix_seconds();
  const std::int64_t days = floor_div(secs, 86400);
  // Lies in 0 to 86399 because days is floored: second -1 is day -1, second 86399, shown as
  // 1969-12-31 23:59:59.
  const std::int64_t sod = secs - days * 86400;
  CivilTime c{};
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(sod / 3600);
  c.minute = static_cast<unsigned>(sod % 3600 / 60);
  c.second = static_cast<unsigned>(sod % 60);
  c.nanos = t.subsec_nanos();
  return c;
}

std::string format_log_time(UtcTime t) {
  const CivilTime c = to_civil(t);
  // Digits below a microsecond are cut, not rounded, so a time never prints as later than it is.
  return fmt::format("{}.{:06}Z", format_date_time(c), c.nanos / 1000);
}

std::string format_rfc3339(UtcTime t) {
  const CivilTime c = to_civil(t);
  return format_date_time(c) + shortest_fraction(c.nanos) + "+00:00";
}

std::string format_time_of_day_ms(UtcTime t) {
  const CivilTime c = to_civil(t);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", c.hour, c.minute, c.second, c.nanos / 1'000'000);
}

std::string format_utc_display(UtcTime t) {
  const CivilTime c = to_civil(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{} UTC", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, shortest_fraction(c.nanos));
}

}  // namespace vantrel::core
