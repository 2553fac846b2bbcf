#pragma once

#include <cstdint>
#include <string>

namespace vantrel::tools {

// What a generated benchmark bag looks like.
struct BenchBagSpec {
  std::uint64_t messages = 100'000;  // total rows in `messages`
  double payload_scale = 1.0;        // 1.0: camera ~300 kB, lidar ~5 kB, IMU ~300 B per message
  bool many_topics = false;          // 30 topics instead of the 6 of one robot
  bool out_of_order = false;         // rows written slightly out of time order, as recorders do
  std::uint64_t seed = 7;
};

// Writes a bag with a realistic topic mix: camera 30 Hz, lidar 10 Hz, IMU 200 Hz, odometry
// 50 Hz, tf 50 Hz, rosout 1 Hz (and further robots' copies with many_topics), interleaved in
// time order with jitter. Returns the number of messages whose topic vantrel recognises.
std::uint64_t write_bench_bag(const std::string& path, const BenchBagSpec& schema);

// The bag at `path` as `schema` describes it, written only when the file is absent. It is written
// beside the path and renamed into place, so an interrupted run never leaves half a bag behind
// for the next run to measure.
std::string cached_bench_bag(const std::string& path, const BenchBagSpec& schema);

}  // namespace vantrel::tools
