// Output lost on a full disk is a failure; a reader closing the pipe early is not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bag_writer.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

using testing::run_shell;
using testing::shell_quote;
using testing::TempDir;

// Alternates the two topics, so even values of i go to /scan and odd ones to /imu, 1500 messages
// each. The writer is a local, destroyed before the caller can use the path, and the file lasts
// only as long as the caller's dir.
std::string bag_with_events(const TempDir& dir) {
  const std::string path = dir.file("run.db3");
  tools::BagWriter bag(path);
  const auto scan = bag.add_topic("/scan", "sensor_msgs/msg/LaserScan");
  const auto imu = bag.add_topic("/imu", "sensor_msgs/msg/Imu");
  for (int i = 0; i < 3000; ++i) bag.add_message(i % 2 == 0 ? scan : imu, 1'000'000LL * i, 16);
  return path;
}

TEST(StandardOutput, FullDiskIsAnErrorAndAClosedPipeIsNot) {
  TempDir dir;
  const std::string bag = shell_quote(bag_with_events(dir));
  const std::string bin = shell_quote(VANTREL_BINARY);
  const std::vector<std::string> commands = {
      "list " + bag,
      "analyze " + bag,
      "analyze " + bag + " --format json",
      "info " + bag,
      "replay " + bag + " --json",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    // Only standard output goes to /dev/full, where a write fails with ENOSPC (28 on Linux);
    // standard error stays free to carry the message checked below.
    const auto full = run_shell("NO_COLOR=1 " + bin + " " + command + " > /dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("Error: cannot write standard output: No space left on device (os "
                            "error 28)\n"),
              std::string::npos)
        << full.err;

    // head leaves after one line, closing the pipe early. A pipeline normally reports its last
    // command's status, here head's, so the command itself is judged by its standard error.
    const auto piped = run_shell("NO_COLOR=1 " + bin + " " + command + " | head -1");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err.find("Error"), std::string::npos) << piped.err;
    EXPECT_FALSE(piped.out.empty());
  }
}

}  // namespace
}  // namespace vantrel
