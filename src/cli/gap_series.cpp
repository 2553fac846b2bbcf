/*
 * Turns recorded messages into one set of time series per robot and runs the gap detector over
 * them. Topics are registered first and get an index; messages then arrive with that index, a
 * receive time and a decoded value or null, and the topic's role decides which raw vectors they
 * extend. Raw times stay integer nanoseconds until finish, which converts them to float seconds
 * from the earliest message of any robot, so all robots share one time origin. The bag reader path
 * feeds the builder through callbacks, and the last function merges the findings of the robots.
 */
#include "cli/gap_series.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "bag/bag_folder.hpp"
#include "bag/bag_reader.hpp"
#include "bag/image_stats.hpp"
#include "bag/msg_definitions.hpp"
#include "bag/topic_kind.hpp"

namespace vantrel::cli {
namespace {

using bag::decode::MessageValue;
using bag::decode::Value;
using analyzers::MissionAnalysisData;

// Marks a value the message did not carry, so the sample keeps its time without a made-up zero.
// NaN also fails both v > 0 and v < 0, which the wheel direction check relies on.
constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
// Header stamps further than this from the receive time are on another clock (simulation time).
constexpr std::int64_t k_other_clock_ns = 86'400LL * 1'000'000'000LL;
// Recorders write concurrent topics slightly out of order; a record earlier than the ones before
// it by less than this is put back in place, a larger step back stays a reversal.
constexpr float k_reorder_window_sec = 0.1f;

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool is_wheel(std::string_view joint) { return contains(joint, "wheel"); }

// ---- Reading decoded values ----

const Value* at(const MessageValue& msg, std::initializer_list<std::string_view> path) {
  // Follows the path one field at a time. A step that is not itself a message leaves current null,
  // which is fine for the last name but ends the walk with null if more names follow. An empty
  // path also gives null.
  const MessageValue* current = &msg;
  const Value* v = nullptr;
  for (std::string_view name : path) {
    if (current == nullptr) return nullptr;
    v = current->field(name);
    if (v == nullptr) return nullptr;
    current = v->message();
  }
  return v;
}
std::optional<double> number_at(const MessageValue& msg,
                                std::initializer_list<std::string_view> path) {
  const Value* v = at(msg, path);
  return v != nullptr ? v->number() : std::nullopt;
}
const std::string* text_at(const MessageValue& msg, std::initializer_list<std::string_view> path) {
  const Value* v = at(msg, path);
  return v != nullptr ? v->text() : nullptr;
}
// The pointer refers into msg and is valid only while msg lives. A field held as any other
// alternative, including a list of Value, gives null just like a missing field.
const std::vector<double>* numbers_at(const MessageValue& msg,
                                      std::initializer_list<std::string_view> path) {
  const Value* v = at(msg, path);
  return v != nullptr ? std::get_if<std::vector<double>>(&v->data) : nullptr;
}
const std::vector<Value>* list_at(const MessageValue& msg,
                                  std::initializer_list<std::string_view> path) {
  const Value* v = at(msg, path);
  return v != nullptr ? std::get_if<std::vector<Value>>(&v->data) : nullptr;
}
// Joint arrays run parallel to the name list but may be shorter or absent; reading past the end
// gives NaN instead of failing.
double element(const std::vector<double>* values, std::size_t i) {
  return values != nullptr && i < values->size() ? (*values)[i] : k_nan;
}

// The header stamp in Unix nanoseconds, when the message has one.
std::optional<std::int64_t> stamp_of(const MessageValue& msg) {
  const auto sec = number_at(msg, {"header", "stamp", "sec"});
  const auto nanosec = number_at(msg, {"header", "stamp", "nanosec"});
  if (!sec || !nanosec) return std::nullopt;
  // Both parts become integers before they are combined: at present Unix times a double can only
  // step in 256 ns, so summing in double would blur stamps that are later compared for equality.
  // For example sec 12 and nanosec 500 give 12000000500.
  return static_cast<std::int64_t>(*sec) * 1'000'000'000LL + static_cast<std::int64_t>(*nanosec);
}
std::string frame_id_of(const MessageValue& msg) {
  const std::string* id = text_at(msg, {"header", "frame_id"});
  return id != nullptr ? *id : std::string();
}

// ---- What a topic contributes ----

enum class Role : std::uint8_t {
  None,
  Twist,            // cmd_vel Twist: control
  TwistStamped,     // cmd_vel TwistStamped: control
  Trajectory,       // JointTrajectory: control per joint
  MultiArray,       // Float64MultiArray on ".../commands": control per element
  JointStates,      // joints, wheels, motors
  Odometry,         // motion samples
  Temperature,      // thermal readings
  Image,            // camera frames
  CompressedImage,  // camera frames
  Detections,       // Detection2DArray
};

struct TopicInfo {
  std::string name;
  std::string type;  // short form, "pkg/Type"
  Role role = Role::None;
  bool periodic = false;             // its receive times go into message_timestamps
  bool sensor = false;               // a recognised event kind: counts for the mission duration
  std::optional<std::size_t> robot;  // set at its first message
};

// Expects the short type form. Velocity and array commands need a matching name as well as a type:
// a Float64MultiArray on "/arm/commands" is control, while the same type on "/arm/commands_debug"
// has no role.
Role role_of(std::string_view name, std::string_view type) {
  if ((type == "geometry_msgs/Twist") && contains(name, "cmd_vel")) return Role::Twist;
  if ((type == "geometry_msgs/TwistStamped") && contains(name, "cmd_vel")) {
    return Role::TwistStamped;
  }
  if (type == "trajectory_msgs/JointTrajectory") return Role::Trajectory;
  if (type == "std_msgs/Float64MultiArray" && ends_with(name, "/commands")) return Role::MultiArray;
  if (type == "sensor_msgs/JointState") return Role::JointStates;
  if (type == "nav_msgs/Odometry") return Role::Odometry;
  if (type == "sensor_msgs/Temperature") return Role::Temperature;
  if (type == "sensor_msgs/Image") return Role::Image;
  if (type == "sensor_msgs/CompressedImage") return Role::CompressedImage;
  if (type == "vision_msgs/Detection2DArray") return Role::Detections;
  return Role::None;
}

// A RobotPose topic is excluded here but still counts as a sensor for the mission duration,
// because add_topic tests that separately.
bool periodic_kind(std::string_view name) {
  const auto kind = bag::classify_topic(name);
  return kind && *kind != core::EventKind::RobotPose;
}

// ---- Per-robot raw series (times in Unix nanoseconds until finished) ----

struct Stamp {
  std::uint32_t topic;
  std::int64_t ns;
};
// The target is an index into State::names, even when it names a joint, and not into the robot's
// joint_names.
struct Control {
  std::uint32_t target;  // name index
  std::int64_t ns;
  double value;
};
struct Joint {
  std::uint32_t joint;  // joint index (per robot)
  std::int64_t ns;
  double position, velocity, effort;
};
struct Reading {
  std::uint32_t name;  // joint index, or name index for thermal sensors
  std::int64_t ns;
  double value;
};
// A frame's position in Robot::frames becomes its frame index, which detections refer to, so
// frames must not be reordered or dropped. Without stats the frame could not be measured but was
// still received.
struct Frame {
  std::uint32_t topic;
  std::int64_t ns;
  std::optional<bag::image_stats::ImageStats> stats;
  std::optional<std::int64_t> stamp;
  std::uint32_t frame_id;  // name index
};
struct Detection {
  double confidence, x, y;
};
struct DetectionArray {
  std::int64_t ns;
  std::optional<std::int64_t> stamp;
  std::uint32_t frame_id;  // name index
  std::vector<Detection> detections;
};

// Raw data of one robot, appended in arrival order. first_topic is the lowest topic index that
// maps to it and sets its place in the results.
struct Robot {
  std::string id;
  std::size_t first_topic = 0;
  std::vector<Stamp> stamps;
  // Periodic messages that carry a header stamp, and those of them whose stamp is on another
  // clock. The ratio decides whether the receive times are usable.
  std::size_t stamped = 0, stamped_far = 0;
  std::vector<Control> controls;
  std::vector<std::string> joint_names;
  std::unordered_map<std::string, std::uint32_t> joint_index;
  std::vector<Joint> joints;
  // Wheels and motors store an index into joint_names, thermals one into State::names; looking one
  // up in the other table would give a wrong name.
  std::vector<Reading> wheels, motors, thermals;
  std::vector<std::int64_t> motion;
  std::vector<Frame> frames;
  std::vector<DetectionArray> detection_arrays;
  // The sensor pair covers only topics of a recognised kind and is empty when the robot had none;
  // the first pair covers all of its messages.
  std::optional<std::int64_t> first_ns, last_ns, first_sensor_ns, last_sensor_ns;

  // Gives each joint name a dense index in order of first appearance. The size is read before the
  // insertion, so it equals the slot that push_back then fills.
  std::uint32_t joint(const std::string& name) {
    auto [it, fresh] =
        joint_index.try_emplace(name, static_cast<std::uint32_t>(joint_names.size()));
    if (fresh) joint_names.push_back(name);
    return it->second;
  }
};

bool has_series(const MissionAnalysisData& d) {
  return !d.control_messages.empty() || !d.joint_states.empty() || !d.camera_frames.empty() ||
         !d.motion_samples.empty() || !d.wheel_readings.empty() || !d.motor_readings.empty() ||
         !d.thermal_readings.empty() || !d.detections.empty() || !d.message_timestamps.empty();
}

// The first call sets both ends to t; later calls can only push them apart, so times may come in
// any order.
void widen(std::optional<std::int64_t>& first, std::optional<std::int64_t>& last, std::int64_t t) {
  first = std::min(first.value_or(t), t);
  last = std::max(last.value_or(t), t);
}

// Whole seconds between two receive times, truncated toward zero.
float whole_seconds(std::int64_t from, std::int64_t to) {
  // The division is done on integers, so 12.9 s gives 12 and a span under one second gives 0.
  return static_cast<float>((to - from) / 1'000'000'000LL);
}

}  // namespace

struct SeriesBuilder::State {
  SeriesOptions options;
  std::vector<TopicInfo> topics;
  std::unordered_map<std::string, std::size_t> topic_of;
  std::vector<Robot> robots;
  std::unordered_map<std::string, std::size_t> robot_of;
  std::vector<std::string> names;  // interned targets, thermal sensors, frame ids
  std::unordered_map<std::string, std::uint32_t> name_index;
  bool sim_clock = false;
  // Taken over all topics and robots, so no converted time is negative.
  std::optional<std::int64_t> earliest_ns;

  // The table only grows, so an index handed out stays valid. Equal names share an index, which
  // lets frame ids be compared as integers.
  std::uint32_t intern(const std::string& name) {
    auto [it, fresh] = name_index.try_emplace(name, static_cast<std::uint32_t>(names.size()));
    if (fresh) names.push_back(name);
    return it->second;
  }

  // Assigns a topic to its robot at its first message and keeps the answer. The returned reference
  // lasts only until another robot is added to the vector.
  Robot& robot_for(std::size_t topic) {
    TopicInfo& info = topics[topic];
    if (!info.robot) {
      std::vector<bag::decode::TopicInfo> all;
      all.reserve(topics.size());
      for (const TopicInfo& t : topics) all.push_back({t.name, t.type});
      // The id is worked out from the whole list of topics known at this moment, so topics should
      // be registered before messages arrive; later ones do not change an assignment already made.
      const std::string id = bag::decode::robot_ids_for(all)[topic];
      auto [it, fresh] = robot_of.try_emplace(id, robots.size());
      if (fresh) {
        robots.push_back(Robot{});
        robots.back().id = id;
        robots.back().first_topic = topic;
      }
      // Messages need not arrive in topic order: if topic 5 speaks first and topic 2 of the same
      // robot later, first_topic drops from 5 to 2.
      robots[it->second].first_topic = std::min(robots[it->second].first_topic, topic);
      info.robot = it->second;
    }
    return robots[*info.robot];
  }

  // Splits one message into joint samples, motor loads and, when all wheels turn the same way,
  // wheel speeds. The name list drives the loop, so values beyond its length are ignored.
  void add_joint_states(Robot& robot, std::int64_t ns, const MessageValue& msg) {
    const auto* names_list = list_at(msg, {"name"});
    if (names_list == nullptr) return;
    const auto* position = numbers_at(msg, {"position"});
    const auto* velocity = numbers_at(msg, {"velocity"});
    const auto* effort = numbers_at(msg, {"effort"});
    bool any_wheel = false, all_forward = true, all_backward = true;
    for (std::size_t i = 0; i < names_list->size(); ++i) {
      const std::string* name = (*names_list)[i].text();
      if (name == nullptr) continue;
      const std::uint32_t joint = robot.joint(*name);
      const double v = element(velocity, i), e = element(effort, i);
      robot.joints.push_back(Joint{joint, ns, element(position, i), v, e});
      // A joint without effort adds no motor reading. The sign is dropped because load counts
      // equally in both directions.
      if (!std::isnan(e)) robot.motors.push_back(Reading{joint, ns, std::fabs(e)});
      if (is_wheel(*name)) {
        any_wheel = true;
        // Each wheel must agree: velocities 2.0 and 1.5 pass as forward, 2.0 and -2.0 fail, and so
        // does 2.0 with 0 or with a missing velocity.
        all_forward = all_forward && v > 0;
        all_backward = all_backward && v < 0;
      }
    }
    // Only straight driving: turning in place would read as a forward/backward asymmetry.
    if (!any_wheel || !(all_forward || all_backward)) return;
    // A second pass is needed because one late wheel can still reject the whole message. Speed is
    // joint velocity times radius with its sign kept: -5 with a radius of 0.1 gives -0.5. A
    // velocity cannot be NaN here, as the check above would have failed.
    for (std::size_t i = 0; i < names_list->size(); ++i) {
      const std::string* name = (*names_list)[i].text();
      if (name == nullptr || !is_wheel(*name)) continue;
      robot.wheels.push_back(
          Reading{robot.joint(*name), ns, element(velocity, i) * options.wheel_radius});
    }
  }

  void add_detections(Robot& robot, std::int64_t ns, const MessageValue& msg) {
    DetectionArray array{ns, stamp_of(msg), intern(frame_id_of(msg)), {}};
    if (const auto* detections = list_at(msg, {"detections"})) {
      for (const Value& d : *detections) {
        const MessageValue* det = d.message();
        if (det == nullptr) continue;
        const auto* results = list_at(*det, {"results"});
        std::optional<double> best;
        if (results != nullptr) {
          for (const Value& r : *results) {
            const MessageValue* hypothesis = r.message();
            if (hypothesis == nullptr) continue;
            auto score = number_at(*hypothesis, {"hypothesis", "score"});
            if (!score) score = number_at(*hypothesis, {"score"});  // older vision_msgs
            // Keeps the highest score of the detection: 0.4, 0.9, 0.7 leaves 0.9.
            if (score && (!best || *score > *best)) best = score;
          }
        }
        if (!best) continue;  // no hypothesis: nothing was recognised
        auto x = number_at(*det, {"bbox", "center", "position", "x"});
        auto y = number_at(*det, {"bbox", "center", "position", "y"});
        // Both coordinates are read again if either is missing, so x and y come from the same
        // layout.
        if (!x || !y) {  // older vision_msgs: geometry_msgs/Pose2D centre
          x = number_at(*det, {"bbox", "center", "x"});
          y = number_at(*det, {"bbox", "center", "y"});
        }
        // A detection without a readable centre is kept for its confidence, with NaN as its
        // position.
        array.detections.push_back(Detection{*best, x.value_or(k_nan), y.value_or(k_nan)});
      }
    }
    // An array in which nothing was recognised is dropped, so it is never matched to a frame.
    if (!array.detections.empty()) robot.detection_arrays.push_back(std::move(array));
  }

  // Measures the picture if it can and records the frame either way, so undecodable images still
  // count as received frames.
  void add_frame(Robot& robot, std::uint32_t topic, std::int64_t ns, const MessageValue& msg,
                 Role role) {
    Frame frame{topic, ns, std::nullopt, stamp_of(msg), intern(frame_id_of(msg))};
    const Value* data = at(msg, {"data"});
    const auto* bytes =
        data != nullptr ? std::get_if<bag::decode::Bytes>(&data->data) : nullptr;
    if (bytes != nullptr) {
      if (role == Role::Image) {
        const std::string* encoding = text_at(msg, {"encoding"});
        const auto width = number_at(msg, {"width"});
        const auto height = number_at(msg, {"height"});
        const auto step = number_at(msg, {"step"});
        const auto big_endian = number_at(msg, {"is_bigendian"});
        // Raw pixels cannot be interpreted without encoding, width, height and row step, so one
        // missing field leaves stats empty. A missing byte order is read as little endian.
        if (encoding != nullptr && width && height && step) {
          frame.stats = bag::image_stats::from_raw(
              *encoding, static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height),
              static_cast<std::uint32_t>(*step), big_endian.value_or(0) != 0, *bytes);
        }
      } else if (const std::string* format = text_at(msg, {"format"})) {
        frame.stats = bag::image_stats::from_compressed(*format, *bytes);
      }
    }
    robot.frames.push_back(std::move(frame));
  }

  // Runs for each message, decoded or not. Spans and periodic receive times are updated before the
  // value is looked at, so a payload that could not be decoded still proves that the topic was
  // publishing.
  void add(std::size_t topic, std::int64_t ns, const MessageValue* value) {
    earliest_ns = std::min(earliest_ns.value_or(ns), ns);
    Robot& robot = robot_for(topic);
    const TopicInfo& info = topics[topic];
    widen(robot.first_ns, robot.last_ns, ns);
    if (info.sensor) widen(robot.first_sensor_ns, robot.last_sensor_ns, ns);
    if (info.periodic) {
      robot.stamps.push_back(Stamp{static_cast<std::uint32_t>(topic), ns});
      if (value != nullptr) {
        if (const auto stamp = stamp_of(*value)) {
          ++robot.stamped;
          // The larger time is always the minuend, so a stamp ahead of the receive time and one
          // behind it are judged by the same distance.
          const std::int64_t offset = *stamp > ns ? *stamp - ns : ns - *stamp;
          if (offset > k_other_clock_ns) ++robot.stamped_far;
        }
      }
    }
    // Everything below reads message content. Odometry is included: it needs only the receive
    // time, yet adds no motion sample when the value is null.
    if (value == nullptr) return;
    const MessageValue& msg = *value;
    switch (info.role) {
      case Role::None:
        break;
      case Role::Twist:
      case Role::TwistStamped: {
        // Only forward speed is tracked, and the stamped type nests it one level deeper. If it is
        // missing, the command is still recorded with NaN.
        const auto x = info.role == Role::Twist ? number_at(msg, {"linear", "x"})
                                                : number_at(msg, {"twist", "linear", "x"});
        robot.controls.push_back(Control{intern(info.name), ns, x.value_or(k_nan)});
        break;
      }
      case Role::Trajectory: {
        const auto* joints = list_at(msg, {"joint_names"});
        if (joints == nullptr) break;
        // Only the first trajectory point is used. With no points, each joint still gets a control
        // entry with NaN; with names a and b and positions {0.2}, a gets 0.2 and b gets NaN.
        const std::vector<double>* first_positions = nullptr;
        if (const auto* points = list_at(msg, {"points"}); points != nullptr && !points->empty()) {
          if (const MessageValue* first = points->front().message()) {
            first_positions = numbers_at(*first, {"positions"});
          }
        }
        for (std::size_t i = 0; i < joints->size(); ++i) {
          if (const std::string* name = (*joints)[i].text()) {
            robot.controls.push_back(Control{intern(*name), ns, element(first_positions, i)});
          }
        }
        break;
      }
      case Role::MultiArray: {
        const auto* data = numbers_at(msg, {"data"});
        if (data == nullptr) break;
        for (std::size_t i = 0; i < data->size(); ++i) {
          // Each element becomes its own target: two values on "/arm/commands" give
          // "/arm/commands[0]" and "/arm/commands[1]".
          robot.controls.push_back(
              Control{intern(fmt::format("{}[{}]", info.name, i)), ns, (*data)[i]});
        }
        break;
      }
      case Role::JointStates:
        add_joint_states(robot, ns, msg);
        break;
      case Role::Odometry:
        robot.motion.push_back(ns);
        break;
      case Role::Temperature: {
        const auto temperature = number_at(msg, {"temperature"});
        if (!temperature) break;
        // The frame id tells apart several sensors on one topic; the topic name stands in when
        // there is none.
        std::string sensor = frame_id_of(msg);
        if (sensor.empty()) sensor = info.name;
        robot.thermals.push_back(Reading{intern(sensor), ns, *temperature});
        break;
      }
      case Role::Image:
      case Role::CompressedImage:
        add_frame(robot, static_cast<std::uint32_t>(topic), ns, msg, info.role);
        break;
      case Role::Detections:
        add_detections(robot, ns, msg);
        break;
    }
  }

  // Converts one robot's raw series without changing them, so finish can be called again.
  MissionAnalysisData finish_robot(const Robot& robot, const std::string& mission_id) const {
    const std::int64_t t0 = earliest_ns.value_or(0);
    const auto seconds = [t0](std::int64_t ns) {
      // The origin is subtracted as an integer first. A float near a present Unix time in seconds
      // can only step by 128 s, while the difference is small enough to keep useful precision.
      return static_cast<float>(static_cast<double>(ns - t0) / 1e9);
    };
    const auto f32 = [](double v) { return static_cast<float>(v); };
    MissionAnalysisData data;
    data.mission_id = mission_id;
    data.robot_id = robot.id;
    // Sensor topics alone set the duration when there are any, so other traffic running before or
    // after them does not lengthen it.
    if (robot.first_sensor_ns) {
      data.duration_seconds = whole_seconds(*robot.first_sensor_ns, *robot.last_sensor_ns);
    } else if (robot.first_ns) {
      data.duration_seconds = whole_seconds(*robot.first_ns, *robot.last_ns);
    }

    // Simulation time: receive times follow the simulator's real-time factor, not a sensor clock.
    const bool simulated = sim_clock || robot.stamped_far * 2 > robot.stamped;
    if (!simulated) {
      auto& out = data.message_timestamps;
      out.reserve(robot.stamps.size());
      for (const Stamp& s : robot.stamps) {
        const float t = seconds(s.ns);
        std::size_t j = out.size();
        // Steps back over later entries of any topic while each is less than the window ahead.
        // After 1.00 and 1.05, a 0.98 goes before both, but a 0.80 stays at the end. Equal times
        // stop the walk, so they keep arrival order.
        while (j > 0 && out[j - 1].timestamp > t &&
               out[j - 1].timestamp - t < k_reorder_window_sec) {
          --j;
        }
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(j),
                   analyzers::MessageTimestamp{topics[s.topic].name, t});
      }
    }

    data.control_messages.reserve(robot.controls.size());
    for (const Control& c : robot.controls) {
      data.control_messages.push_back({names[c.target], seconds(c.ns), f32(c.value)});
    }

    // Grouped by joint: the oscillation check reads one unnamed series; wheels go last.
    std::vector<std::uint32_t> order;
    // Joints wheel_l, arm, wheel_r come out as arm, wheel_l, wheel_r: order of first appearance is
    // kept within both groups.
    for (std::uint32_t j = 0; j < robot.joint_names.size(); ++j) {
      if (!is_wheel(robot.joint_names[j])) order.push_back(j);
    }
    for (std::uint32_t j = 0; j < robot.joint_names.size(); ++j) {
      if (is_wheel(robot.joint_names[j])) order.push_back(j);
    }
    // Buckets sample positions by joint in one pass, which keeps each joint's samples in arrival
    // order.
    std::vector<std::vector<std::size_t>> by_joint(robot.joint_names.size());
    for (std::size_t i = 0; i < robot.joints.size(); ++i)
      by_joint[robot.joints[i].joint].push_back(i);
    data.joint_states.reserve(robot.joints.size());
    for (std::uint32_t j : order) {
      for (std::size_t i : by_joint[j]) {
        const Joint& s = robot.joints[i];
        data.joint_states.push_back(
            {robot.joint_names[j], seconds(s.ns), f32(s.position), f32(s.velocity), f32(s.effort)});
      }
    }
    by_joint = {};

    for (const Reading& w : robot.wheels) {
      data.wheel_readings.push_back({robot.joint_names[w.name], seconds(w.ns), f32(w.value)});
    }
    for (const Reading& m : robot.motors) {
      data.motor_readings.push_back({robot.joint_names[m.name], seconds(m.ns), f32(m.value)});
    }
    for (std::int64_t ns : robot.motion) data.motion_samples.push_back({seconds(ns)});
    for (const Reading& r : robot.thermals) {
      data.thermal_readings.push_back({names[r.name], seconds(r.ns), f32(r.value)});
    }

    data.camera_frames.reserve(robot.frames.size());
    for (std::size_t i = 0; i < robot.frames.size(); ++i) {
      const Frame& f = robot.frames[i];
      analyzers::CameraFrame frame;
      frame.camera_id = topics[f.topic].name;
      // An unmeasured frame keeps the default sharpness and entropy of CameraFrame.
      if (f.stats) {
        frame.sharpness = f.stats->sharpness;
        frame.entropy = f.stats->entropy;
      }
      frame.frame_index = i;
      frame.timestamp = seconds(f.ns);
      data.camera_frames.push_back(std::move(frame));
    }
    // Has to follow the camera loop, because detections take their time from data.camera_frames.
    add_matched_detections(robot, data);
    return data;
  }

  // Links each detection array to its camera frame: the frame with the same header stamp (same
  // frame id preferred, else the first recorded), else the latest frame received before it.
  static void add_matched_detections(const Robot& robot, MissionAnalysisData& data) {
    if (robot.detection_arrays.empty() || robot.frames.empty()) return;
    // Several cameras can share a stamp, so each one maps to a list. Its indexes ascend, which
    // makes the front the first recorded frame.
    std::unordered_map<std::int64_t, std::vector<std::size_t>> by_stamp;
    for (std::size_t i = 0; i < robot.frames.size(); ++i) {
      if (robot.frames[i].stamp) by_stamp[*robot.frames[i].stamp].push_back(i);
    }
    std::vector<std::size_t> by_receive(robot.frames.size());
    for (std::size_t i = 0; i < by_receive.size(); ++i) by_receive[i] = i;
    // Indexes are sorted instead of frames because a frame's position is its public index. The
    // binary search below depends on this order, and frames with equal times stay in recorded
    // order.
    std::stable_sort(by_receive.begin(), by_receive.end(), [&](std::size_t a, std::size_t b) {
      return robot.frames[a].ns < robot.frames[b].ns;
    });
    for (const DetectionArray& array : robot.detection_arrays) {
      std::optional<std::size_t> frame;
      if (array.stamp) {
        if (const auto it = by_stamp.find(*array.stamp); it != by_stamp.end()) {
          frame = it->second.front();
          for (std::size_t i : it->second) {
            if (robot.frames[i].frame_id == array.frame_id) {
              frame = i;
              break;
            }
          }
        }
      }
      // Reached when the array has no stamp or no frame carries the same one.
      if (!frame) {
        // Finds the first frame not earlier than the array, then steps back one, so the match is
        // strictly earlier. With frames at 100, 200 and 300, an array at 250 gets the frame at
        // 200, and one at 200 gets the frame at 100.
        const auto it = std::lower_bound(
            by_receive.begin(), by_receive.end(), array.ns,
            [&](std::size_t i, std::int64_t ns) { return robot.frames[i].ns < ns; });
        if (it == by_receive.begin()) continue;  // before any frame
        frame = *std::prev(it);
      }
      // Detections carry the time of their frame, not their own receive time, so they line up with
      // the camera series.
      const float time = data.camera_frames[*frame].timestamp;
      for (const Detection& d : array.detections) {
        analyzers::DetectionResult result;
        result.frame_index = *frame;
        result.timestamp = time;
        result.confidence = static_cast<float>(d.confidence);
        result.x = static_cast<float>(d.x);
        result.y = static_cast<float>(d.y);
        data.detections.push_back(result);
      }
    }
  }
};

SeriesBuilder::SeriesBuilder(SeriesOptions options) : state_(std::make_unique<State>()) {
  state_->options = options;
}
// The moves and the destructor are defaulted here, where State is complete. A moved-from builder
// has no state and may only be assigned to or destroyed.
SeriesBuilder::SeriesBuilder(SeriesBuilder&&) noexcept = default;
SeriesBuilder& SeriesBuilder::operator=(SeriesBuilder&&) noexcept = default;
SeriesBuilder::~SeriesBuilder() = default;

// Registering a name again returns its existing index and ignores the new type, so topics repeated
// across files of one recording share a series.
std::size_t SeriesBuilder::add_topic(std::string_view name, std::string_view type) {
  State& s = *state_;
  auto [it, fresh] = s.topic_of.try_emplace(std::string(name), s.topics.size());
  if (fresh) {
    TopicInfo info;
    info.name = std::string(name);
    info.type = bag::msg_definitions::normalize_type_name(type);
    info.role = role_of(info.name, info.type);
    info.periodic = periodic_kind(info.name) || info.type == "sensor_msgs/Temperature" ||
                    info.type == "sensor_msgs/JointState";
    info.sensor = bag::classify_topic(info.name).has_value();
    if (info.type == "rosgraph_msgs/Clock") s.sim_clock = true;
    s.topics.push_back(std::move(info));
  }
  return it->second;
}

// Periodic topics without a role are decoded too, since their header stamp is needed to detect
// another clock. An unknown index throws.
bool SeriesBuilder::wants_value(std::size_t topic) const {
  const TopicInfo& info = state_->topics.at(topic);
  return info.role != Role::None || info.periodic;
}

// The index must come from add_topic. The value may be null and is read only during the call.
void SeriesBuilder::add(std::size_t topic, std::int64_t receive_ns, const MessageValue* value) {
  state_->add(topic, receive_ns, value);
}

std::vector<MissionAnalysisData> SeriesBuilder::finish(const std::string& mission_id) {
  State& s = *state_;
  std::vector<const Robot*> robots;
  for (const Robot& r : s.robots) robots.push_back(&r);
  // Orders robots by their lowest topic index instead of by whose message came first, so the
  // result does not depend on arrival order.
  std::stable_sort(robots.begin(), robots.end(),
                   [](const Robot* a, const Robot* b) { return a->first_topic < b->first_topic; });
  std::vector<MissionAnalysisData> out;
  for (const Robot* r : robots) {
    MissionAnalysisData data = s.finish_robot(*r, mission_id);
    // A robot seen only on topics that feed no series is left out, even though it has a duration.
    if (has_series(data)) out.push_back(std::move(data));
  }
  return out;
}

core::Result<std::vector<MissionAnalysisData>> build_series_from_bag(const std::string& path,
                                                                     const std::string& mission_id,
                                                                     const SeriesOptions& options) {
  auto layout = bag::read_layout(path);
  if (!layout) return layout.error();

  SeriesBuilder builder(options);
  bag::decode::BagDefinitions definitions;
  // Schema lookup for one topic, done once. The set is held so that the schema pointer stays
  // valid.
  struct Decoder {
    bool made = false;
    std::shared_ptr<const bag::msg_definitions::DefinitionSet> set;
    const bag::msg_definitions::MessageSpec* schema = nullptr;
  };
  std::vector<Decoder> decoders;
  std::vector<std::string> types;
  // Maps the topic number used within the current file to the builder's index; decoders and types
  // use the builder's index.
  std::vector<std::size_t> file_topics;

  bag::MessageHandler handler;
  handler.with_payload = true;
  handler.on_file = [&](const bag::DataFile&) {
    // Topic numbers start again with each file. If the second file lists first a topic with
    // builder index 3, its messages numbered 0 must lead to 3.
    file_topics.clear();
    return core::ok();
  };
  handler.on_topic = [&](const bag::BagTopic& t) {
    const std::size_t index = builder.add_topic(t.name, t.type);
    // Only a new topic reaches this, so the type stays the first one seen, matching what the
    // builder keeps.
    if (index >= decoders.size()) {
      decoders.resize(index + 1);
      types.resize(index + 1);
      types[index] = t.type;
    }
    if (!t.definition.empty()) {
      definitions.try_emplace(bag::msg_definitions::normalize_type_name(t.type), t.definition);
    }
    file_topics.push_back(index);
    return core::ok();
  };
  handler.on_message = [&](std::size_t topic, std::int64_t time, std::string_view payload) {
    const std::size_t index = file_topics[topic];
    // Skips the cost of decoding, but the receive time still counts toward the robot's span.
    if (!builder.wants_value(index)) {
      builder.add(index, time, nullptr);
      return core::ok();
    }
    Decoder& d = decoders[index];
    if (!d.made) {
      // Set before the lookup so that a failed one is not repeated for each message. The lookup
      // waits for the first message and sees the definitions gathered by then.
      d.made = true;
      d.set = bag::decode::definitions_for(types[index], definitions);
      if (d.set) d.schema = d.set->find(bag::msg_definitions::normalize_type_name(types[index]));
    }
    if (d.schema == nullptr) {
      builder.add(index, time, nullptr);
      return core::ok();
    }
    // A payload that fails to decode is passed on as null, so one bad message does not stop the
    // read.
    auto value = bag::decode::decode_message(
        *d.schema, std::span<const std::uint8_t>(
                     reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    builder.add(index, time, value ? &value.value() : nullptr);
    return core::ok();
  };
  // A read error discards all that was gathered; no partial series is returned.
  if (auto s = bag::read_messages(
          layout.value(), handler);
      !s) {
    return bag::parse_error(s.error().text);
  }
  return builder.finish(mission_id);
}

std::vector<analyzers::RealityGapFinding> analyze_robots(
    const std::vector<MissionAnalysisData>& robots) {
  std::vector<analyzers::RealityGapFinding> all;
  for (const MissionAnalysisData& data : robots) {
    auto findings = analyzers::RealityGapDetector::analyze_mission(data);
    // With several robots the type is prefixed with the robot id, as in "r1: gap", to keep their
    // findings apart. A single robot's findings stay unprefixed.
    if (robots.size() > 1) {
      for (auto& f : findings) f.finding_type = data.robot_id + ": " + f.finding_type;
    }
    analyzers::append_findings(all, std::move(findings));
  }
  // Ordering comes after all robots are merged, so it applies across the whole list.
  analyzers::order_findings(all);
  return all;
}

}  // namespace vantrel::cli
