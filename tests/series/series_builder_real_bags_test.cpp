/*
 * Runs real recordings through the gap analysis to catch false alarms and lost messages that
 * made-up data would not show. The first test drives the command line program over the whole list
 * of bags and judges its printed text; the second calls the series builder directly and compares
 * counts. Both work on copies in a temporary folder and skip themselves when the folder of
 * recordings is absent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "series/series_builder.hpp"
#include "support/fixtures.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::series {
namespace {

namespace fs = std::filesystem;
using testing::copy_recorded;
using testing::recorded_bags;
using testing::run_vantrel;
using testing::TempDir;
using testing::without_log_lines;

// Every recorded bag, by folder: healthy recordings, several of them simulated.
constexpr const char* k_bags[] = {
    "beginner-tutorials-talker/bag",
    "foxglove-mcap/conformance",
    "foxglove-mcap/db3",
    "klintan-rosbag2js",
    "neato-fleet/bag",
    "rosbag2/cdr_test_mcap",
    "rosbag2/cdr_test_sqlite3",
    "rosbag2/compressed_file_zstd_sqlite3",
    "rosbag2/empty_bag_sqlite3",
    "rosbag2/legacy_2018_sqlite3",
    "rosbag2/reindex_file_compression_sqlite3",
    "rosbag2/reindex_message_compression_sqlite3",
    "rosbag2/reindex_multiple_files_sqlite3",
    "rosbag2/seek_mcap",
    "rosbag2/seek_sqlite3",
    "rosbag2/service_events_mcap",
    "rosbag2/service_events_sqlite3",
    "rosbag2/talker_mcap",
    "rosbag2/talker_sqlite3",
    "rosbag2/topics_and_services",
    "rosbag2/wbag_split_mcap",
    "rosbag2/wbag_split_sqlite3",
    "rosbag2/wrong_format_sqlite3",
    "turtlebot3-walker/walker_bag_topics_list",
};

// The checks inside the loop are EXPECTs, so one bag with a finding does not hide the results of
// those after it; the trace names the bag.
TEST(GapSeriesRealBags, EveryRecordedBagReportsNoGapsWithDecodedSeries) {
  if (!fs::is_directory(recorded_bags())) {
    GTEST_SKIP() << "no recorded bags at " << recorded_bags();
  }
  for (const char* bag : k_bags) {
    SCOPED_TRACE(bag);
    // Declared inside the loop so that each bag is copied into a folder of its own and nothing
    // from the one before can mix in.
    TempDir dir;
    const std::string copy = copy_recorded(bag, dir);
    const auto r = run_vantrel({"analyze", copy, "--detect-gaps", "--decode"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Log lines are removed first because the text has to begin with one of the three verdicts.
    const std::string shown = without_log_lines(r.out);
    // No finding: the all-clear (every or most checks looked), the warning that only a few
    // could, or the line saying no check had anything to judge.
    EXPECT_TRUE(shown.starts_with("✅ No reality gaps detected - ") ||
                shown.starts_with("⚠️ No reality gaps found, but only ") ||
                shown.starts_with("⚠️ No check had data to judge: "))
        << shown;
    EXPECT_EQ(shown.find("Finding #"), std::string::npos) << shown;
  }
}

TEST(GapSeriesRealBags, FleetAndSimulatedBagsGiveTheSeriesTheyRecorded) {
  if (!fs::is_directory(recorded_bags())) {
    GTEST_SKIP() << "no recorded bags at " << recorded_bags();
  }
  {
    TempDir dir;
    auto robots = build_series_from_bag(copy_recorded("neato-fleet/bag", dir), "m", {});
    ASSERT_TRUE(robots) << robots.error().text;
    ASSERT_EQ(robots.value().size(), 3u);
    // Summed over the three robots, so this number shows that no command was lost or counted
    // twice, but not that each went to the right robot.
    std::size_t commands = 0;
    for (const auto& r : robots.value()) commands += r.control_messages.size();
    EXPECT_EQ(robots.value()[0].robot_id, "robot1");
    EXPECT_EQ(commands, 11241u);
  }
  {
    TempDir dir;
    auto robots = build_series_from_bag(
        copy_recorded("turtlebot3-walker/walker_bag_topics_list", dir), "m", {});
    ASSERT_TRUE(robots) << robots.error().text;
    ASSERT_EQ(robots.value().size(), 1u);
    const auto& d = robots.value()[0];
    // Recorded with a /clock topic: simulation time gives no message times.
    EXPECT_TRUE(d.message_timestamps.empty());
    // Only the message times are withheld for simulation time. The motion, command and joint
    // series below are still built from the same recording.
    EXPECT_TRUE(d.simulation_time);
    EXPECT_EQ(d.motion_samples.size(), 599u);
    EXPECT_EQ(d.control_messages.size(), 101u);
    EXPECT_FALSE(d.joint_states.empty());
  }
}

}  // namespace
}  // namespace vantrel::series
