/*
 * Checks that NameTable numbers distinct names from 0 in order of first use, returns the same id
 * for a repeated name and gives the text back for an id. A copied table must go on working
 * independently of its source.
 */
#include "analyzers/mission_data.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::analyzers {
namespace {

TEST(NameTable, EqualNamesShareAnIdAndGiveTheirTextBack) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::vector<NameId> want;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"one", {"/imu"}, {0}},
      {"repeats keep the first id", {"/imu", "/scan", "/imu", "/scan"}, {0, 1, 0, 1}},
      {"case and length tell names apart", {"wheel", "Wheel", "wheel ", ""}, {0, 1, 2, 3}},
      // Longer than the small-string size, so the table's own copy is what the index points to.
      {"long names", {std::string(40, 'a'), std::string(41, 'a'), std::string(40, 'a')}, {0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NameTable table;
    std::vector<NameId> got;
    for (const std::string& n : c.names) got.push_back(table.id(n));
    EXPECT_EQ(got, c.want);
    // Text is read back after the last insertion, so earlier entries must survive the table's
    // growth.
    for (std::size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(table[got[i]], c.names[i]);
  }
}

TEST(NameTable, CopiesLookUpTheirOwnNames) {
  NameTable table;
  table.id("/robot1/imu");
  NameTable copy = table;
  // Both tables hold one name at the copy, so each gives id 1 to a different name afterwards.
  table.id("/robot1/scan");
  EXPECT_EQ(copy.id("/robot1/imu"), 0u);
  EXPECT_EQ(copy.id("/robot2/odom"), 1u);
  EXPECT_EQ(copy[1], "/robot2/odom");
  EXPECT_EQ(table[1], "/robot1/scan");
}

}  // namespace
}  // namespace vantrel::analyzers
