#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The demo mission: a fleet of two robots recorded into one bag.
//
// robot1 shows, clearly, every effect the gap detectors look for:
//   - /robot1/scan: its message interval lengthens steadily (0.100 s to 0.110 s);
//   - the recorder of robot1 jumps its clock 2 s back at 78 % of the mission;
//   - /robot1/cmd_vel and the gripper commands stall four times (2 to 4 s);
//   - /robot1/camera/front/image_raw/compressed blurs over the mission (a dirty lens) while the
//     detector's scores on /robot1/detector/objects fall with it;
//   - the gripper answers its trajectory commands ever slower (20 ms to 420 ms, in one routine);
//   - the right wheel, worn, spins 80 % faster than it should when the robot backs up;
//   - all motors draw more effort as /robot1/motor/temperature climbs past 50 °C;
//   - arm_shoulder rings for about a second after every stop;
//   - /robot1/camera/rear/image_raw/compressed swings between dark and bright;
//   - /robot1/ambient/temperature drifts from 22 °C to 31 °C.
// robot2 is healthy, with the ordinary untidiness of real recordings: about 1 % of messages
// dropped, receive-time jitter, a different latency per sensor, three arm joints, two cameras.
//
// Topics outside any robot namespace (/tf, /rosout) carry what the fleet shares.
namespace vantrel::tools::demo_fleet {

// The bag's format: rosbag2's SQLite file, or a ROS 1 bag (lz4 chunks) holding the same messages
// in the ROS 1 serialization (its headers with a seq, its types named as ROS 1 names them).
enum class Format { Db3, Ros1 };

// Writes the fleet's bag of `seconds` length to `path` (replacing it) and returns how many
// messages it wrote. The same seed gives the same bag. Throws std::runtime_error on failure.
std::size_t write(const std::string& path, double seconds, std::uint64_t seed = 42,
                  Format format = Format::Db3);

}  // namespace vantrel::tools::demo_fleet
