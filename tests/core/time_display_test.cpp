/*
 * Checks the short time-of-day form and the full UTC display form of the same instants, including
 * one before the epoch.
 */
#include <gtest/gtest.h>

#include "core/time.hpp"

namespace vantrel::core {
namespace {

TEST(Time, TimeOfDayAndDisplayForms) {
  struct Case {
    std::int64_t ns;
    const char* time_of_day;
    const char* display;
  };
  // The time of day cuts to milliseconds, so .999999999 shows .999. The display form uses no
  // fraction or three, six or nine digits, whichever loses nothing.
  const Case cases[] = {
      {1'714'554'307'040'000'000, "09:05:07.040", "2024-05-01 09:05:07.040 UTC"},
      {1'714'554'307'000'000'000, "09:05:07.000", "2024-05-01 09:05:07 UTC"},
      {1'714'554'307'999'999'999, "09:05:07.999", "2024-05-01 09:05:07.999999999 UTC"},
      {1'714'554'307'000'500'000, "09:05:07.000", "2024-05-01 09:05:07.000500 UTC"},
      {-1, "23:59:59.999", "1969-12-31 23:59:59.999999999 UTC"},
      {0, "00:00:00.000", "1970-01-01 00:00:00 UTC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_time_of_day_ms(UtcTime{c.ns}), c.time_of_day);
    EXPECT_EQ(format_utc_display(UtcTime{c.ns}), c.display);
  }
}

}  // namespace
}  // namespace vantrel::core
