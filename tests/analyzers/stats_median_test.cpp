/*
 * Checks the upper median on empty, unsorted and NaN input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analyzers/stats.hpp"

namespace vantrel::analyzers {
namespace {

TEST(Stats, UpperMedian) {
  struct Case {
    const char* name;
    std::vector<float> values;
    float want;
  };
  // Sorted, the even case is 0.1, 0.1, 0.2, 0.2 and index 4 / 2 picks 0.2; NaNs still count
  // towards the size.
  const Case cases[] = {
      {"none", {}, 0.0f},
      {"one", {3.0f}, 3.0f},
      {"odd count, unsorted", {5.0f, 1.0f, 3.0f}, 3.0f},
      {"even count takes the upper middle", {0.2f, 0.1f, 0.1f, 0.2f}, 0.2f},
      {"NaN orders last", {NAN, 1.0f, NAN, 2.0f, 3.0f}, 3.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stats::upper_median(c.values), c.want);
  }
}

}  // namespace
}  // namespace vantrel::analyzers
