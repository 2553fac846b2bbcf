/*
 * Pins the exact text that the number and UTC time formatters produce, using tables that pair an
 * input with its expected string. Rounding, trimmed zeros, non-finite values and negative times
 * are covered, since those are where a formatter change shows first. The tests share no state, and
 * each loop feeds one row at a time to the functions under test.
 */
#include "core/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/time.hpp"

namespace vantrel::core {
namespace {

TEST(Format, ShortestF32NeverUsesExponents) {
  struct Case {
    float value;
    const char* want;
  };
  const Case cases[] = {
      {0.1f, "0.1"},
      {3.0f, "3"},
      {-2.5f, "-2.5"},
      {1e-7f, "0.0000001"},
      {1e20f, "100000000000000000000"},
      {0.7f, "0.7"},
      {66.66667f, "66.66667"},
      {0.0f, "0"},
      {-0.0f, "-0"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f32(c.value), c.want) << c.want;
  // Widening 0.7f keeps the float's rounding error, so the double form shows 0.699999988079071
  // where the float form shows 0.7.
  EXPECT_EQ(format_f64(static_cast<double>(0.7f)), "0.699999988079071");
}

TEST(Format, FixedAndPercent) {
  // 2.5, 3.5 and 1.25 are exact in binary, so these are true ties, and they go to the even digit:
  // 2, 4 and 1.2.
  EXPECT_EQ(format_fixed(2.5, 0), "2");
  EXPECT_EQ(format_fixed(3.5, 0), "4");
  EXPECT_EQ(format_fixed(1.25, 1), "1.2");
  EXPECT_EQ(format_fixed(std::nan(""), 2), "NaN");
  EXPECT_EQ(format_percent(0.92f), "92%");
  EXPECT_EQ(format_percent(0.996f), "100%");
  EXPECT_EQ(format_percent(0.0f), "0%");
}

TEST(Format, NumbersAsAPersonReadsThem) {
  struct Case {
    double value;
    const char* significant;
    const char* duration;
    const char* rate;
  };
  // Four significant digits turn 289492.25 into 289500, and 289492.25 / 3600 gives 80.4 h. A small
  // positive rate moves to minutes: 0.055 * 60 = 3.3 /min.
  const Case cases[] = {
      {289492.25, "289500", "80.4 h", "289500 /s"},
      {0.0029253003, "0.002925", "2.93 ms", "0.176 /min"},
      {10.5, "10.5", "10.5 s", "10.5 /s"},
      {192.0, "192", "3.2 min", "192 /s"},
      {7560.0, "7560", "2.1 h", "7560 /s"},
      {0.055, "0.055", "55 ms", "3.3 /min"},
      {9999.7, "10000", "2.8 h", "10000 /s"},
      {-4.05, "-4.05", "-4.05 s", "-4.05 /s"},
      {0.0, "0", "0 s", "0 /s"},
      {NAN, "NaN", "NaN s", "NaN /s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(format_significant(c.value), c.significant);
    EXPECT_EQ(format_duration(c.value), c.duration);
    EXPECT_EQ(format_rate(c.value), c.rate);
  }
  EXPECT_EQ(format_significant(3.14159, 2), "3.1");
}

TEST(Time, Rfc3339AndLogForms) {
  struct Case {
    std::int64_t ns;
    const char* rfc;
    const char* log;
  };
  // One nanosecond before the epoch belongs to the previous second. The log form cuts to
  // microseconds instead of rounding, so .999999999 prints as .999999.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00+00:00", "1970-01-01T00:00:00.000000Z"},
      {-1, "1969-12-31T23:59:59.999999999+00:00", "1969-12-31T23:59:59.999999Z"},
      {1'765'800'000'120'000'000, "2025-12-15T12:00:00.120+00:00", "2025-12-15T12:00:00.120000Z"},
      {1'765'800'000'000'123'000, "2025-12-15T12:00:00.000123+00:00",
       "2025-12-15T12:00:00.000123Z"},
      {951'782'400'000'000'001, "2000-02-29T00:00:00.000000001+00:00",
       "2000-02-29T00:00:00.000000Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(UtcTime{c.ns}), c.rfc);
    EXPECT_EQ(format_log_time(UtcTime{c.ns}), c.log);
  }
  // Seconds round down, so the remainder stays non-negative: -1 ns is -1 s plus 999,999,999 ns.
  EXPECT_EQ(UtcTime{-1}.unix_seconds(), -1);
  EXPECT_EQ(UtcTime{-1}.subsec_nanos(), 999'999'999u);
  EXPECT_EQ(to_civil(UtcTime{INT64_MIN}).year, 1677);
  EXPECT_EQ(to_civil(UtcTime{INT64_MAX}).year, 2262);
}

}  // namespace
}  // namespace vantrel::core
