/*
 * Generates a benchmark bag by simulating several periodic sources and merging them by time.
 * topic_mix turns the spec into sources with a rate and a payload size; write_bench_bag keeps the
 * next due time of each in a queue and writes the earliest until the message count is reached. The
 * random numbers come from one seeded generator, so the order of draws affects the timestamps.
 */
#include "bench_bag.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <queue>
#include <random>
#include <vector>

#include "bag_writer.hpp"

namespace vantrel::tools {
namespace {

struct Source {
  std::string name;
  std::string type;
  double rate_hz;
  std::size_t payload_bytes;
  bool recognised;
};

std::vector<Source> topic_mix(const BenchBagSpec& schema) {
  const auto bytes = [&](double full) {
    // Never below one byte: 150 bytes at a scale of 0.001 rounds to 0 and is raised to 1.
    return static_cast<std::size_t>(std::max(1.0, std::round(full * schema.payload_scale)));
  };
  std::vector<Source> one_robot = {
      {"/camera/image_raw", "sensor_msgs/msg/Image", 30, bytes(300'000), true},
      {"/scan", "sensor_msgs/msg/LaserScan", 10, bytes(5'000), true},
      {"/imu/data", "sensor_msgs/msg/Imu", 200, bytes(320), true},
      {"/odom", "nav_msgs/msg/Odometry", 50, bytes(720), true},
      {"/tf", "tf2_msgs/msg/TFMessage", 50, bytes(200), false},
      {"/rosout", "rcl_interfaces/msg/Log", 1, bytes(150), false},
  };
  if (!schema.many_topics) return one_robot;
  // Five robots of six topics: the same message rate split over 30 topics.
  std::vector<Source> fleet;
  for (int r = 1; r <= 5; ++r) {
    for (const Source& s : one_robot) {
      Source copy = s;
      copy.name = "/robot" + std::to_string(r) + s.name;
      // Five robots at a fifth of the rate keep the total: 200 Hz becomes five topics of 40 Hz.
      copy.rate_hz = s.rate_hz / 5.0;
      fleet.push_back(copy);
    }
  }
  return fleet;
}

}  // namespace

std::uint64_t write_bench_bag(const std::string& path, const BenchBagSpec& schema) {
  const std::vector<Source> sources = topic_mix(schema);
  BagWriter bag(path);
  std::vector<std::int64_t> ids;
  for (const Source& s : sources) ids.push_back(bag.add_topic(s.name, s.type));

  struct Next {
    double time;
    std::size_t source;
    bool operator>(const Next& o) const { return time > o.time; }
  };
  // std::greater turns the default max-heap around, so top() is the earliest message due.
  std::priority_queue<Next, std::vector<Next>, std::greater<>> queue;
  // First messages are staggered by 0.1 ms per source, so they do not share a timestamp.
  for (std::size_t i = 0; i < sources.size(); ++i) queue.push({i * 1e-4, i});
  std::mt19937_64 rng(schema.seed);
  std::uniform_real_distribution<double> jitter(-0.05, 0.05);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::int64_t start_ns = 1'765'800'000'000'000'000;
  std::uint64_t recognised = 0;
  std::int64_t last_ns = start_ns;
  for (std::uint64_t m = 0; m < schema.messages; ++m) {
    Next n = queue.top();
    queue.pop();
    const Source& s = sources[n.source];
    std::int64_t ns = start_ns + static_cast<std::int64_t>(n.time * 1e9);
    // Recorders take messages from several threads: now and then one lands a little late.
    if (schema.out_of_order && unit(rng) < 0.02) ns = last_ns - 300'000;
    // Keeps the latest time so far; a late message, set 0.3 ms before it, does not pull it back.
    last_ns = std::max(last_ns, ns);
    bag.add_message(ids[n.source], ns, s.payload_bytes);
    if (s.recognised) ++recognised;
    // Puts the source back, so the queue holds one entry per source and does not run dry. At 10 Hz
    // the next message follows after 95 to 105 ms.
    queue.push({n.time + (1.0 + jitter(rng)) / s.rate_hz, n.source});
  }
  bag.finish();
  return recognised;
}

std::string cached_bench_bag(const std::string& path, const BenchBagSpec& schema) {
  // An existing file is returned without comparing it to the spec, so a changed spec needs another
  // path.
  if (std::filesystem::exists(path)) return path;
  std::fprintf(stderr, "generating %s ...\n", path.c_str());
  write_bench_bag(path + ".part", schema);
  // Reached only after the writer has committed and closed the file.
  std::filesystem::rename(path + ".part", path);
  return path;
}

}  // namespace vantrel::tools
