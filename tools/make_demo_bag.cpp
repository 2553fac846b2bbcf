// Writes a demo mission bag: a robot driving a circle for 90 seconds with a lidar, a camera, an
// IMU, odometry, a localisation pose, tf and rosout, at realistic rates with a little jitter.
// Every payload is a real CDR message of its topic's type, so `--decode` shows real values.
//
//   make_demo_bag OUT.db3 [SECONDS]

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bag_writer.hpp"
#include "ros_messages.hpp"

namespace {

namespace msgs = vantrel::tools::ros_messages;

constexpr double k_radius_m = 3.0;
constexpr double k_speed_mps = 0.3;
constexpr double k_room_half_width_m = 6.0;

// Where the robot is at `t` seconds: on a circle around the room's centre, facing along it.
struct State {
  double x, y, yaw, yaw_rate;
};
State state_at(double t) {
  const double w = k_speed_mps / k_radius_m;
  const double a = w * t;
  return {k_radius_m * std::cos(a), k_radius_m * std::sin(a), a + std::numbers::pi / 2, w};
}
msgs::Quat yaw_quaternion(double yaw) { return {0, 0, std::sin(yaw / 2), std::cos(yaw / 2)}; }

msgs::Stamp stamp_at(std::int64_t ns, const char* frame) {
  return {static_cast<std::int32_t>(ns / 1'000'000'000),
          static_cast<std::uint32_t>(ns % 1'000'000'000), frame};
}

// Ranges to the walls of a square room, seen from the robot's pose.
std::vector<float> scan_ranges(const State& s, std::size_t beams, std::mt19937_64& rng) {
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> ranges(beams);
  for (std::size_t i = 0; i < beams; ++i) {
    const double a = s.yaw - std::numbers::pi + 2 * std::numbers::pi * i / beams;
    const double dx = std::cos(a), dy = std::sin(a);
    double best = 30.0;
    for (double wall : {k_room_half_width_m, -k_room_half_width_m}) {
      if (std::abs(dx) > 1e-9 && (wall - s.x) / dx > 0) best = std::min(best, (wall - s.x) / dx);
      if (std::abs(dy) > 1e-9 && (wall - s.y) / dy > 0) best = std::min(best, (wall - s.y) / dy);
    }
    ranges[i] = static_cast<float>(best) + noise(rng);
  }
  return ranges;
}

std::vector<std::uint8_t> camera_pixels(double t, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
  const int shift = static_cast<int>(t * 20);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>((x * 4 + shift) & 0xff);
      p[1] = static_cast<std::uint8_t>(y * 4);
      p[2] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) * 200);
    }
  }
  return px;
}

struct TopicPlan {
  const char* name;
  const char* type;
  double rate_hz;
  // The payload for a message received at `ns` (mission time `t` seconds).
  std::function<std::vector<std::uint8_t>(double t, std::int64_t ns)> payload;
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
  std::normal_distribution<double> imu_noise(0.0, 0.02);
  // Sensors stamp their messages a few milliseconds before the recorder receives them.
  constexpr std::int64_t k_latency_ns = 3'000'000;

  const std::vector<TopicPlan> topics = {
      {"/scan", "sensor_msgs/msg/LaserScan", 10.0,
       [&](double t, std::int64_t ns) {
         msgs::LaserScan m;
         m.header = stamp_at(ns - k_latency_ns, "base_scan");
         m.angle_min = -std::numbers::pi_v<float>;
         m.angle_max = std::numbers::pi_v<float>;
         m.angle_increment = 2 * std::numbers::pi_v<float> / 360;
         m.scan_time = 0.1f;
         m.range_min = 0.12f;
         m.range_max = 30.0f;
         m.ranges = scan_ranges(state_at(t), 360, rng);
         m.intensities.assign(360, 100.0f);
         return msgs::laser_scan(m);
       }},
      {"/camera/image_raw", "sensor_msgs/msg/Image", 15.0,
       [&](double t, std::int64_t ns) {
         msgs::Image m;
         m.header = stamp_at(ns - k_latency_ns, "camera_optical_frame");
         m.width = 80;
         m.height = 60;
         m.encoding = "rgb8";
         m.step = m.width * 3;
         m.data = camera_pixels(t, m.width, m.height);
         return msgs::image(m);
       }},
      {"/imu", "sensor_msgs/msg/Imu", 100.0,
       [&](double t, std::int64_t ns) {
         const State s = state_at(t);
         msgs::Imu m;
         m.header = stamp_at(ns - k_latency_ns, "imu_link");
         m.orientation = yaw_quaternion(s.yaw);
         m.angular_velocity = {imu_noise(rng), imu_noise(rng), s.yaw_rate + imu_noise(rng)};
         // Centripetal acceleration towards the circle's centre, plus gravity.
         m.linear_acceleration = {imu_noise(rng), k_speed_mps * s.yaw_rate + imu_noise(rng),
                                  9.81 + imu_noise(rng)};
         return msgs::imu(m);
       }},
      {"/odom", "nav_msgs/msg/Odometry", 30.0,
       [&](double t, std::int64_t ns) {
         const State s = state_at(t);
         msgs::Odometry m;
         m.header = stamp_at(ns - k_latency_ns, "odom");
         m.child_frame_id = "base_link";
         m.position = {s.x, s.y, 0};
         m.orientation = yaw_quaternion(s.yaw);
         m.linear = {k_speed_mps, 0, 0};
         m.angular = {0, 0, s.yaw_rate};
         return msgs::odometry(m);
       }},
      {"/amcl_pose", "geometry_msgs/msg/PoseWithCovarianceStamped", 2.0,
       [&](double t, std::int64_t ns) {
         const State s = state_at(t);
         return msgs::pose_with_covariance_stamped(
             {stamp_at(ns - k_latency_ns, "map"), {s.x + 0.02, s.y - 0.01, 0},
              yaw_quaternion(s.yaw)});
       }},
      {"/tf", "tf2_msgs/msg/TFMessage", 50.0,
       [&](double t, std::int64_t ns) {
         const State s = state_at(t);
         return msgs::tf_message({{stamp_at(ns - k_latency_ns, "odom"), "base_link",
                                   {s.x, s.y, 0}, yaw_quaternion(s.yaw)}});
       }},
      {"/rosout", "rcl_interfaces/msg/Log", 1.0,
       [&](double t, std::int64_t ns) {
         msgs::Log m;
         m.sec = static_cast<std::int32_t>(ns / 1'000'000'000);
         m.nanosec = static_cast<std::uint32_t>(ns % 1'000'000'000);
         m.name = "demo_driver";
         m.msg = "lap progress " + std::to_string(static_cast<int>(
                                       100 * std::fmod(k_speed_mps * t, 2 * std::numbers::pi *
                                                                            k_radius_m) /
                                       (2 * std::numbers::pi * k_radius_m))) +
                 "%";
         m.file = "demo_driver.cpp";
         m.function = "on_timer";
         m.line = 42;
         return msgs::log(m);
       }},
  };

  try {
    vantrel::tools::BagWriter bag(argv[1], {.wal = false, .with_schema_extras = true});
    struct Pending {
      std::int64_t id;
      double next;
      double period;
      const TopicPlan* plan;
    };
    std::vector<Pending> plans;
    for (const auto& t : topics) {
      plans.push_back({bag.add_topic(t.name, t.type), 0.0, 1.0 / t.rate_hz, &t});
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
      const std::int64_t ns = start_ns + static_cast<std::int64_t>(t * 1e9);
      bag.add_message(next->id, ns, next->plan->payload(t, ns));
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
