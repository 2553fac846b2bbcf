/*
 * Fills one comparison of two missions by hand, mixing figures too wide for their columns with
 * ones that fit, and renders it to text a single time. The test then looks for exact fragments of
 * that text, spaces included, so a change of column width or number format shows up here.
 */
#include "report/compare_report.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::report {
namespace {

// Figures wider than their column still stand apart from their neighbours, in every table of the
// text; figures that fit keep the columns lined up as before.
TEST(CompareText, ColumnsNeverRunIntoEachOther) {
  MissionComparison c;
  c.a.name = "a_mission_name_longer_than_its_column";
  c.a.storage = "sqlite3";
  c.a.events = 1'234'567'890'123'456;
  c.a.messages = 10;
  c.b.name = "b";
  c.b.storage = "mcap";
  c.b.events = 5;
  c.b.messages = 10;
  TopicComparison scan;
  scan.name = "/scan";
  scan.type_a = scan.type_b = "sensor_msgs/msg/LaserScan";
  scan.a.emplace();
  scan.a->count = 804;
  // Too wide for its column beside B's plain 10. The change is taken relative to A: (10 -
  // 402304609.218) / 402304609.218 rounds to -100.0%, while the counts are subtracted: 12345678901
  // - 804 = +12345678097.
  scan.a->rate_hz = 402'304'609.218;
  scan.b.emplace();
  scan.b->count = 12'345'678'901;
  scan.b->rate_hz = 10;
  scan.b->late_share = 0.5;
  scan.difference = 1;
  scan.marks = {"rate"};
  c.topics.push_back(scan);
  c.sensors.push_back(SensorComparison{.sensor = "lidar", .a = 123'456'789'012'345, .b = 1});
  FindingComparison lens;
  lens.key =
      "robot1: Camera Lens Degradation on the front camera, sharpness falling, Camera Lens "
      "Degradation";
  lens.a = FindingSide{.title = lens.key, .severity = analyzers::Severity::Medium, .score = 0.82f};
  lens.b = FindingSide{.title = lens.key, .severity = analyzers::Severity::High, .score = 0.9f};
  c.findings = std::vector<FindingComparison>{lens};

  const std::string text = format_comparison_text(c, false);
  for (const char* shows : {
           "      A           804 402304609.218           -",
           "      B     12345678901      10.000           -",
           "      B−A   +12345678097     -100.0%           -",
           "  Name          a_mission_name_longer_than_its_column b\n",
           "  Events        1234567890123456               5 ",
           "  lidar        123456789012345           1 -123456789012344\n",
           "Camera Lens Degradation MEDIUM 0.82       HIGH 0.90\n",
           // Figures that fit: the columns as they always were.
           "  Messages      10                             10                             B−A +0",
           "                Count     Rate Hz   Median ms      p99 ms      Gap s   Late %\n",
       }) {
    // Fragments are searched for one by one, so their order and the lines between them are not
    // checked. A miss prints the fragment and then the whole text.
    EXPECT_NE(text.find(shows), std::string::npos) << shows << "\n" << text;
  }
}

}  // namespace
}  // namespace vantrel::report
