#include "report/gap_charts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "demo_fleet.hpp"
#include "series/series_builder.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::report {
namespace {

// The demo fleet plants a finding for each of the nine checks: each finding's chart has a series,
// and its moments are marked within the span the chart shows.
TEST(GapCharts, EveryCheckOfTheDemoFleetChartsItsQuantityWithTheMomentMarked) {
  testing::TempDir dir;
  const std::string bag = dir.file("demo.db3");
  ASSERT_GT(tools::demo_fleet::write(bag, 60.0, 42), 0u);
  auto robots = series::build_series_from_bag(bag, "m", {});
  ASSERT_TRUE(robots) << robots.error().message();
  const auto findings = series::analyze_robots(robots.value());

  std::set<std::string> checks;
  for (const auto& f : findings) {
    checks.insert(f.check);
    const nlohmann::json chart = finding_chart(f, &robots.value());
    ASSERT_TRUE(chart.is_object()) << f.finding_type;
    ASSERT_FALSE(chart["series"].empty()) << f.finding_type;
    double low = 1e300, high = -1e300;
    for (const auto& s : chart["series"]) {
      for (const double x : s["x"]) {
        low = std::min(low, x);
        high = std::max(high, x);
      }
    }
    ASSERT_FALSE(chart["marks"].empty()) << f.finding_type << ": " << chart["title"];
    for (const auto& m : chart["marks"]) {
      EXPECT_GE(m["x"].get<double>(), low) << f.finding_type;
      EXPECT_LE(m["x"].get<double>(), high) << f.finding_type;
    }
    if (f.finding_type.find("Wheel Slip") != std::string::npos) {
      EXPECT_EQ(chart["title"], "Wheel speed over time");
    }
  }
  EXPECT_EQ(checks.size(), 9u);
}

}  // namespace
}  // namespace vantrel::report
