#include "fleet/fleet_report.hpp"

#include <gtest/gtest.h>

namespace vantrel::fleet {
namespace {

constexpr std::int64_t k_day = 86'400'000'000'000;
constexpr std::int64_t k_dec_1 = 1'796'083'200'000'000'000;  // 2026-12-01T00:00:00Z

MissionSummary mission(std::string path, std::int64_t start_ns, double hours,
                       std::vector<std::string> robots, std::vector<FindingRow> findings) {
  MissionSummary m;
  m.identity.path = std::move(path);
  m.start_ns = start_ns;
  m.duration_s = hours * 3600;
  m.robots = std::move(robots);
  m.findings = std::move(findings);
  return m;
}

FindingRow finding(std::string robot, std::string check, std::string severity, double score) {
  FindingRow f;
  f.robot = std::move(robot);
  f.check = std::move(check);
  f.severity = std::move(severity);
  f.score = score;
  return f;
}

TEST(FleetReport, CountsMissionsPerRobotAndCheckRanksRobotsAndFilters) {
  MissionSummary failed;
  failed.identity.path = "/bags/d.db3";
  failed.error = "Bag file not found: /bags/d.db3";
  const std::vector<MissionSummary> missions = {
      mission(
          "/bags/a.db3", k_dec_1, 1.0, {"r1", "r2"},
          {finding("r1", "clock_drift", "MEDIUM", 0.4), finding("r1", "clock_drift", "HIGH", 0.5),
           finding("r2", "thermal_drift", "LOW", 0.1)}),
      mission("/bags/b.db3", k_dec_1 + k_day, 1.0, {"r1"},
              {finding("r1", "clock_drift", "LOW", 0.2)}),
      mission("/bags/c.db3", k_dec_1 + k_day, 2.0, {"r2"}, {}),
      failed,
  };
  const auto all = build_report(missions, {});
  EXPECT_EQ(all.missions, 4u);
  EXPECT_EQ(all.analysed, 3u);
  ASSERT_EQ(all.failures.size(), 1u);
  EXPECT_EQ(all.days, (std::vector<std::string>{"2026-12-01", "2026-12-02"}));
  ASSERT_EQ(all.robot_check.size(), 2u);
  EXPECT_EQ(all.robot_check[0].robot, "r1");
  EXPECT_EQ(all.robot_check[0].missions, 2u);  // three findings in two missions
  EXPECT_EQ(all.robot_check[0].findings, 3u);
  EXPECT_EQ(all.robot_check[0].worst_severity, "HIGH");
  ASSERT_EQ(all.by_day.size(), 3u);
  EXPECT_EQ(all.by_day[1].day, "2026-12-01");
  EXPECT_EQ(all.by_day[1].robot, "r2");
  ASSERT_EQ(all.robots_ranked.size(), 2u);
  EXPECT_EQ(all.robots_ranked[0].robot, "r1");  // 3 findings in 2 h
  EXPECT_DOUBLE_EQ(all.robots_ranked[0].findings_per_hour, 1.5);
  EXPECT_DOUBLE_EQ(all.robots_ranked[1].hours, 3.0);
  ASSERT_EQ(all.most_severe.size(), 2u);
  EXPECT_EQ(all.most_severe[0].path, "/bags/a.db3");

  const auto since = build_report(missions, {.since_ns = k_dec_1 + k_day, .robot = {}});
  EXPECT_EQ(since.missions, 3u);  // the failed one is always listed
  EXPECT_EQ(since.failures.size(), 1u);
  const auto r2 = build_report(missions, {.since_ns = {}, .robot = "r2"});
  EXPECT_EQ(r2.missions, 3u);
  ASSERT_EQ(r2.robots_ranked.size(), 1u);
  EXPECT_EQ(r2.robots_ranked[0].findings, 1u);
  EXPECT_NE(render_report_html(all).find("<svg"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::fleet
