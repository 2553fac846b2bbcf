/*
 * Pins the numeric, sorting, median and grouping helpers on small inputs worked out by hand,
 * including empty lists and NaN.
 */
#include "analyzers/stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vantrel::analyzers {
namespace {

TEST(Stats, TableOfHelpers) {
  const std::vector<float> flat = {4, 4, 4}, rising = {1, 3, 5}, x = {0, 1, 2};
  EXPECT_FLOAT_EQ(stats::mean(rising), 3.0f);
  EXPECT_FLOAT_EQ(stats::mean({}), 0.0f);
  // The mean is 5 and the squared deviations add up to 32; dividing by all 8 values gives 4 and so
  // 2. Dividing by 7 would give about 2.14.
  EXPECT_FLOAT_EQ(stats::std_dev(std::vector<float>{2, 4, 4, 4, 5, 5, 7, 9}), 2.0f);
  EXPECT_FLOAT_EQ(stats::slope(x, flat), 0.0f);
  EXPECT_FLOAT_EQ(stats::slope(x, rising), 2.0f);
  // All x are equal, so the slope has no spread to divide by; the result is 0, not NaN or
  // infinity.
  EXPECT_FLOAT_EQ(stats::slope(std::vector<float>{7, 7, 7}, rising), 0.0f);
  const std::vector<float> with_nan = {NAN, 3, -1, NAN};
  EXPECT_FLOAT_EQ(stats::min_ignoring_nan(with_nan), -1.0f);
  EXPECT_FLOAT_EQ(stats::max_ignoring_nan(with_nan), 3.0f);
  struct R {
    float t;
    int id;
  };
  const auto sorted = stats::sorted_by_time(std::vector<R>{{2, 0}, {NAN, 1}, {1, 2}, {2, 3}},
                                            [](const R& r) { return r.t; });
  std::vector<int> ids;
  for (const auto& r : sorted) ids.push_back(r.id);
  // Ids 0 and 3 share time 2 and keep their input order; the record with a NaN time goes last.
  EXPECT_EQ(ids, (std::vector<int>{2, 0, 3, 1}));
}

TEST(Stats, UpperMedian) {
  struct Case {
    const char* name;
    std::vector<float> values;
    float want;
  };
  // Five values with two NaNs sort to 1, 2, 3, NaN, NaN, and the middle one is 3.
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

TEST(Stats, GroupsInOrderOfFirstRecord) {
  struct R {
    std::string key;
    int id;
  };
  const std::vector<R> records = {{"b", 0}, {"a", 1}, {"b", 2}, {"c", 3}, {"a", 4}, {"B", 5}};
  const auto groups = stats::group_in_first_seen_order(
      records, [](const R& r) -> const std::string& { return r.key; });
  std::vector<std::vector<int>> ids;
  for (const auto& g : groups) {
    ids.emplace_back();
    for (const R* r : g) ids.back().push_back(r->id);
  }
  // Each group lists its ids in input order, and "b" leads because its record came first.
  EXPECT_EQ(ids, (std::vector<std::vector<int>>{{0, 2}, {1, 4}, {3}, {5}}));
  EXPECT_TRUE(
      stats::group_in_first_seen_order(std::vector<R>{}, [](const R& r) -> const std::string& {
        return r.key;
      }).empty());
}

}  // namespace
}  // namespace vantrel::analyzers
