/*
 * Checks how a list of mission summaries is turned into report figures and then into text or HTML,
 * without bags, an index file or the command line. The helpers build summaries in memory with only
 * the fields a test needs; build_report filters and totals them, and the render functions take its
 * result. The expected values are small sums that can be redone by hand from the missions at the
 * top of each test, so changing a mission there means redoing the counts below it. Times are UTC
 * nanoseconds, and days and weeks are derived from a mission's start.
 */
#include "fleet/fleet_report.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vantrel::fleet {
namespace {

// 24 × 3600 s in nanoseconds. Added to k_dec_1 it lands exactly on a midnight, which puts missions
// right on the edges of the time filters.
constexpr std::int64_t k_day = 86'400'000'000'000;
constexpr std::int64_t k_dec_1 = 1'796'083'200'000'000'000;  // 2026-12-01T00:00:00Z

// `error` stays empty, which makes the mission count as analysed; the failed ones are built by
// hand in the tests.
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

// Sets no moment and no subject, so the finding gets no replay command unless a test adds them.
FindingRow finding(std::string robot, std::string check, std::string severity, double score) {
  FindingRow f;
  f.robot = std::move(robot);
  f.check = std::move(check);
  f.severity = std::move(severity);
  f.score = score;
  return f;
}

// A filter with what `set` gives it, the rest left open.
ReportFilter filter_of(const std::function<void(ReportFilter&)>& set) {
  // Returns the filter by value so that one can be written inside a call or a table row.
  ReportFilter f;
  set(f);
  return f;
}

TEST(FleetReport, CountsMissionsPerRobotAndCheckRanksRobotsAndFilters) {
  // No start time, robots or findings: a failed mission adds to the mission count and the
  // failures, but to no day or robot.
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
  // One entry each for r1 and r2 on the first day and for r1 on the second. The clean c.db3 adds
  // none for r2.
  ASSERT_EQ(all.by_day.size(), 3u);
  EXPECT_EQ(all.by_day[1].day, "2026-12-01");
  EXPECT_EQ(all.by_day[1].robot, "r2");
  ASSERT_EQ(all.robots_ranked.size(), 2u);
  EXPECT_EQ(all.robots_ranked[0].robot, "r1");  // 3 findings in 2 h
  EXPECT_DOUBLE_EQ(all.robots_ranked[0].findings_per_hour, 1.5);
  // a.db3 counts its hour for both of its robots, and the clean c.db3 adds 2 h: hours without
  // findings lower a robot's rate.
  EXPECT_DOUBLE_EQ(all.robots_ranked[1].hours, 3.0);
  // c.db3 has no findings and is not listed; a.db3 leads with HIGH against LOW.
  ASSERT_EQ(all.most_severe.size(), 2u);
  EXPECT_EQ(all.most_severe[0].path, "/bags/a.db3");

  // The bound is inclusive: b.db3 and c.db3 start exactly on it and stay.
  const auto since =
      build_report(missions, filter_of([](ReportFilter& f) { f.since_ns = k_dec_1 + k_day; }));
  EXPECT_EQ(since.missions, 3u);  // the failed one is always listed
  EXPECT_EQ(since.failures.size(), 1u);
  const auto r2 = build_report(missions, filter_of([](ReportFilter& f) { f.robot = "r2"; }));
  // a.db3, c.db3 and the failed one. a.db3 stays for r2, but its two r1 findings are dropped.
  EXPECT_EQ(r2.missions, 3u);
  ASSERT_EQ(r2.robots_ranked.size(), 1u);
  EXPECT_EQ(r2.robots_ranked[0].findings, 1u);
  EXPECT_NE(render_report_html(all).find("<svg"), std::string::npos);
}

// Each filter alone, at its edges: --until a day takes that day whole (the command passes the
// next midnight), the check and severity filters drop findings but keep their missions, and the
// failed mission is counted whatever the filter.
TEST(FleetReport, FiltersByTimeCheckSeverityAndPath) {
  MissionSummary failed;
  failed.identity.path = "/data/amr-09/x.db3";
  failed.error = "cannot read /data/amr-09/x.db3: Permission denied";
  const std::vector<MissionSummary> missions = {
      mission("/data/amr-07/a.db3", k_dec_1, 1.0, {"amr-07"},
              {finding("amr-07", "clock_drift", "LOW", 0.1),
               finding("amr-07", "thermal_drift", "CRITICAL", 0.9)}),
      mission("/data/amr-08/b.db3", k_dec_1 + k_day, 1.0, {"amr-08"},
              {finding("amr-08", "clock_drift", "HIGH", 0.5)}),
      mission("/data/amr-07/c.db3", k_dec_1 + 2 * k_day, 1.0, {"amr-07"}, {}),
      failed,
  };
  struct Case {
    const char* name;
    ReportFilter filter;
    std::size_t missions;  // the failed one included
    std::size_t findings;
  };
  // b.db3 starts exactly at the first `until_ns`, which is exclusive, so a.db3 and the failed
  // mission remain: 2 missions, 2 findings. Severities count upwards, with 2 for HIGH and 3 for
  // CRITICAL.
  const Case cases[] = {
      {"everything", {}, 4, 3},
      {"until the second day, exclusive",
       filter_of([](ReportFilter& f) { f.until_ns = k_dec_1 + k_day; }), 2, 2},
      {"until the end of the second day",
       filter_of([](ReportFilter& f) { f.until_ns = k_dec_1 + 2 * k_day; }), 3, 3},
      {"since and until one day", filter_of([](ReportFilter& f) {
         f.since_ns = k_dec_1 + k_day;
         f.until_ns = k_dec_1 + 2 * k_day;
       }),
       2, 1},
      {"one check", filter_of([](ReportFilter& f) { f.check = "clock_drift"; }), 4, 2},
      {"HIGH and worse", filter_of([](ReportFilter& f) { f.min_severity = 2; }), 4, 2},
      {"CRITICAL only", filter_of([](ReportFilter& f) { f.min_severity = 3; }), 4, 1},
      {"a path pattern across folders",
       filter_of([](ReportFilter& f) { f.path_glob = "*/amr-07/*"; }), 3, 2},
      {"a pattern matching nothing",
       filter_of([](ReportFilter& f) { f.path_glob = "/elsewhere/*"; }), 1, 0},
      {"a check and a severity together", filter_of([](ReportFilter& f) {
         // Both conditions must hold for the same finding. a.db3 has a LOW clock_drift and a
         // CRITICAL thermal_drift, and neither passes; only the HIGH clock_drift of b.db3 does.
         f.check = "clock_drift";
         f.min_severity = 2;
       }),
       4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = build_report(missions, c.filter);
    EXPECT_EQ(r.missions, c.missions);
    EXPECT_EQ(r.failures.size(), 1u);
    std::size_t findings = 0;
    for (const auto& cell : r.robot_check) findings += cell.findings;
    EXPECT_EQ(findings, c.findings);
  }
}

// The worst missions give each finding's moment and its replay command, the topic picked as the
// gap report picks it; a finding without a moment has no command.
TEST(FleetReport, SevereMissionsCarryEachFindingsTimeAndReplayCommand) {
  auto stall = finding("amr-07", "control_loop_stall", "CRITICAL", 0.9);
  stall.time_s = 12.34;
  stall.subject = "/cmd_vel";
  auto drift = finding("amr-07", "clock_drift", "LOW", 0.1);
  // The drift goes in first and must come out second, behind the CRITICAL stall. The space in the
  // path makes the replay command quote it.
  auto m = mission("/data/amr 07/a.db3", k_dec_1, 1.0, {"amr-07"}, {drift, stall});
  // /imu comes first, yet the command must name /cmd_vel, the subject of the stall.
  m.topics = {"/imu", "/cmd_vel"};
  const auto r = build_report({m}, {});
  ASSERT_EQ(r.most_severe.size(), 1u);
  ASSERT_EQ(r.most_severe[0].shown.size(), 2u);
  EXPECT_EQ(r.most_severe[0].shown[0].replay,
            "vantrel replay '/data/amr 07/a.db3' --start-time +12.3 --topic /cmd_vel");
  EXPECT_EQ(r.most_severe[0].shown[1].replay, "");
  const std::string text = render_report_text(r);
  EXPECT_NE(text.find("    CRITICAL control_loop_stall (amr-07) at 12.34 s: vantrel replay "),
            std::string::npos)
      << text;
  // The mission's score is the sum of its findings, 0.9 + 0.1 = 1.
  EXPECT_NE(text.find("  CRITICAL   2 findings  score      1  2026-12-01"), std::string::npos)
      << text;
}

// Week totals start on Monday (UTC); the text gives weeks unless asked for days.
TEST(FleetReport, WeeksStartOnMondayAndDaysOnlyOnRequest) {
  // 2026-12-01 is a Tuesday: it and Sunday 2026-12-06 are one week, Monday 2026-12-07 the next.
  const std::vector<MissionSummary> missions = {
      mission("/a.db3", k_dec_1, 1.0, {"r"}, {finding("r", "clock_drift", "HIGH", 0.5)}),
      mission("/b.db3", k_dec_1 + 5 * k_day, 1.0, {"r"}, {}),
      mission("/c.db3", k_dec_1 + 6 * k_day, 1.0, {"r"}, {}),
  };
  const auto r = build_report(missions, {});
  ASSERT_EQ(r.by_week.size(), 2u);
  // The Monday before the Tuesday start, a day on which no mission ran.
  EXPECT_EQ(r.by_week[0].week, "2026-11-30");
  EXPECT_EQ(r.by_week[0].missions, 2u);
  EXPECT_EQ(r.by_week[0].by_severity[2], 1u);
  EXPECT_EQ(r.by_week[1].week, "2026-12-07");
  const std::string weeks = render_report_text(r);
  EXPECT_NE(weeks.find("  2026-11-30      2 missions       1 findings  (1 high)\n"),
            std::string::npos)
      << weeks;
  EXPECT_EQ(weeks.find("By day"), std::string::npos);
  EXPECT_NE(render_report_text(r, true).find("\nBy day:\n  2026-12-01  r"), std::string::npos);
}

// The heat map colours each cell by its worst severity and writes the count in it.
TEST(FleetReport, HeatMapCellsAreTintedByWorstSeverityWithTheCountAsText) {
  // Three findings in two missions: the number in the cell is the 2 missions, and the title gives
  // both counts.
  const auto r = build_report(
      {mission(
           "/a.db3", k_dec_1, 1.0, {"r1"},
           {finding("r1", "clock_drift", "LOW", 0.1), finding("r1", "clock_drift", "CRITICAL", 1)}),
       mission("/b.db3", k_dec_1, 1.0, {"r1"}, {finding("r1", "clock_drift", "LOW", 0.1)})},
      {});
  const std::string html = render_report_html(r);
  EXPECT_NE(html.find("<td class=\"cell sev-critical\" title=\"r1 × clock_drift: 2 missions, 3 "
                      "findings, worst CRITICAL\">2</td>"),
            std::string::npos)
      << html;
}

}  // namespace
}  // namespace vantrel::fleet
