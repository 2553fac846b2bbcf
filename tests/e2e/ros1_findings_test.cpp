// What `analyze --detect-gaps` finds on the recorded ROS 1 bags, each finding checked by hand
// against the messages it rests on.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// The turtlesim recordings' teleop commands pause for 0.98 s at 16.56 s (the median gap is
// 0.030 s): a stall. The others hold no finding. The localization and joint-state recordings'
// receive times come in bursts (11 % and 35 % of their steps are zero) around stamps that follow
// the receipt within 30 ms, which once read as 18 % and 3 % clock drift.
TEST(Ros1Recordings, FindingsAreTheOnesTheirDataShows) {
  const fs::path root = testing::recorded_ros1_bags();
  if (!fs::is_directory(root)) GTEST_SKIP() << "no recorded ROS 1 bags at " << root;
  struct Case {
    std::string bag;
    std::vector<std::string> findings;
  };
  const std::vector<std::string> stall = {"turtle1: Control Loop Stall"};
  const Case cases[] = {
      {"rosbagjs/example.bag", stall},
      {"rosbagjs/example-bz2.bag", stall},
      {"rosbagjs/example-lz4.bag", stall},
      {"rosbagjs/no-messages.bag", {}},
      {"robot-localization/test2.bag", {}},
      {"robot-state-publisher/joint_states_indexed.bag", {}},
      {"ros-numpy/test.bag", {}},
      {"scan-tools/demo.bag", {}},
      {"embag-stage/test.bag", {}},
      {"rosbag2-bag-v2/test_bag_multiple_connections.bag", {}},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bag);
    if (!fs::exists(root / c.bag)) continue;
    const fs::path copy = dir.path() / c.bag;
    fs::create_directories(copy.parent_path());
    fs::copy_file(root / c.bag, copy, fs::copy_options::overwrite_existing);
    const auto r =
        testing::run_vantrel({"analyze", copy.string(), "--detect-gaps", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto report = nlohmann::json::parse(testing::without_log_lines(r.out));
    std::vector<std::string> titles;
    for (const auto& f : report["findings"]) titles.push_back(f["finding_type"]);
    EXPECT_EQ(titles, c.findings);
    if (c.findings == stall) {
      EXPECT_NEAR(report["findings"][0]["time_s"].get<double>(), 16.56, 0.01);
    }
  }
}

}  // namespace
}  // namespace vantrel
