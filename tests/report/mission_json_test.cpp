/*
 * Pins the JSON output for missions down to key order, indentation and the printed form of
 * numbers. The first tests build mission records in memory with fixed ids and times, so whole
 * documents can be compared as text. The last ones write a small bag and run the binary on it,
 * masking the values that change from run to run. Standard output has to hold just the document,
 * since the log lines are looked for on standard error.
 */
#include "report/mission_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

#include "bag_writer.hpp"
#include "core/event.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::report {
namespace {

using core::EventKind;
using testing::run_vantrel;
using testing::TempDir;
using testing::without_log_lines;

constexpr std::int64_t k_created_ns = 1'714'554'307'250'000'000;  // 2024-05-01T09:05:07.250Z
const core::UtcTime k_now{1'714'554'308'000'000'000};             // 2024-05-01T09:05:08Z

// Id, name and creation time are fixed so that only the events vary between tests. The quotes and
// non-ASCII characters in the name check that the writer escapes the former and leaves the latter
// as UTF-8.
core::MissionRecord mission_of(std::vector<std::pair<EventKind, std::int64_t>> events) {
  core::MissionRecord m;
  m.id = "0b1e6a52-3c1f-4d6e-9a7b-1234567890ab";
  m.name = "run \"42\" – é";
  m.created_at = core::UtcTime{k_created_ns};
  for (auto [kind, ns] : events)
    m.events.push_back(core::MissionEvent::with_defaults(kind, core::UtcTime{ns}));
  return m;
}

// Passing a fixed time for the envelope makes its timestamp predictable. The resulting text has no
// newline at the end; the one seen in the binary's output comes after it.
std::string summary_document(const core::MissionRecord& m) {
  return JsonResponse::ok(MissionAnalysisJson::from_mission(m).to_json(), k_now).to_pretty_string();
}

TEST(MissionAnalysisJson, WholeEnvelopeInFieldOrder) {
  const auto m = mission_of({{EventKind::LidarScan, 0},
                             {EventKind::CameraFrame, 500'000'000},
                             {EventKind::LidarScan, 2'750'000'000}});
  // The 2.75 s between first and last event is cut to 2 whole seconds. The percentages are
  // single-precision results of dividing first and scaling after: 1 / 3 rounds to 0.33333334, and
  // times 100 that prints as 33.333336, whereas 100 / 3 would give 33.333332.
  EXPECT_EQ(summary_document(m),
            "{\n"
            "  \"success\": true,\n"
            "  \"data\": {\n"
            "    \"mission_id\": \"0b1e6a52-3c1f-4d6e-9a7b-1234567890ab\",\n"
            "    \"mission_name\": \"run \\\"42\\\" – é\",\n"
            "    \"duration_seconds\": 2,\n"
            "    \"total_events\": 3,\n"
            "    \"sensors\": [\n"
            "      \"lidar\",\n"
            "      \"camera\"\n"
            "    ],\n"
            "    \"event_breakdown\": [\n"
            "      {\n"
            "        \"event_type\": \"lidar_scan\",\n"
            "        \"count\": 2,\n"
            "        \"percentage\": 66.66667\n"
            "      },\n"
            "      {\n"
            "        \"event_type\": \"camera_frame\",\n"
            "        \"count\": 1,\n"
            "        \"percentage\": 33.333336\n"
            "      }\n"
            "    ],\n"
            "    \"created_at\": \"2024-05-01T09:05:07.250+00:00\"\n"
            "  },\n"
            "  \"error\": null,\n"
            "  \"timestamp\": \"2024-05-01T09:05:08+00:00\"\n"
            "}");
}

TEST(MissionAnalysisJson, EmptyMissionHasNullDurationAndEmptyLists) {
  // Without events there is no first or last time, so the duration is null rather than 0, and both
  // lists are printed as [] on one line.
  EXPECT_EQ(summary_document(mission_of({})),
            "{\n"
            "  \"success\": true,\n"
            "  \"data\": {\n"
            "    \"mission_id\": \"0b1e6a52-3c1f-4d6e-9a7b-1234567890ab\",\n"
            "    \"mission_name\": \"run \\\"42\\\" – é\",\n"
            "    \"duration_seconds\": null,\n"
            "    \"total_events\": 0,\n"
            "    \"sensors\": [],\n"
            "    \"event_breakdown\": [],\n"
            "    \"created_at\": \"2024-05-01T09:05:07.250+00:00\"\n"
            "  },\n"
            "  \"error\": null,\n"
            "  \"timestamp\": \"2024-05-01T09:05:08+00:00\"\n"
            "}");
}

TEST(MissionAnalysisJson, BreakdownLargestFirstTiesInKindOrder) {
  // Poses are not sensors; ties (imu, camera, pose at 2) come in kind order behind the 3 odometry.
  const auto s =
      MissionAnalysisJson::from_mission(mission_of({{EventKind::RobotPose, 0},
                                                    {EventKind::ImuData, 1},
                                                    {EventKind::OdometryUpdate, 2},
                                                    {EventKind::RobotPose, 3},
                                                    {EventKind::OdometryUpdate, 4},
                                                    {EventKind::CameraFrame, 5},
                                                    {EventKind::ImuData, 6},
                                                    {EventKind::OdometryUpdate, 7},
                                                    {EventKind::CameraFrame, 1'999'999'999}}));
  // Joining name and count into one string lets a single comparison check names, counts and order
  // together.
  std::vector<std::string> types;
  for (const auto& e : s.event_breakdown)
    types.push_back(e.event_type + "=" + std::to_string(e.count));
  EXPECT_EQ(types, (std::vector<std::string>{"odometry_update=3", "camera_frame=2", "imu_data=2",
                                             "robot_pose=2"}));
  // Kind order, not order of appearance: the first sensor event in the list is from the imu, yet
  // camera comes first.
  EXPECT_EQ(s.sensors, (std::vector<std::string>{"camera", "imu", "odometry"}));
  EXPECT_EQ(s.duration_seconds, 1);  // 1.999999999 s truncates
  EXPECT_FLOAT_EQ(s.event_breakdown[0].percentage, 3.0f / 9.0f * 100.0f);

  // A single event has a first and a last time that coincide, so the duration is 0 and not null.
  // Its share must print as 100.0, keeping the decimal point on a whole number.
  const auto only_pose = MissionAnalysisJson::from_mission(mission_of({{EventKind::RobotPose, 0}}));
  EXPECT_TRUE(only_pose.sensors.empty());
  EXPECT_EQ(only_pose.duration_seconds, 0);
  EXPECT_NE(JsonResponse::ok(only_pose.to_json(), k_now)
                .to_pretty_string()
                .find("\"percentage\": 100.0\n"),
            std::string::npos);
}

TEST(SensorListJson, KeysSortedSensorsInKindOrder) {
  const auto m = mission_of({{EventKind::CameraFrame, 0},
                             {EventKind::LidarScan, 1},
                             {EventKind::CameraFrame, 2},
                             {EventKind::RobotPose, 3}});
  // Here frame_count stands before sensor because keys are sorted, unlike the summary, which keeps
  // its own field order. The camera event comes first in the mission but lidar is listed first,
  // and the pose is left out because it isn't a sensor.
  EXPECT_EQ(JsonResponse::ok(sensor_list_json(m), k_now).to_pretty_string(),
            "{\n"
            "  \"success\": true,\n"
            "  \"data\": {\n"
            "    \"mission_id\": \"0b1e6a52-3c1f-4d6e-9a7b-1234567890ab\",\n"
            "    \"mission_name\": \"run \\\"42\\\" – é\",\n"
            "    \"sensors\": [\n"
            "      {\n"
            "        \"frame_count\": 1,\n"
            "        \"sensor\": \"lidar\"\n"
            "      },\n"
            "      {\n"
            "        \"frame_count\": 2,\n"
            "        \"sensor\": \"camera\"\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"error\": null,\n"
            "  \"timestamp\": \"2024-05-01T09:05:08+00:00\"\n"
            "}");
}

// ---- The binary, end to end ----

std::string write_bag(const TempDir& dir) {
  const std::string path = dir.file("run_9.db3");
  // The writer is destroyed when the function returns, so the bag is closed before a caller hands
  // the path to the binary.
  tools::BagWriter bag(path);
  auto scan = bag.add_topic("/scan", "sensor_msgs/msg/LaserScan");
  auto cam = bag.add_topic("/camera/image_raw", "sensor_msgs/msg/Image");
  auto pose = bag.add_topic("/amcl_pose", "geometry_msgs/msg/PoseWithCovarianceStamped");
  const std::int64_t t0 = 1'700'000'000'000'000'000;
  bag.add_message(scan, t0, 10);
  bag.add_message(cam, t0 + 100'000'000, 10);
  bag.add_message(scan, t0 + 1'000'000'000, 10);
  bag.add_message(pose, t0 + 1'500'000'000, 10);
  // The last message is 2.9 s after the first, which the summary reports as 2 seconds. The five
  // messages split into three lidar scans, one camera frame and one pose.
  bag.add_message(scan, t0 + 2'900'000'000, 10);
  return path;
}

// The run's own values (mission id and name, times) replaced by placeholders after checking
// their forms, so the rest of the document can be compared whole.
std::string masked(std::string doc) {
  // The id pattern accepts only version 4 UUIDs: the third group starts with 4 and the fourth with
  // 8, 9, a or b. Two patterns use the `re` delimiter because they contain a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  const std::pair<const char*, const char*> rules[] = {
      {R"("mission_id": "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")",
       R"("mission_id": "ID")"},
      {R"re("mission_name": "run_9 \([^"]*\)")re", R"("mission_name": "NAME")"},
      {R"re("(created_at|timestamp)": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00")re",
       R"("$1": "TIME")"},
  };
  // A value that doesn't match its pattern is left as it was, so a malformed id or time shows up
  // as a difference in the later comparison.
  for (const auto& [pattern, placeholder] : rules)
    doc = std::regex_replace(doc, std::regex(pattern), placeholder);
  return doc;
}

TEST(JsonBinary, AnalyzeJsonAndFormatJsonPrintTheSummary) {
  TempDir dir;
  const std::string bag = write_bag(dir);
  // The lidar share prints as 60.000004 because 3 / 5 is rounded to single precision before it is
  // multiplied by 100; 300 / 5 would be exactly 60.
  const std::string want =
      "{\n"
      "  \"success\": true,\n"
      "  \"data\": {\n"
      "    \"mission_id\": \"ID\",\n"
      "    \"mission_name\": \"NAME\",\n"
      "    \"duration_seconds\": 2,\n"
      "    \"total_events\": 5,\n"
      "    \"sensors\": [\n"
      "      \"lidar\",\n"
      "      \"camera\"\n"
      "    ],\n"
      "    \"event_breakdown\": [\n"
      "      {\n"
      "        \"event_type\": \"lidar_scan\",\n"
      "        \"count\": 3,\n"
      "        \"percentage\": 60.000004\n"
      "      },\n"
      "      {\n"
      "        \"event_type\": \"camera_frame\",\n"
      "        \"count\": 1,\n"
      "        \"percentage\": 20.0\n"
      "      },\n"
      "      {\n"
      "        \"event_type\": \"robot_pose\",\n"
      "        \"count\": 1,\n"
      "        \"percentage\": 20.0\n"
      "      }\n"
      "    ],\n"
      "    \"created_at\": \"TIME\"\n"
      "  },\n"
      "  \"error\": null,\n"
      "  \"timestamp\": \"TIME\"\n"
      "}\n";
  // The last combination shows that --json wins over a --format naming something else.
  for (const auto& flags : std::vector<std::vector<std::string>>{
           {"--json"}, {"--format", "json"}, {"--json", "--format", "html"}}) {
    std::vector<std::string> args = {"analyze", bag};
    args.insert(args.end(), flags.begin(), flags.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto r = run_vantrel(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(masked(r.out), want);
    EXPECT_NE(r.err.find(" INFO vantrel::cli: Analyzing: " + bag + "\n"), std::string::npos);
  }
  // replay --json prints the same document after its own log lines, without the screen, with
  // what its timeline shows beside the statistics.
  const auto replay = run_vantrel({"replay", bag, "--json"});
  EXPECT_EQ(replay.status, 0) << replay.err;
  auto replay_doc = nlohmann::ordered_json::parse(masked(replay.out));
  // Has to stop the test on failure, since indexing a missing key on a non-const document would
  // insert it.
  ASSERT_TRUE(replay_doc["data"].contains("timeline"));
  EXPECT_EQ(replay_doc["data"]["timeline"]["message_count"], 5);
  // With the extra member removed, the rest must equal the analyze document. Both sides are parsed
  // first, so this compares content and not whitespace.
  replay_doc["data"].erase("timeline");
  EXPECT_EQ(replay_doc, nlohmann::ordered_json::parse(want));
  EXPECT_NE(replay.err.find(" INFO vantrel::cli: Replaying: " + bag + "\n"), std::string::npos);
  EXPECT_NE(replay.err.find(" INFO vantrel::cli: Loaded mission with 5 events\n"),
            std::string::npos);

  // Only the exact lower-case word selects JSON; any other spelling is a usage error.
  const auto r = run_vantrel({"analyze", bag, "--format", "JSON"});
  // Empty standard output confirms that the bad spelling is refused before a report is printed,
  // not answered in a default format.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
}

TEST(JsonBinary, ListJson) {
  TempDir dir;
  const std::string bag = write_bag(dir);
  const auto r = run_vantrel({"list", bag, "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(" INFO vantrel::cli: Listing topics in: " + bag + "\n"), std::string::npos);
  // The two sensors account for four of the bag's five messages, because the pose has no entry.
  // Ids and times go through the same masking as in the summary test.
  EXPECT_EQ(masked(r.out),
            "{\n"
            "  \"success\": true,\n"
            "  \"data\": {\n"
            "    \"mission_id\": \"ID\",\n"
            "    \"mission_name\": \"NAME\",\n"
            "    \"sensors\": [\n"
            "      {\n"
            "        \"frame_count\": 3,\n"
            "        \"sensor\": \"lidar\"\n"
            "      },\n"
            "      {\n"
            "        \"frame_count\": 1,\n"
            "        \"sensor\": \"camera\"\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"error\": null,\n"
            "  \"timestamp\": \"TIME\"\n"
            "}\n");
}

}  // namespace
}  // namespace vantrel::report
