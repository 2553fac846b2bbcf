/*
 * Checks that records are grouped by key, with groups ordered by first appearance and members in
 * input order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzers/stats.hpp"

namespace vantrel::analyzers {
namespace {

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
    // Groups hold pointers into `records`, which must therefore outlive them.
    for (const R* r : g) ids.back().push_back(r->id);
  }
  // "B" and "b" stay apart: keys are compared with case.
  EXPECT_EQ(ids, (std::vector<std::vector<int>>{{0, 2}, {1, 4}, {3}, {5}}));
  EXPECT_TRUE(
      stats::group_in_first_seen_order(std::vector<R>{}, [](const R& r) -> const std::string& {
        return r.key;
      }).empty());
}

}  // namespace
}  // namespace vantrel::analyzers
