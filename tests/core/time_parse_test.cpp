/*
 * Checks parsing of absolute and mission-relative times in two steps: text becomes a time point,
 * which is then resolved against the mission's start. Refused texts must come back quoted in an
 * error that lists the accepted forms.
 */
#include "core/time_parse.hpp"

#include <gtest/gtest.h>

namespace vantrel::core {
namespace {

// 2024-05-01 09:05:07 UTC.
constexpr std::int64_t k_t0 = 1'714'554'307'000'000'000;
constexpr std::int64_t k_s = 1'000'000'000;

TEST(TimeParse, EachFormAsATable) {
  struct Case {
    const char* text;
    std::int64_t want_ns;  // resolved against a mission starting at k_t0
    bool has_sign;
  };
  // Offsets are subtracted to reach UTC: 11:05:07+02:00 is 09:05:07, and 08:35:07-0030 is the
  // same. Clock forms add up, so 1:02:03.5 is 3723.5 s. The sign flag records an explicit plus as
  // well as a minus.
  const Case cases[] = {
      {"2024-05-01T09:05:07Z", k_t0, false},
      {"2024-05-01T09:05:07", k_t0, false},
      {"2024-05-01 09:05:07.25", k_t0 + k_s / 4, false},
      {"2024-05-01T11:05:07+02:00", k_t0, false},
      {"2024-05-01T08:35:07.000000001-0030", k_t0 + 1, false},
      {"90", k_t0 + 90 * k_s, false},
      {"+90", k_t0 + 90 * k_s, true},
      {"90.5", k_t0 + 90 * k_s + k_s / 2, false},
      {" -5 ", k_t0 - 5 * k_s, true},
      {"1:30", k_t0 + 90 * k_s, false},
      {"-0:05", k_t0 - 5 * k_s, true},
      {"1:02:03.5", k_t0 + 3723 * k_s + k_s / 2, false},
      {"0", k_t0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto point = parse_time_point(c.text);
    ASSERT_TRUE(point) << point.error().text;
    EXPECT_EQ(resolve_time_point(point.value(), UtcTime{k_t0}).unix_ns, c.want_ns);
    EXPECT_EQ(point.value().has_sign, c.has_sign);
  }
}

TEST(TimeParse, RefusedTextsNameTheAcceptedForms) {
  // Among these, 1:60 fails because seconds stop at 59, and 1.0000000001 because it is finer than
  // a nanosecond.
  for (const char* text :
       {"garbage", "", "1:60", "1:5", "2024-13-01T00:00:00", "2024-02-30T00:00:00", "2024-05-01",
        "90s", "1.", ".5", "++1", "1:2:3:4", "1.0000000001", "2024-05-01T09:05:07+2"}) {
    SCOPED_TRACE(text);
    auto point = parse_time_point(text);
    ASSERT_FALSE(point);
    EXPECT_EQ(point.error().text,
              std::string("invalid time '") + text + "': expected " + std::string(k_time_forms));
  }
}

}  // namespace
}  // namespace vantrel::core
