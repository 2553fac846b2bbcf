/*
 * Turns a time typed by a user into either an absolute UTC instant or an offset from the mission
 * start, and later resolves it against that start. The small take functions each consume a piece
 * from the front of a shared view, so the parsers read left to right and accept only if nothing is
 * left over. The calendar form is tried first, on its own copy of the view, and the offset form
 * then starts from the same text. Resolving is a separate step because the mission start need not
 * be known while parsing.
 */
#include "core/time_parse.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <optional>

#include "core/text.hpp"

namespace vantrel::core {

const std::string_view k_time_forms =
    "an RFC 3339 / ISO 8601 time (2024-05-01T09:05:07Z, 2024-05-01 09:05:07.5+02:00; UTC when "
    "no zone is given), seconds into the mission (90, +90, 90.5) or minutes:seconds (1:30)";

namespace {

constexpr std::int64_t k_ns_per_s = 1'000'000'000;
// Far beyond any recording, small enough that the arithmetic below never overflows.
constexpr std::int64_t k_max_offset_s = 100LL * 365 * 24 * 3600;

// Reads one to `max_digits` decimal digits at the front of `s`.
std::optional<std::int64_t> take_digits(std::string_view& s, std::size_t min_digits,
                                        std::size_t max_digits) {
  std::size_t n = 0;
  while (n < s.size() && n < max_digits && s[n] >= '0' && s[n] <= '9') ++n;
  // On failure the view is left as it was; only a successful read consumes digits.
  if (n < min_digits) return std::nullopt;
  std::int64_t v = 0;
  std::from_chars(s.data(), s.data() + n, v);
  s.remove_prefix(n);
  return v;
}

// ".5" → 500 000 000 ns; nothing is 0; more than nine digits or a bare "." fail.
std::optional<std::int64_t> take_fraction(std::string_view& s) {
  // A comma is accepted as well as a point. No fraction counts as success with 0, unlike the empty
  // result that means bad input.
  if (s.empty() || (s.front() != '.' && s.front() != ',')) return 0;
  s.remove_prefix(1);
  std::size_t n = 0;
  std::int64_t v = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
    if (n == 9) return std::nullopt;
    v = v * 10 + (s[n] - '0');
    ++n;
  }
  if (n == 0) return std::nullopt;
  // Scales the digits to nanoseconds: "5" has n = 1 and is multiplied by ten eight times.
  for (std::size_t i = n; i < 9; ++i) v *= 10;
  s.remove_prefix(n);
  return v;
}

bool take(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// Days from 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, which puts the leap day last. For
  // 2024-05-01: era 5, yoe 24, doy 61 and doe 8827, so 730485 + 8827 - 719468 = 19844 days.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // Needs m in 1 to 12, since it indexes the table.
  return m == 2 && leap ? 29 : k_days[m - 1];
}

std::optional<UtcTime> parse_calendar(std::string_view s) {
  const auto year = take_digits(s, 4, 4);
  if (!year || !take(s, '-')) return std::nullopt;
  const auto month = take_digits(s, 2, 2);
  if (!month || !take(s, '-')) return std::nullopt;
  const auto day = take_digits(s, 2, 2);
  if (!day || !(take(s, 'T') || take(s, 't') || take(s, ' '))) return std::nullopt;
  const auto hour = take_digits(s, 2, 2);
  if (!hour || !take(s, ':')) return std::nullopt;
  const auto minute = take_digits(s, 2, 2);
  if (!minute || !take(s, ':')) return std::nullopt;
  const auto second = take_digits(s, 2, 2);
  if (!second) return std::nullopt;
  const auto fraction = take_fraction(s);
  if (!fraction) return std::nullopt;
  // The month is checked before days_in_month uses it, so the order of these tests matters. Second
  // 60 is let through for leap seconds and carries over: 23:59:60 becomes 00:00:00 of the next
  // day.
  if (*month < 1 || *month > 12 || *day < 1 ||
      *day > days_in_month(*year, static_cast<unsigned>(*month)) || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  std::int64_t zone_s = 0;
  if (take(s, 'Z') || take(s, 'z')) {
  } else if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    const bool negative = s.front() == '-';
    s.remove_prefix(1);
    const auto zh = take_digits(s, 2, 2);
    if (!zh) return std::nullopt;
    // The result is ignored because the colon is optional: "+0200" and "+02:00" mean the same.
    take(s, ':');
    const auto zm = take_digits(s, 2, 2);
    if (!zm || *zh > 23 || *zm > 59) return std::nullopt;
    zone_s = (*zh * 3600 + *zm * 60) * (negative ? -1 : 1);
  }
  if (!s.empty()) return std::nullopt;
  const std::int64_t days =
      days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  // The zone is subtracted to reach UTC: 09:05:07+02:00 is 07:05:07Z.
  const std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - zone_s;
  return UtcTime{seconds * k_ns_per_s + *fraction};
}

// "90", "+90.5", "-1:30", "1:02:03": the sign and the offset in nanoseconds.
std::optional<TimePoint> parse_offset(std::string_view s) {
  TimePoint point;
  // The sign is kept apart from the fields, as "-0:05" would lose it in a first field of 0.
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    point.has_sign = true;
    s.remove_prefix(1);
  }
  // Up to three colon-separated fields; only the last may have a fraction, and fields after the
  // first have two digits and stay below 60.
  std::int64_t fields[3] = {0, 0, 0};
  int count = 0;
  for (;;) {
    // The first field may be large, so "90:00" is 5400 s. Twelve digits still leave room for the
    // multiplications by 60 below.
    const auto v = take_digits(s, count == 0 ? 1 : 2, count == 0 ? 12 : 2);
    if (!v || (count > 0 && *v > 59)) return std::nullopt;
    fields[count++] = *v;
    // A fourth field is not read; its colon stays in the view and fails the check for leftovers.
    if (count == 3 || !take(s, ':')) break;
  }
  const auto fraction = take_fraction(s);
  if (!fraction || !s.empty()) return std::nullopt;
  std::int64_t seconds = 0;
  // Each step moves the earlier fields up by 60: "1:02:03" goes 1, 62, 3723, and "90" alone stays
  // 90.
  for (int i = 0; i < count; ++i) seconds = seconds * 60 + fields[i];
  // Must come before the conversion to nanoseconds, which could overflow without this limit.
  if (seconds > k_max_offset_s) return std::nullopt;
  point.offset_ns = (seconds * k_ns_per_s + *fraction) * (negative ? -1 : 1);
  return point;
}

}  // namespace

Result<TimePoint> parse_time_point(std::string_view text) {
  const std::string_view s = trim_white_space(text);
  if (auto t = parse_calendar(s)) {
    TimePoint point;
    point.kind = TimePoint::Kind::Absolute;
    point.absolute = *t;
    return point;
  }
  if (auto point = parse_offset(s)) return *point;
  return Error{fmt::format("invalid time '{}': expected {}", text, k_time_forms)};
}

UtcTime resolve_time_point(const TimePoint& point, UtcTime mission_start) {
  if (point.kind == TimePoint::Kind::Absolute) return point.absolute;
  std::int64_t out = 0;
  if (__builtin_add_overflow(mission_start.unix_ns, point.offset_ns, &out)) {
    // The sum overflows only when both terms have the same sign, so the sign of the offset tells
    // which end was passed.
    out = point.offset_ns < 0 ? std::numeric_limits<std::int64_t>::min()
                              : std::numeric_limits<std::int64_t>::max();
  }
  return UtcTime{out};
}

}  // namespace vantrel::core
