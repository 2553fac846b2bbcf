#include "demo_fleet.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "bag_writer.hpp"
#include "image_encode.hpp"
#include "ros1_writer.hpp"
#include "ros_messages.hpp"

namespace vantrel::tools::demo_fleet {
namespace {

namespace msgs = ros_messages;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t k_start_ns = 1'765'800'000'000'000'000;  // 2025-12-15, a fixed start
constexpr double k_radius_m = 3.0;
constexpr double k_speed_mps = 0.3;
constexpr double k_room_half_width_m = 6.0;
constexpr double k_wheel_radius_m = 0.033;
constexpr double k_track_m = 0.3;
constexpr std::uint32_t k_image_w = 160, k_image_h = 120;

// ---- Motion: both robots drive a circle of 3 m radius, backing up for 3 s every 15 s ----

// Commanded speed along the circle at mission time `t`.
double speed_at(double t) {
  const double u = std::fmod(t, 15.0);
  if (u < 10.0) return k_speed_mps;
  if (u >= 11.0 && u < 14.0) return -k_speed_mps;
  return 0.0;
}
// Distance driven along the circle by time `t` (the integral of speed_at).
double arc_at(double t) {
  const double cycles = std::floor(t / 15.0);
  const double u = t - cycles * 15.0;
  double part = 0;
  if (u < 10.0) {
    part = k_speed_mps * u;
  } else if (u < 11.0) {
    part = 3.0;
  } else if (u < 14.0) {
    part = 3.0 - k_speed_mps * (u - 11.0);
  } else {
    part = 2.1;
  }
  return cycles * 2.1 + part;
}

struct State {
  double x, y, yaw, speed, yaw_rate;
};
State state_at(double t) {
  const double a = arc_at(t) / k_radius_m;
  const double v = speed_at(t);
  return {k_radius_m * std::cos(a), k_radius_m * std::sin(a), a + std::numbers::pi / 2, v,
          v / k_radius_m};
}
msgs::Quat yaw_quaternion(double yaw) { return {0, 0, std::sin(yaw / 2), std::cos(yaw / 2)}; }

std::int64_t ns_at(double t) {
  return k_start_ns + static_cast<std::int64_t>(std::llround(t * 1e9));
}

// Ranges to the walls of a square room, seen from the robot's pose.
std::vector<float> scan_ranges(const State& s, std::mt19937_64& rng) {
  constexpr std::size_t beams = 360;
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

// ---- Pictures ----

std::uint8_t clamp8(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// A warehouse aisle seen head-on: smooth shading with crisp 2-pixel detail (labels, edges), which
// is what a clean lens resolves and a dirty one smears. Grey levels stay spread by the shading,
// so the picture's entropy hardly changes as it blurs.
Bytes aisle_rgb(bool blurred) {
  std::vector<double> gray(k_image_w * k_image_h);
  for (std::uint32_t y = 0; y < k_image_h; ++y) {
    for (std::uint32_t x = 0; x < k_image_w; ++x) {
      const double shade = 30.0 + 190.0 * (0.7 * x / k_image_w + 0.3 * y / k_image_h);
      const double detail = ((x / 2 + y / 2) % 2 == 0 ? 35.0 : -35.0);
      gray[y * k_image_w + x] = shade + detail;
    }
  }
  if (blurred) {
    // A 9x9 box blur: the detail averages away, the shading stays.
    std::vector<double> out(gray.size());
    for (std::uint32_t y = 0; y < k_image_h; ++y) {
      for (std::uint32_t x = 0; x < k_image_w; ++x) {
        double sum = 0;
        int n = 0;
        for (int dy = -4; dy <= 4; ++dy) {
          for (int dx = -4; dx <= 4; ++dx) {
            const int xx = static_cast<int>(x) + dx, yy = static_cast<int>(y) + dy;
            if (xx < 0 || yy < 0 || xx >= static_cast<int>(k_image_w) ||
                yy >= static_cast<int>(k_image_h)) {
              continue;
            }
            sum += gray[yy * k_image_w + xx];
            ++n;
          }
        }
        out[y * k_image_w + x] = sum / n;
      }
    }
    gray = std::move(out);
  }
  Bytes rgb(gray.size() * 3);
  for (std::size_t i = 0; i < gray.size(); ++i) {
    rgb[i * 3] = clamp8(gray[i] * 1.05);
    rgb[i * 3 + 1] = clamp8(gray[i]);
    rgb[i * 3 + 2] = clamp8(gray[i] * 0.9);
  }
  return rgb;
}

// A wide, smooth view (sky, floor, soft shapes) at brightness `gain`, panned by `shift` pixels.
Bytes yard_rgb(double gain, int shift, std::mt19937_64& rng) {
  std::normal_distribution<double> noise(0.0, 1.5);
  Bytes rgb(static_cast<std::size_t>(k_image_w) * k_image_h * 3);
  for (std::uint32_t y = 0; y < k_image_h; ++y) {
    for (std::uint32_t x = 0; x < k_image_w; ++x) {
      const double u = (static_cast<int>(x) + shift) % 320 / 320.0;
      const double v = static_cast<double>(y) / k_image_h;
      const double blob = 60.0 * std::exp(-(std::pow(u - 0.4, 2) + std::pow(v - 0.5, 2)) / 0.02);
      const double base = 20.0 + 200.0 * (0.55 * v + 0.45 * std::abs(std::sin(3.0 * u))) + blob;
      const double g = std::clamp(base * gain + noise(rng), 0.0, 255.0);
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * k_image_w + x) * 3];
      p[0] = clamp8(g * 0.95);
      p[1] = clamp8(g);
      p[2] = clamp8(g * 1.05);
    }
  }
  return rgb;
}

// The pattern robot2's small raw front camera sees: a scrolling test chart.
Bytes pattern_rgb(double t, std::uint32_t w, std::uint32_t h) {
  Bytes px(static_cast<std::size_t>(w) * h * 3);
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

// ---- Streams ----

// One message about to be written: captured at `t` (the sensor's own clock, which stamps the
// header), received by the recorder at `receive_ns`.
struct Sample {
  double t;
  std::int64_t stamp_ns;
  std::int64_t receive_ns;
};

struct Stream {
  std::string topic;
  std::string type;
  // Latency from capture to the recorder.
  double latency_sec;
  // Seconds to the next message after one at `t`; for event streams, the fixed times instead.
  std::function<double(double t)> period;
  std::vector<double> times;
  std::function<Bytes(const Sample&)> payload;
  bool robot1 = false;
  // A robot2 sensor: loses about 1 % of its messages.
  bool lossy = false;
  // Control streams of robot1 fall silent while its controller stalls.
  bool stalls = false;
};

struct Plan {
  double seconds;
  double clock_jump_at;
  double gripper_at;
  std::vector<std::pair<double, double>> stalls;  // start, length

  bool stalled(double t) const {
    for (const auto& [start, length] : stalls) {
      if (t >= start && t < start + length) return true;
    }
    return false;
  }
};

// The gripper of robot1: twelve commands 0.45 s apart, each answered later than the one before.
constexpr int k_gripper_commands = 12;
constexpr double k_gripper_spacing = 0.45;
double gripper_delay(int k) { return 0.02 + 0.4 * k / (k_gripper_commands - 1); }
double gripper_target(int k) { return k % 2 == 0 ? 0.04 : 0.0; }

}  // namespace

std::size_t write(const std::string& path, double seconds, std::uint64_t seed, Format format) {
  Plan plan;
  plan.seconds = seconds;
  plan.clock_jump_at = 0.78 * seconds;
  plan.gripper_at = 0.3 * seconds;
  plan.stalls = {
      {0.17 * seconds, 2.0}, {0.44 * seconds, 3.0}, {0.61 * seconds, 2.5}, {0.89 * seconds, 4.0}};

  std::mt19937_64 rng(seed);
  std::normal_distribution<double> unit(0.0, 1.0);
  auto noise = [&](double sigma) { return sigma * unit(rng); };

  const Bytes aisle_sharp = aisle_rgb(false);
  const Bytes aisle_blurred = aisle_rgb(true);
  // How dirty robot1's front lens is at `t`: 0 clean, 0.95 nearly opaque to detail.
  auto dirt = [&](double t) { return std::clamp(0.95 * t / seconds, 0.0, 0.95); };

  std::vector<Stream> streams;
  auto periodic = [](double hz) { return [hz](double) { return 1.0 / hz; }; };

  for (int r = 1; r <= 2; ++r) {
    const bool one = r == 1;
    const std::string ns = one ? "/robot1" : "/robot2";
    const std::string frame_prefix = one ? "robot1/" : "robot2/";
    // robot2 drives the same loop 7 s out of phase.
    const double phase = one ? 0.0 : 7.0;
    auto add = [&](Stream s) {
      s.robot1 = one;
      s.lossy = !one && s.times.empty();
      streams.push_back(std::move(s));
    };

    // Lidar. robot1's scanner slows down: its interval grows by 10 % over the mission.
    add({ns + "/scan",
         "sensor_msgs/msg/LaserScan",
         one ? 0.004 : 0.009,
         one ? std::function<double(double)>(
                   [seconds](double t) { return 0.1 * (1.0 + 0.1 * std::min(t / seconds, 1.0)); })
             : periodic(10.0),
         {},
         [&, frame_prefix, phase](const Sample& s) {
           msgs::LaserScan m;
           m.header = msgs::stamp_at(s.stamp_ns, frame_prefix + "base_scan");
           m.angle_min = -std::numbers::pi_v<float>;
           m.angle_max = std::numbers::pi_v<float>;
           m.angle_increment = 2 * std::numbers::pi_v<float> / 360;
           m.scan_time = 0.1f;
           m.range_min = 0.12f;
           m.range_max = 30.0f;
           m.ranges = scan_ranges(state_at(s.t + phase), rng);
           return msgs::laser_scan(m);
         }});

    add({ns + "/imu",
         "sensor_msgs/msg/Imu",
         one ? 0.002 : 0.0012,
         periodic(50.0),
         {},
         [&, frame_prefix, phase](const Sample& s) {
           const State st = state_at(s.t + phase);
           msgs::Imu m;
           m.header = msgs::stamp_at(s.stamp_ns, frame_prefix + "imu_link");
           m.orientation = yaw_quaternion(st.yaw);
           m.angular_velocity = {noise(0.02), noise(0.02), st.yaw_rate + noise(0.02)};
           // Centripetal acceleration towards the circle's centre, plus gravity.
           m.linear_acceleration = {noise(0.02), st.speed * st.yaw_rate + noise(0.02),
                                    9.81 + noise(0.02)};
           return msgs::imu(m);
         }});

    add({ns + "/odom",
         "nav_msgs/msg/Odometry",
         one ? 0.003 : 0.005,
         periodic(20.0),
         {},
         [&, frame_prefix, phase](const Sample& s) {
           const State st = state_at(s.t + phase);
           msgs::Odometry m;
           m.header = msgs::stamp_at(s.stamp_ns, frame_prefix + "odom");
           m.child_frame_id = frame_prefix + "base_link";
           m.position = {st.x, st.y, 0};
           m.orientation = yaw_quaternion(st.yaw);
           m.linear = {st.speed, 0, 0};
           m.angular = {0, 0, st.yaw_rate};
           return msgs::odometry(m);
         }});

    add({ns + "/amcl_pose",
         "geometry_msgs/msg/PoseWithCovarianceStamped",
         0.05,
         periodic(2.0),
         {},
         [&, phase](const Sample& s) {
           const State st = state_at(s.t + phase);
           return msgs::pose_with_covariance_stamped({msgs::stamp_at(s.stamp_ns, "map"),
                                                      {st.x + 0.02, st.y - 0.01, 0},
                                                      yaw_quaternion(st.yaw)});
         }});

    add({ns + "/cmd_vel",
         "geometry_msgs/msg/Twist",
         0.001,
         periodic(20.0),
         {},
         [phase](const Sample& s) {
           const double v = speed_at(s.t + phase);
           return msgs::twist({v, 0, 0}, {0, 0, v / k_radius_m});
         }});
    streams.back().stalls = one;

    // Joint states: the wheels (and robot1's shoulder, robot2's three arm joints) at 50 Hz.
    add({ns + "/joint_states",
         "sensor_msgs/msg/JointState",
         one ? 0.002 : 0.003,
         periodic(50.0),
         {},
         [&, one, frame_prefix, phase, seconds](const Sample& s) {
           const double t = s.t + phase;
           const double v = speed_at(t);
           const double progress = std::min(s.t / seconds, 1.0);
           msgs::JointState m;
           m.header = msgs::stamp_at(s.stamp_ns, "");
           auto joint = [&](std::string name, double position, double velocity, double effort) {
             m.name.push_back(std::move(name));
             m.position.push_back(position);
             m.velocity.push_back(velocity);
             m.effort.push_back(effort);
           };
           if (one) {
             // The shoulder swings 0.5 rad in 1 s every 10 s, then rings at 5 Hz as it stops.
             const double cycle = std::floor(s.t / 10.0);
             const double u = s.t - cycle * 10.0;
             const double dir = static_cast<int>(cycle) % 2 == 0 ? 1.0 : -1.0;
             const double start = static_cast<int>(cycle) % 2 == 0 ? 0.0 : 0.5;
             double pos = 0, vel = 0;
             if (u < 1.0) {
               pos = start + dir * 0.5 * u;
               vel = dir * 0.5;
             } else {
               const double w = 2 * std::numbers::pi * 5.0, tau = 0.6, a = 0.06;
               const double e = std::exp(-(u - 1.0) / tau);
               const double sn = std::sin(w * (u - 1.0)), cs = std::cos(w * (u - 1.0));
               pos = start + dir * 0.5 + dir * a * e * sn;
               vel = dir * a * e * (w * cs - sn / tau);
             }
             joint("arm_shoulder", pos + noise(0.0005), vel + noise(0.002),
                   (2.5 + 5.0 * progress) * (1.0 + noise(0.02)));
           } else {
             // Three arm joints move together for 2 s every 8 s, with smooth ramps, then hold.
             const double cycle = std::floor(s.t / 8.0);
             const double u = s.t - cycle * 8.0;
             const double dir = static_cast<int>(cycle) % 2 == 0 ? 1.0 : -1.0;
             const double start = static_cast<int>(cycle) % 2 == 0 ? 0.0 : 1.0;
             // Trapezoid: 0.4 s up to 0.625 rad/s, 1.2 s cruise, 0.4 s down; 1.0 rad in all.
             const double vmax = 0.625, ramp = 0.4;
             double done = 0, vel = 0;
             if (u < ramp) {
               vel = vmax * u / ramp;
               done = 0.5 * vel * u;
             } else if (u < 2.0 - ramp) {
               vel = vmax;
               done = 0.5 * vmax * ramp + vmax * (u - ramp);
             } else if (u < 2.0) {
               const double left = 2.0 - u;
               vel = vmax * left / ramp;
               done = 1.0 - 0.5 * vel * left;
             } else {
               done = 1.0;
             }
             const double scale[3] = {1.0, 0.6, 0.3};
             for (int j = 0; j < 3; ++j) {
               joint("arm_joint_" + std::to_string(j + 1),
                     scale[j] * (start + dir * done) + noise(0.0005),
                     scale[j] * dir * vel + noise(0.002), (2.0 + 0.5 * j) * (1.0 + noise(0.02)));
             }
           }
           // Wheels: the inner (left) wheel turns slower on the counter-clockwise loop.
           const double left = v * (1.0 - k_track_m / (2 * k_radius_m)) / k_wheel_radius_m;
           double right = v * (1.0 + k_track_m / (2 * k_radius_m)) / k_wheel_radius_m;
           // robot1's worn right wheel loses grip when backing up and spins 80 % faster.
           if (one && v < 0) right *= 1.8;
           const double arc = arc_at(t);
           const double load = one ? 4.0 + 9.0 * progress : 4.5;
           const double sign = v < 0 ? -1.0 : 1.0;
           joint("wheel_left_joint", arc * 0.95 / k_wheel_radius_m,
                 left == 0 ? 0 : left + noise(0.05), sign * load * (1.0 + noise(0.02)));
           joint("wheel_right_joint", arc * 1.05 / k_wheel_radius_m,
                 right == 0 ? 0 : right + noise(0.05), sign * load * (1.0 + noise(0.02)));
           return msgs::joint_state(m);
         }});

    // Temperatures once a second.
    add({ns + "/ambient/temperature",
         "sensor_msgs/msg/Temperature",
         0.01,
         periodic(1.0),
         {},
         [&, one, frame_prefix, seconds](const Sample& s) {
           const double c = one ? 22.0 + 9.0 * std::min(s.t / seconds, 1.0) : 21.0;
           return msgs::temperature(
               {msgs::stamp_at(s.stamp_ns, frame_prefix + "ambient"), c + noise(0.1), 0.01});
         }});
    add({ns + "/motor/temperature",
         "sensor_msgs/msg/Temperature",
         0.01,
         periodic(1.0),
         {},
         [&, one, frame_prefix, seconds](const Sample& s) {
           // robot1's motors run hot: 48 °C rising to 52 °C.
           const double c = one ? 48.0 + 4.0 * std::min(s.t / seconds, 1.0) : 36.0;
           return msgs::temperature({msgs::stamp_at(s.stamp_ns, frame_prefix + "right_wheel_motor"),
                                     c + noise(0.1), 0.01});
         }});

    // Cameras at 5 Hz, and the object detector on the front camera's frames.
    const double camera_latency = one ? 0.030 : 0.045;
    if (one) {
      add({ns + "/camera/front/image_raw/compressed",
           "sensor_msgs/msg/CompressedImage",
           camera_latency,
           periodic(5.0),
           {},
           [&, frame_prefix](const Sample& s) {
             const double a = dirt(s.t);
             Bytes rgb(aisle_sharp.size());
             for (std::size_t i = 0; i < rgb.size(); ++i) {
               rgb[i] = clamp8((1 - a) * aisle_sharp[i] + a * aisle_blurred[i] + noise(1.0));
             }
             msgs::CompressedImage m;
             m.header = msgs::stamp_at(s.stamp_ns, frame_prefix + "camera_front_optical");
             m.format = "jpeg";
             m.data = image_encode::jpeg_from_rgb(rgb, k_image_w, k_image_h, 90);
             return msgs::compressed_image(m);
           }});
      add({ns + "/camera/rear/image_raw/compressed",
           "sensor_msgs/msg/CompressedImage",
           camera_latency,
           periodic(5.0),
           {},
           [&, frame_prefix](const Sample& s) {
             // Driving in and out of the shade of a hall: brightness swings every 20 s.
             const double gain = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * s.t / 20.0);
             msgs::CompressedImage m;
             m.header = msgs::stamp_at(s.stamp_ns, frame_prefix + "camera_rear_optical");
             m.format = "jpeg";
             m.data = image_encode::jpeg_from_rgb(yard_rgb(gain, static_cast<int>(s.t * 4), rng),
                                                  k_image_w, k_image_h, 85);
             return msgs::compressed_image(m);
           }});
    } else {
      add({ns + "/camera/front/image_raw",
           "sensor_msgs/msg/Image",
           camera_latency,
           periodic(5.0),
           {},
           [frame_prefix](const Sample& s) {
             msgs::Image m;
             m.header = msgs::stamp_at(s.stamp_ns, frame_prefix + "camera_front_optical");
             m.width = 80;
             m.height = 60;
             m.encoding = "mono8";
             m.step = m.width;
             const Bytes rgb = pattern_rgb(s.t, m.width, m.height);
             for (std::size_t i = 0; i < rgb.size(); i += 3) {
               m.data.push_back(clamp8((rgb[i] + rgb[i + 1] + rgb[i + 2]) / 3.0));
             }
             return msgs::image(m);
           }});
      add({ns + "/camera/rear/image_raw/compressed",
           "sensor_msgs/msg/CompressedImage",
           0.06,
           periodic(5.0),
           {},
           [&, frame_prefix](const Sample& s) {
             msgs::CompressedImage m;
             m.header = msgs::stamp_at(s.stamp_ns, frame_prefix + "camera_rear_optical");
             m.format = "jpeg";
             m.data = image_encode::jpeg_from_rgb(yard_rgb(0.9, static_cast<int>(s.t * 4), rng),
                                                  k_image_w, k_image_h, 85);
             return msgs::compressed_image(m);
           }});
    }
    // The detector answers 80 ms after each front frame, stamped with that frame's capture time.
    std::vector<double> detection_times;
    for (double t = 0; t < seconds; t += 0.2) detection_times.push_back(t);
    add({ns + "/detector/objects",
         "vision_msgs/msg/Detection2DArray",
         0.08,
         {},
         detection_times,
         [&, one, frame_prefix](const Sample& s) {
           const double a = one ? dirt(s.t) : 0.0;
           msgs::Detection2DArray m;
           m.header = msgs::stamp_at(s.stamp_ns, frame_prefix + "camera_front_optical");
           const double bases[2] = {0.92, 0.87};
           const char* classes[2] = {"person", "pallet"};
           for (int k = 0; k < 2; ++k) {
             msgs::Detection2D d;
             const double score = std::clamp(bases[k] - 0.4 * a + noise(0.02), 0.0, 1.0);
             // The best hypothesis is not always listed first.
             d.results = {{"unknown", score * 0.3}, {classes[k], score}};
             d.center_x = (k == 0 ? 60.0 : 110.0) + noise(2.0);
             d.center_y = (k == 0 ? 70.0 : 50.0) + noise(2.0);
             d.size_x = 30;
             d.size_y = 50;
             d.id = classes[k];
             m.detections.push_back(std::move(d));
           }
           return msgs::detection_2d_array(m);
         }});
    // A detection array keeps robot2's 1 % loss; its stream is an event stream only in shape.
    if (!one) streams.back().lossy = true;

    if (one) {
      // The gripper routine: commands, and the driver's report once the fingers have settled.
      std::vector<double> commands, answers;
      for (int k = 0; k < k_gripper_commands; ++k) {
        const double t = plan.gripper_at + k * k_gripper_spacing;
        commands.push_back(t);
        answers.push_back(t + gripper_delay(k));
      }
      add({ns + "/gripper_controller/joint_trajectory",
           "trajectory_msgs/msg/JointTrajectory",
           0.001,
           {},
           commands,
           [&](const Sample& s) {
             const int k =
                 static_cast<int>(std::lround((s.t - plan.gripper_at) / k_gripper_spacing));
             msgs::JointTrajectory m;
             m.header = msgs::stamp_at(s.stamp_ns, "");
             m.joint_names = {"gripper_finger_joint"};
             m.points = {{{gripper_target(k)}, {0.0}, 0, 300'000'000}};
             return msgs::joint_trajectory(m);
           }});
      streams.back().stalls = true;
      add({ns + "/gripper/joint_states",
           "sensor_msgs/msg/JointState",
           0.0005,
           {},
           answers,
           [&](const Sample& s) {
             int k = 0;
             for (int i = 0; i < k_gripper_commands; ++i) {
               if (std::abs(plan.gripper_at + i * k_gripper_spacing + gripper_delay(i) - s.t) <
                   1e-6) {
                 k = i;
               }
             }
             msgs::JointState m;
             m.header = msgs::stamp_at(s.stamp_ns, "");
             m.name = {"gripper_finger_joint"};
             m.position = {gripper_target(k)};
             m.velocity = {0.0};
             m.effort = {1.0 + noise(0.05)};
             return msgs::joint_state(m);
           }});
    } else {
      // robot2's arm controller sends its three joints a target at the start of every move.
      std::vector<double> commands;
      for (double t = 0; t < seconds; t += 8.0) commands.push_back(t);
      add({ns + "/arm_controller/joint_trajectory",
           "trajectory_msgs/msg/JointTrajectory",
           0.001,
           {},
           commands,
           [](const Sample& s) {
             const int cycle = static_cast<int>(std::lround(s.t / 8.0));
             const double target = cycle % 2 == 0 ? 1.0 : 0.0;
             msgs::JointTrajectory m;
             m.header = msgs::stamp_at(s.stamp_ns, "");
             m.joint_names = {"arm_joint_1", "arm_joint_2", "arm_joint_3"};
             m.points = {{{target, 0.6 * target, 0.3 * target}, {0, 0, 0}, 2, 0}};
             return msgs::joint_trajectory(m);
           }});
    }
  }

  // Shared by the fleet: transforms of both robots, and the log.
  streams.push_back(
      {"/tf", "tf2_msgs/msg/TFMessage", 0.002, periodic(50.0), {}, [](const Sample& s) {
         const State a = state_at(s.t), b = state_at(s.t + 7.0);
         return msgs::tf_message({{msgs::stamp_at(s.stamp_ns, "robot1/odom"),
                                   "robot1/base_link",
                                   {a.x, a.y, 0},
                                   yaw_quaternion(a.yaw)},
                                  {msgs::stamp_at(s.stamp_ns, "robot2/odom"),
                                   "robot2/base_link",
                                   {b.x, b.y, 0},
                                   yaw_quaternion(b.yaw)}});
       }});
  streams.push_back(
      {"/rosout", "rcl_interfaces/msg/Log", 0.005, periodic(1.0), {}, [](const Sample& s) {
         msgs::Log m;
         m.sec = static_cast<std::int32_t>(s.stamp_ns / 1'000'000'000);
         m.nanosec = static_cast<std::uint32_t>(s.stamp_ns % 1'000'000'000);
         m.name = "fleet_manager";
         const double lap = 2 * std::numbers::pi * k_radius_m;
         m.msg =
             "robot1 lap progress " +
             std::to_string(static_cast<int>(100 * std::fmod(std::abs(arc_at(s.t)), lap) / lap)) +
             "%";
         m.file = "fleet_manager.cpp";
         m.function = "on_timer";
         m.line = 42;
         return msgs::log(m);
       }});

  // The same recording as a .db3 bag, or as a ROS 1 bag with lz4 chunks whose payloads are the
  // ROS 1 serialization of the same messages.
  std::optional<BagWriter> db3;
  std::optional<Ros1Writer> ros1;
  std::optional<Ros1Transcoder> transcoder;
  if (format == Format::Ros1) {
    ros1.emplace(path, Ros1Writer::Options{.compression = "lz4"});
    transcoder.emplace(std::map<std::string, std::string>{
        {"geometry_msgs/Transform", "Vector3 translation\nQuaternion rotation\n"},
        {"geometry_msgs/TransformStamped",
         "std_msgs/Header header\nstring child_frame_id\nTransform transform\n"},
        {"tf2_msgs/TFMessage", "geometry_msgs/TransformStamped[] transforms\n"},
        {"rcl_interfaces/Log",
         "builtin_interfaces/Time stamp\nuint8 level\nstring name\nstring msg\nstring file\n"
         "string function\nuint32 line\n"}});
  } else {
    db3.emplace(path, BagWriter::Options{.wal = false, .with_schema_extras = true});
  }
  std::vector<std::uint32_t> seqs(streams.size(), 0);
  struct Next {
    double t;
    std::size_t stream;
    std::size_t index;  // next entry of an event stream
    bool operator>(const Next& o) const { return t > o.t || (t == o.t && stream > o.stream); }
  };
  std::priority_queue<Next, std::vector<Next>, std::greater<>> queue;
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (ros1) {
      ids.push_back(ros1->add_connection(streams[i].topic, transcoder->ros1_type(streams[i].type),
                                         transcoder->ros1_definition(streams[i].type)));
    } else {
      ids.push_back(db3->add_topic(streams[i].topic, streams[i].type));
    }
    if (streams[i].times.empty()) {
      queue.push({0.0, i, 0});
    } else if (streams[i].times.front() < seconds) {
      queue.push({streams[i].times.front(), i, 1});
    }
  }
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::size_t written = 0;
  // Interleave the streams in capture order, as a recorder writes them; each message arrives
  // after its sensor's latency plus a little jitter, so neighbours may be written a fraction of
  // a millisecond out of order.
  while (!queue.empty()) {
    const Next next = queue.top();
    queue.pop();
    const Stream& s = streams[next.stream];
    if (s.times.empty()) {
      const double after = next.t + s.period(next.t);
      if (after < seconds) queue.push({after, next.stream, 0});
    } else if (next.index < s.times.size() && s.times[next.index] < seconds) {
      queue.push({s.times[next.index], next.stream, next.index + 1});
    }
    if (s.stalls && plan.stalled(next.t)) continue;
    if (s.lossy && chance(rng) < 0.01) continue;
    double receive = next.t + s.latency_sec + std::abs(noise(0.002));
    // robot1's recorder clock jumps back 2 s.
    if (s.robot1 && next.t >= plan.clock_jump_at) receive -= 2.0;
    const Sample sample{next.t, ns_at(next.t), ns_at(receive)};
    if (ros1) {
      ros1->add_message(static_cast<std::uint32_t>(ids[next.stream]), sample.receive_ns,
                        transcoder->payload(s.type, s.payload(sample), seqs[next.stream]++));
    } else {
      db3->add_message(ids[next.stream], sample.receive_ns, s.payload(sample));
    }
    ++written;
  }
  if (ros1) ros1->finish();
  if (db3) db3->finish();
  return written;
}

}  // namespace vantrel::tools::demo_fleet
