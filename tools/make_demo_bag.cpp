// Writes a demo mission bag: a robot driving for 90 seconds with a lidar, a camera, an IMU,
// odometry, a localisation pose, tf and rosout, at realistic rates with a little jitter.
//
//   make_demo_bag OUT.db3 [SECONDS]

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bag_writer.hpp"

namespace {

struct TopicPlan {
  const char* name;
  const char* type;
  double rate_hz;
  std::size_t payload_bytes;
};

constexpr TopicPlan k_topics[] = {
    {"/scan", "sensor_msgs/msg/LaserScan", 10.0, 2900},
    {"/camera/image_raw", "sensor_msgs/msg/Image", 15.0, 4096},
    {"/imu", "sensor_msgs/msg/Imu", 100.0, 320},
    {"/odom", "nav_msgs/msg/Odometry", 30.0, 720},
    {"/amcl_pose", "geometry_msgs/msg/PoseWithCovarianceStamped", 2.0, 344},
    {"/tf", "tf2_msgs/msg/TFMessage", 50.0, 120},
    {"/rosout", "rcl_interfaces/msg/Log", 1.0, 160},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.db3 [SECONDS]\n", argv[0]);
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 90.0;
  const std::int64_t start_ns = 1'765'800'000'000'000'000;  // 2025-12-15, a fixed start
  std::mt19937_64 rng(42);
  std::normal_distribution<double> jitter(0.0, 0.002);

  try {
    vantrel::tools::BagWriter bag(argv[1], {.wal = false, .with_schema_extras = true});
    struct Pending {
      std::int64_t id;
      double next;
      double period;
      std::size_t bytes;
    };
    std::vector<Pending> plans;
    for (const auto& t : k_topics) {
      plans.push_back({bag.add_topic(t.name, t.type), 0.0, 1.0 / t.rate_hz, t.payload_bytes});
    }
    // Interleave topics in time order, as a recorder writes them.
    std::size_t written = 0;
    for (;;) {
      Pending* next = nullptr;
      for (auto& p : plans) {
        if (p.next < seconds && (next == nullptr || p.next < next->next)) next = &p;
      }
      if (next == nullptr) break;
      const double t = next->next + std::abs(jitter(rng));
      bag.add_message(next->id, start_ns + static_cast<std::int64_t>(t * 1e9), next->bytes);
      next->next += next->period;
      ++written;
    }
    bag.finish();
    std::printf("Wrote %zu messages to %s\n", written, argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_demo_bag: %s\n", e.what());
    return 1;
  }
  return 0;
}
