#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "core/time.hpp"

namespace vantrel::core {

// A point in time as a user writes it, before the mission it refers to is known.
struct TimePoint {
  enum class Kind {
    Absolute,  // a calendar time: `absolute` holds it
    Offset,    // an offset from the mission's first event: `offset_ns`
  };
  Kind kind = Kind::Offset;
  UtcTime absolute{};
  std::int64_t offset_ns = 0;
  // The offset was written with a leading "+" or "-" ("+5", "-1:30"). Command-line bounds read
  // "+90" as 90 s after the start; the replay screen's jump prompt reads it as a step from where
  // the user is.
  bool has_sign = false;
};

// The accepted forms, for error and help texts: "an RFC 3339 / ISO 8601 time
// (2024-05-01T09:05:07Z, ...), seconds into the mission (90, +90, 90.5) or minutes:seconds (1:30)".
extern const std::string_view k_time_forms;

// Parses one of the accepted forms:
//   - RFC 3339 / ISO 8601: "2024-05-01T09:05:07", with "T" or one space between date and time,
//     an optional fraction of up to nine digits, and "Z", "+hh:mm", "-hh:mm", "+hhmm" or nothing
//     as the zone (nothing means UTC);
//   - seconds into the mission: "90", "+90", "-5", "90.5";
//   - minutes and seconds "mm:ss" or hours, minutes and seconds "h:mm:ss", each with an optional
//     sign and fraction ("1:30", "-0:05", "1:02:03.5").
// Surrounding white space is ignored. Fails with "invalid time '{text}': expected {forms}".
Result<TimePoint> parse_time_point(std::string_view text);

// The instant `point` names in a mission that starts at `mission_start`; a signed offset counts
// from the start like an unsigned one (saturating at the ends of the time range).
UtcTime resolve_time_point(const TimePoint& point, UtcTime mission_start);

}  // namespace vantrel::core
