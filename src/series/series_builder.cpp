#include "series/series_builder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <ostream>
#include <span>
#include <system_error>
#include <thread>

#include "analyzers/all_detectors.hpp"
#include "bag/bag_folder.hpp"
#include "bag/bag_reader.hpp"
#include "bag/errors.hpp"
#include "bag/image_stats.hpp"
#include "bag/msg_definitions.hpp"
#include "core/memory_tuning.hpp"
#include "series/frame_measures.hpp"
#include "series/image_measure.hpp"
#include "series/message_fields.hpp"
#include "series/robot_topics.hpp"

namespace vantrel::series {
namespace {

using analyzers::MissionAnalysisData;
using bag::decode::MessageValue;
using bag::decode::Value;

// Header stamps further than this from the receive time are on another clock (simulation time).
constexpr std::int64_t k_other_clock_ns = 86'400LL * 1'000'000'000LL;
// Recorders write concurrent topics slightly out of order; a record earlier than the ones before
// it by less than this is put back in place, a larger step back stays a reversal.
constexpr float k_reorder_window_sec = 0.1f;

bool is_wheel(std::string_view joint) { return joint.find("wheel") != std::string_view::npos; }

// ---- One robot's raw series (times in Unix nanoseconds until finished) ----

struct Stamp {
  std::uint32_t topic;
  std::int64_t ns;
};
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
// Frames measured on another thread have their measure's slot instead, until finished.
constexpr std::uint32_t k_measured_here = UINT32_MAX;
struct Frame {
  std::uint32_t topic;
  std::int64_t ns;
  std::optional<bag::image_stats::ImageStats> stats;
  std::uint32_t measure_slot;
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

// A series with a sample per message or more. It grows block by block: a vector's doubling would
// hold the old and the new copy at once, three times the series, just when the recording is
// largest.
template <typename T>
using Column = std::deque<T>;

// Everything kept of one robot's messages until finish; names are indices into a NameTable.
struct RobotSeries {
  Column<Stamp> stamps;
  std::size_t stamped = 0, stamped_far = 0;
  Column<Control> controls;
  std::vector<std::string> joint_names;
  std::unordered_map<std::string, std::uint32_t> joint_index;
  Column<Joint> joints;
  Column<Reading> wheels, motors, thermals;
  Column<std::int64_t> motion;
  std::vector<Frame> frames;
  std::vector<DetectionArray> detection_arrays;
  std::optional<std::int64_t> first_ns, last_ns, first_sensor_ns, last_sensor_ns;

  std::uint32_t joint(const std::string& name) {
    auto [it, fresh] =
        joint_index.try_emplace(name, static_cast<std::uint32_t>(joint_names.size()));
    if (fresh) joint_names.push_back(name);
    return it->second;
  }
};

// Names shared by all robots while reading: control targets, thermal sensors, frame ids. Each
// robot's finished data gets a table of its own names.
using analyzers::NameId;
using analyzers::NameTable;

bool has_series(const MissionAnalysisData& d) {
  return !d.control_messages.empty() || !d.joint_states.empty() || !d.camera_frames.empty() ||
         !d.motion_samples.empty() || !d.wheel_readings.empty() || !d.motor_readings.empty() ||
         !d.thermal_readings.empty() || !d.detections.empty() || !d.message_timestamps.empty();
}

void widen(std::optional<std::int64_t>& first, std::optional<std::int64_t>& last, std::int64_t t) {
  first = std::min(first.value_or(t), t);
  last = std::max(last.value_or(t), t);
}

// Whole seconds between two receive times, truncated toward zero.
float whole_seconds(std::int64_t from, std::int64_t to) {
  return static_cast<float>((to - from) / 1'000'000'000LL);
}

// ---- Reading one decoded message into a robot's series ----

void add_joint_states(RobotSeries& robot, std::int64_t ns, const MessageValue& msg,
                      double wheel_radius) {
  const auto* names_list = field_list(msg, {"name"});
  if (names_list == nullptr) return;
  const auto* position = field_numbers(msg, {"position"});
  const auto* velocity = field_numbers(msg, {"velocity"});
  const auto* effort = field_numbers(msg, {"effort"});
  bool any_wheel = false, all_forward = true, all_backward = true;
  for (std::size_t i = 0; i < names_list->size(); ++i) {
    const std::string* name = (*names_list)[i].text();
    if (name == nullptr) continue;
    const std::uint32_t joint = robot.joint(*name);
    const double v = element(velocity, i), e = element(effort, i);
    robot.joints.push_back(Joint{joint, ns, element(position, i), v, e});
    if (!std::isnan(e)) robot.motors.push_back(Reading{joint, ns, std::fabs(e)});
    if (is_wheel(*name)) {
      any_wheel = true;
      all_forward = all_forward && v > 0;
      all_backward = all_backward && v < 0;
    }
  }
  // Only straight driving: turning in place would read as a forward/backward asymmetry.
  if (!any_wheel || !(all_forward || all_backward)) return;
  for (std::size_t i = 0; i < names_list->size(); ++i) {
    const std::string* name = (*names_list)[i].text();
    if (name == nullptr || !is_wheel(*name)) continue;
    robot.wheels.push_back(Reading{robot.joint(*name), ns, element(velocity, i) * wheel_radius});
  }
}

void add_detections(RobotSeries& robot, NameTable& names, std::int64_t ns,
                    const MessageValue& msg) {
  DetectionArray array{ns, header_stamp_ns(msg), names.id(header_frame_id(msg)), {}};
  if (const auto* detections = field_list(msg, {"detections"})) {
    for (const Value& d : *detections) {
      const MessageValue* det = d.message();
      if (det == nullptr) continue;
      const auto* results = field_list(*det, {"results"});
      std::optional<double> best;
      if (results != nullptr) {
        for (const Value& r : *results) {
          const MessageValue* hypothesis = r.message();
          if (hypothesis == nullptr) continue;
          auto score = field_number(*hypothesis, {"hypothesis", "score"});
          if (!score) score = field_number(*hypothesis, {"score"});  // older vision_msgs
          if (score && (!best || *score > *best)) best = score;
        }
      }
      if (!best) continue;  // no hypothesis: nothing was recognised
      auto x = field_number(*det, {"bbox", "center", "position", "x"});
      auto y = field_number(*det, {"bbox", "center", "position", "y"});
      if (!x || !y) {  // older vision_msgs: geometry_msgs/Pose2D centre
        x = field_number(*det, {"bbox", "center", "x"});
        y = field_number(*det, {"bbox", "center", "y"});
      }
      array.detections.push_back(Detection{*best, x.value_or(k_nan), y.value_or(k_nan)});
    }
  }
  if (!array.detections.empty()) robot.detection_arrays.push_back(std::move(array));
}

// The decoded message of `topic` (whose details are `info`) received at `ns`, by the topic's role.
// With `measures` and `payload`, a camera frame is moved out of `*owned` (which is `msg`, its views
// pointing into `*payload`) to be measured there.
void add_decoded(RobotSeries& robot, NameTable& names, const TopicInfo& info, std::size_t topic,
                 std::int64_t ns, const MessageValue& msg, double wheel_radius,
                 FrameMeasures* measures, MessageValue* owned, std::vector<std::uint8_t>* payload) {
  switch (info.role) {
    case Role::None:
      break;
    case Role::Twist:
    case Role::TwistStamped: {
      const auto x = info.role == Role::Twist ? field_number(msg, {"linear", "x"})
                                              : field_number(msg, {"twist", "linear", "x"});
      robot.controls.push_back(Control{names.id(info.name), ns, x.value_or(k_nan)});
      break;
    }
    case Role::Trajectory: {
      const auto* joints = field_list(msg, {"joint_names"});
      if (joints == nullptr) break;
      const std::vector<double>* first_positions = nullptr;
      if (const auto* points = field_list(msg, {"points"}); points != nullptr && !points->empty()) {
        if (const MessageValue* first = points->front().message()) {
          first_positions = field_numbers(*first, {"positions"});
        }
      }
      for (std::size_t i = 0; i < joints->size(); ++i) {
        if (const std::string* name = (*joints)[i].text()) {
          robot.controls.push_back(Control{names.id(*name), ns, element(first_positions, i)});
        }
      }
      break;
    }
    case Role::MultiArray: {
      const auto* data = field_numbers(msg, {"data"});
      if (data == nullptr) break;
      for (std::size_t i = 0; i < data->size(); ++i) {
        robot.controls.push_back(
            Control{names.id(fmt::format("{}[{}]", info.name, i)), ns, (*data)[i]});
      }
      break;
    }
    case Role::JointStates:
      add_joint_states(robot, ns, msg, wheel_radius);
      break;
    case Role::Odometry:
      robot.motion.push_back(ns);
      break;
    case Role::Temperature: {
      const auto temperature = field_number(msg, {"temperature"});
      if (!temperature) break;
      std::string sensor = header_frame_id(msg);
      if (sensor.empty()) sensor = info.name;
      robot.thermals.push_back(Reading{names.id(sensor), ns, *temperature});
      break;
    }
    case Role::Image:
    case Role::CompressedImage: {
      const bool compressed = info.role == Role::CompressedImage;
      Frame frame{static_cast<std::uint32_t>(topic),
                  ns,
                  std::nullopt,
                  k_measured_here,
                  header_stamp_ns(msg),
                  names.id(header_frame_id(msg))};
      if (measures != nullptr && payload != nullptr) {
        frame.measure_slot = measures->add(std::move(*owned), std::move(*payload), compressed);
      } else {
        frame.stats = measure_image(msg, compressed);
      }
      robot.frames.push_back(frame);
      break;
    }
    case Role::Detections:
      add_detections(robot, names, ns, msg);
      break;
  }
}

// ---- Finishing ----

// Links each detection array to its camera frame: the frame with the same header stamp (same
// frame id preferred, else the first recorded), else the latest frame received before it.
void add_matched_detections(const RobotSeries& robot, MissionAnalysisData& data) {
  if (robot.detection_arrays.empty() || robot.frames.empty()) return;
  std::unordered_map<std::int64_t, std::vector<std::size_t>> by_stamp;
  for (std::size_t i = 0; i < robot.frames.size(); ++i) {
    if (robot.frames[i].stamp) by_stamp[*robot.frames[i].stamp].push_back(i);
  }
  std::vector<std::size_t> by_receive(robot.frames.size());
  for (std::size_t i = 0; i < by_receive.size(); ++i) by_receive[i] = i;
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
    if (!frame) {
      const auto it =
          std::lower_bound(by_receive.begin(), by_receive.end(), array.ns,
                           [&](std::size_t i, std::int64_t ns) { return robot.frames[i].ns < ns; });
      if (it == by_receive.begin()) continue;  // before any frame
      frame = *std::prev(it);
    }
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

}  // namespace

struct SeriesBuilder::State {
  SeriesOptions options;
  RobotTopics topics;
  std::vector<RobotSeries> robots;  // indexed like the robots of `topics`
  NameTable names;
  std::optional<std::int64_t> earliest_ns;
  std::optional<FrameMeasures> measures;  // made at the first frame handed over

  // `owned`, when given, is `value` and may be taken with `payload`, which its views point into.
  void add(std::size_t topic, std::int64_t ns, const MessageValue* value, MessageValue* owned,
           std::vector<std::uint8_t>* payload) {
    earliest_ns = std::min(earliest_ns.value_or(ns), ns);
    const std::size_t r = topics.robot_of(topic);
    if (r == robots.size()) robots.emplace_back();
    RobotSeries& robot = robots[r];
    const TopicInfo& info = topics[topic];
    widen(robot.first_ns, robot.last_ns, ns);
    if (info.sensor) widen(robot.first_sensor_ns, robot.last_sensor_ns, ns);
    if (info.periodic) {
      robot.stamps.push_back(Stamp{static_cast<std::uint32_t>(topic), ns});
      if (value != nullptr) {
        if (const auto stamp = header_stamp_ns(*value)) {
          ++robot.stamped;
          const std::int64_t offset = *stamp > ns ? *stamp - ns : ns - *stamp;
          if (offset > k_other_clock_ns) ++robot.stamped_far;
        }
      }
    }
    if (value == nullptr) return;
    if (payload != nullptr && !measures &&
        (info.role == Role::Image || info.role == Role::CompressedImage)) {
      measures.emplace(options.threads);
    }
    add_decoded(robot, names, info, topic, ns, *value, options.wheel_radius,
                measures ? &*measures : nullptr, owned, payload);
  }

  // Puts the measures taken on other threads into their frames.
  void collect_measures() {
    if (!measures) return;
    auto measured = measures->finish();
    measures.reset();
    for (RobotSeries& robot : robots) {
      for (Frame& f : robot.frames) {
        if (f.measure_slot == k_measured_here) continue;
        f.stats = measured[f.measure_slot];
        f.measure_slot = k_measured_here;
      }
    }
  }

  // The detectors' data of `robot`, whose series are released as they are turned into it.
  MissionAnalysisData finish_robot(RobotSeries& robot, std::size_t r,
                                   const std::string& mission_id) const {
    const std::string& robot_id = topics.robot_id(r);
    const std::int64_t t0 = earliest_ns.value_or(0);
    const auto seconds = [t0](std::int64_t ns) {
      return static_cast<float>(static_cast<double>(ns - t0) / 1e9);
    };
    const auto f32 = [](double v) { return static_cast<float>(v); };
    MissionAnalysisData data;
    data.mission_id = mission_id;
    data.robot_id = robot_id;
    if (robot.first_sensor_ns) {
      data.duration_seconds = whole_seconds(*robot.first_sensor_ns, *robot.last_sensor_ns);
    } else if (robot.first_ns) {
      data.duration_seconds = whole_seconds(*robot.first_ns, *robot.last_ns);
    }

    // Simulation time: receive times follow the simulator's real-time factor, not a sensor clock.
    const bool simulated = topics.sim_clock() || robot.stamped_far * 2 > robot.stamped;
    data.start_unix_ns = earliest_ns;
    data.simulation_time = simulated;
    // The ids in `data.names` of the builder's topics and names, made as they are first met.
    constexpr NameId k_unnamed = UINT32_MAX;
    std::vector<NameId> topic_ids(topics.size(), k_unnamed), name_ids(names.size(), k_unnamed);
    const auto topic_id = [&](std::uint32_t topic) {
      if (topic_ids[topic] == k_unnamed) topic_ids[topic] = data.names.id(topics[topic].name);
      return topic_ids[topic];
    };
    const auto name_id = [&](std::uint32_t name) {
      if (name_ids[name] == k_unnamed) name_ids[name] = data.names.id(names[name]);
      return name_ids[name];
    };
    if (!simulated) {
      auto& out = data.message_timestamps;
      out.reserve(robot.stamps.size());
      // Taken from the front, so the raw stamps' blocks are freed as the samples are made.
      for (; !robot.stamps.empty(); robot.stamps.pop_front()) {
        const Stamp& s = robot.stamps.front();
        const float t = seconds(s.ns);
        std::size_t j = out.size();
        while (j > 0 && out[j - 1].timestamp > t &&
               out[j - 1].timestamp - t < k_reorder_window_sec) {
          --j;
        }
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(j),
                   analyzers::MessageTimestamp{topic_id(s.topic), t});
      }
    }
    robot.stamps = {};

    data.control_messages.reserve(robot.controls.size());
    for (const Control& c : robot.controls) {
      data.control_messages.push_back({name_id(c.target), seconds(c.ns), f32(c.value)});
    }
    robot.controls = {};

    // Grouped by joint: the oscillation check reads one unnamed series; wheels go last.
    std::vector<std::uint32_t> order;
    for (std::uint32_t j = 0; j < robot.joint_names.size(); ++j) {
      if (!is_wheel(robot.joint_names[j])) order.push_back(j);
    }
    for (std::uint32_t j = 0; j < robot.joint_names.size(); ++j) {
      if (is_wheel(robot.joint_names[j])) order.push_back(j);
    }
    std::vector<NameId> joint_ids(robot.joint_names.size());
    for (std::uint32_t j = 0; j < robot.joint_names.size(); ++j) {
      joint_ids[j] = data.names.id(robot.joint_names[j]);
    }
    std::vector<std::vector<std::size_t>> by_joint(robot.joint_names.size());
    for (std::size_t i = 0; i < robot.joints.size(); ++i)
      by_joint[robot.joints[i].joint].push_back(i);
    data.joint_states.reserve(robot.joints.size());
    for (std::uint32_t j : order) {
      for (std::size_t i : by_joint[j]) {
        const Joint& s = robot.joints[i];
        data.joint_states.push_back(
            {joint_ids[j], seconds(s.ns), f32(s.position), f32(s.velocity), f32(s.effort)});
      }
    }
    by_joint = {};
    robot.joints = {};

    data.wheel_readings.reserve(robot.wheels.size());
    for (const Reading& w : robot.wheels) {
      data.wheel_readings.push_back({joint_ids[w.name], seconds(w.ns), f32(w.value)});
    }
    robot.wheels = {};
    data.motor_readings.reserve(robot.motors.size());
    for (const Reading& m : robot.motors) {
      data.motor_readings.push_back({joint_ids[m.name], seconds(m.ns), f32(m.value)});
    }
    robot.motors = {};
    data.motion_samples.reserve(robot.motion.size());
    for (std::int64_t ns : robot.motion) data.motion_samples.push_back({seconds(ns)});
    robot.motion = {};
    data.thermal_readings.reserve(robot.thermals.size());
    for (const Reading& r : robot.thermals) {
      data.thermal_readings.push_back({name_id(r.name), seconds(r.ns), f32(r.value)});
    }
    robot.thermals = {};

    data.camera_frames.reserve(robot.frames.size());
    for (std::size_t i = 0; i < robot.frames.size(); ++i) {
      const Frame& f = robot.frames[i];
      analyzers::CameraFrameSample frame;
      frame.camera_id = topic_id(f.topic);
      if (f.stats) {
        frame.sharpness = f.stats->sharpness;
        frame.entropy = f.stats->entropy;
      }
      frame.frame_index = i;
      frame.timestamp = seconds(f.ns);
      data.camera_frames.push_back(std::move(frame));
    }
    add_matched_detections(robot, data);
    for (std::size_t t = 0; t < topics.size(); ++t) {
      if (topics[t].unclocked && topics[t].robot == r)
        data.unclocked_topics.push_back(topics[t].name);
    }
    return data;
  }
};

SeriesBuilder::SeriesBuilder(SeriesOptions options) : state_(std::make_unique<State>()) {
  state_->options = options;
}
SeriesBuilder::SeriesBuilder(SeriesBuilder&&) noexcept = default;
SeriesBuilder& SeriesBuilder::operator=(SeriesBuilder&&) noexcept = default;
SeriesBuilder::~SeriesBuilder() = default;

std::size_t SeriesBuilder::add_topic(std::string_view name, std::string_view type) {
  return state_->topics.add(name, type);
}

bool SeriesBuilder::wants_value(std::size_t topic) const {
  const TopicInfo& info = state_->topics[topic];
  return info.role != Role::None || info.periodic;
}

void SeriesBuilder::add(std::size_t topic, std::int64_t receive_ns, const MessageValue* value) {
  state_->add(topic, receive_ns, value, nullptr, nullptr);
}

bool SeriesBuilder::wants_contents(std::size_t topic) const {
  const Role role = state_->topics[topic].role;
  return role != Role::None && role != Role::Odometry;
}

bool SeriesBuilder::measures_frames(std::size_t topic) const {
  const Role role = state_->topics[topic].role;
  return role == Role::Image || role == Role::CompressedImage;
}

void SeriesBuilder::add(std::size_t topic, std::int64_t receive_ns, MessageValue&& value,
                        std::vector<std::uint8_t>&& payload) {
  state_->add(topic, receive_ns, &value, &value, &payload);
}

std::vector<MissionAnalysisData> SeriesBuilder::finish(const std::string& mission_id) {
  State& s = *state_;
  s.collect_measures();
  std::vector<std::size_t> robots;
  for (std::size_t r = 0; r < s.robots.size(); ++r) robots.push_back(r);
  std::stable_sort(robots.begin(), robots.end(), [&](std::size_t a, std::size_t b) {
    return s.topics.first_topic(a) < s.topics.first_topic(b);
  });
  // Robots are finished side by side: turning the raw series into the detectors' samples touches
  // every sample once more, and nothing else is left to run by now.
  std::vector<MissionAnalysisData> finished(robots.size());
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;  // the first helper's (out of memory), raised on this thread
  std::mutex failure_lock;
  const auto finish_some = [&] {
    try {
      for (std::size_t i = next++; i < robots.size(); i = next++) {
        finished[i] = s.finish_robot(s.robots[robots[i]], robots[i], mission_id);
      }
    } catch (...) {
      const std::lock_guard lock(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  };
  {
    const unsigned wanted = s.options.threads == 0
                                ? std::max(1u, std::thread::hardware_concurrency())
                                : s.options.threads;
    std::vector<std::jthread> helpers;
    for (std::size_t h = 1; h < std::min<std::size_t>(wanted, robots.size()); ++h) {
      try {
        helpers.emplace_back([&] {
          core::tune_memory_for_this_thread();
          finish_some();
        });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: this one finishes the rest
      }
    }
    finish_some();
  }
  if (failure) std::rethrow_exception(failure);
  std::vector<MissionAnalysisData> out;
  std::optional<MissionAnalysisData> first_without_series;
  for (MissionAnalysisData& data : finished) {
    if (has_series(data)) {
      out.push_back(std::move(data));
    } else if (!first_without_series) {
      first_without_series = std::move(data);
    }
  }
  // A bag where no robot has any series still says what was recorded and why nothing was judged.
  if (out.empty() && first_without_series) out.push_back(std::move(*first_without_series));
  return out;
}

// Messages go to the builder's thread in batches: the reader copies each payload the series read
// into a batch and goes on, so reading the bag and building its series take a core each.
class SeriesReading::Handoff {
 public:
  struct Message {
    std::uint32_t topic;
    std::int64_t time;
    std::size_t offset, size;  // of the payload in `bytes`; size 0 without one
  };
  struct Batch {
    std::vector<Message> messages;
    std::vector<char> bytes;
  };

  // Starts the thread, which calls `consume` for each batch in turn.
  explicit Handoff(std::function<void(const Batch&)> consume)
      : consume_(std::move(consume)), thread_([this] { run(); }) {}
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;
  ~Handoff() { stop(); }

  void add(std::uint32_t topic, std::int64_t time, std::string_view payload) {
    filling_.messages.push_back(Message{topic, time, filling_.bytes.size(), payload.size()});
    filling_.bytes.insert(filling_.bytes.end(), payload.begin(), payload.end());
    if (filling_.messages.size() >= k_batch_messages || filling_.bytes.size() >= k_batch_bytes) {
      hand_over();
    }
  }

  // Returns once every message added so far has been consumed; rethrows what the thread threw.
  void drain() {
    hand_over();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return (full_.empty() && !busy_) || failure_; });
    if (failure_) std::rethrow_exception(failure_);
  }

  void stop() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Two batches in flight keep both threads busy and bound the copies to a few megabytes.
  static constexpr std::size_t k_batch_messages = 2048;
  static constexpr std::size_t k_batch_bytes = 4u << 20;
  static constexpr std::size_t k_batches_waiting = 2;

  void hand_over() {
    if (filling_.messages.empty()) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return full_.size() < k_batches_waiting || failure_; });
    if (failure_) {  // the series are lost: drop what comes, the next drain() says why
      filling_.messages.clear();
      filling_.bytes.clear();
      return;
    }
    full_.push_back(std::move(filling_));
    if (!spare_.empty()) {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    } else {
      filling_ = Batch{};
    }
    lock.unlock();
    changed_.notify_all();
  }

  void run() {
    core::tune_memory_for_this_thread();
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !full_.empty(); });
      if (full_.empty()) return;  // stopping, with nothing left
      Batch batch = std::move(full_.front());
      full_.pop_front();
      busy_ = true;
      lock.unlock();
      changed_.notify_all();  // room for the reader
      std::exception_ptr failed;
      try {
        consume_(batch);
      } catch (...) {  // out of memory: the reading stops at its next hand-over
        failed = std::current_exception();
      }
      batch.messages.clear();
      batch.bytes.clear();
      lock.lock();
      busy_ = false;
      if (failed) {
        failure_ = failed;
        full_.clear();
      } else if (spare_.size() < k_batches_waiting) {
        spare_.push_back(std::move(batch));
      }
      changed_.notify_all();
    }
  }

  std::function<void(const Batch&)> consume_;
  Batch filling_;  // the reader's own
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> full_;
  std::vector<Batch> spare_;
  bool busy_ = false, stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // last: started once everything above exists
};

struct SeriesReading::State {
  // Declared before the builder: frames still being measured point into the decoders' schemas.
  bag::decode::BagDefinitions definitions;
  struct Decoder {
    bool made = false;
    std::shared_ptr<const bag::msg_definitions::DefinitionSet> set;
    const bag::msg_definitions::MessageSpec* schema = nullptr;
    // The topic's latest message, decoded over the one before so its storage is reused.
    bag::decode::MessageValue last;
  };
  std::vector<Decoder> decoders;
  std::vector<std::string> types;
  std::vector<std::size_t> file_topics;
  // Per topic, whether the series read its payloads: the reader's own copy, since the builder
  // runs on its own thread.
  std::vector<char> wants_payload;
  SeriesBuilder builder;
  bag::MessageHandler handler;
  // Last: its thread stops before the builder and decoders it uses go.
  std::unique_ptr<Handoff> handoff;

  explicit State(const SeriesOptions& options) : builder(options) {
    if (options.threads != 1) {
      handoff = std::make_unique<Handoff>([this](const Handoff::Batch& batch) {
        for (const Handoff::Message& m : batch.messages) {
          add(m.topic, m.time, std::string_view(batch.bytes.data() + m.offset, m.size));
        }
      });
    }
    handler.with_payload = true;
    handler.on_file = [this](const bag::DataFile&) {
      if (handoff) handoff->drain();
      file_topics.clear();
      return core::ok();
    };
    handler.on_topic = [this](const bag::BagTopic& t) {
      // Topics change what the builder knows: the messages before them are built first.
      if (handoff) handoff->drain();
      const std::size_t index = builder.add_topic(t.name, t.type);
      if (index >= decoders.size()) {
        decoders.resize(index + 1);
        types.resize(index + 1);
        wants_payload.resize(index + 1);
        types[index] = t.type;
      }
      wants_payload[index] = builder.wants_value(index);
      if (!t.definition.empty()) {
        definitions.try_emplace(bag::msg_definitions::normalize_type_name(t.type), t.definition);
      }
      file_topics.push_back(index);
      return core::ok();
    };
    handler.on_message = [this](std::size_t topic, std::int64_t time, std::string_view payload) {
      const std::size_t index = file_topics[topic];
      if (handoff) {
        handoff->add(static_cast<std::uint32_t>(index), time,
                     wants_payload[index] ? payload : std::string_view());
      } else {
        add(index, time, payload);
      }
      return core::ok();
    };
  }

  std::vector<MissionAnalysisData> finish(const std::string& mission_id) {
    if (handoff) {
      handoff->drain();
      handoff.reset();
    }
    auto robots = builder.finish(mission_id);
    // The raw series are gone; what the heaps kept of them goes back, so the detectors' working
    // memory does not come on top of it.
    core::release_kept_memory();
    return robots;
  }

  void add(std::size_t index, std::int64_t time, std::string_view payload) {
    if (!builder.wants_value(index)) {
      builder.add(index, time, nullptr);
      return;
    }
    Decoder& d = decoders[index];
    if (!d.made) {
      d.made = true;
      d.set = bag::decode::definitions_for(types[index], definitions);
      if (d.set) d.schema = d.set->find(bag::msg_definitions::normalize_type_name(types[index]));
    }
    if (d.schema == nullptr) {
      builder.add(index, time, nullptr);
      return;
    }
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                        payload.size());
    if (builder.measures_frames(index)) {
      // The frame outlives this call on a measuring thread: its views must point into a copy.
      std::vector<std::uint8_t> owned(bytes.begin(), bytes.end());
      auto value = bag::decode::decode_message(*d.schema, owned);
      if (value) {
        builder.add(index, time, std::move(value.value()), std::move(owned));
      } else {
        builder.add(index, time, nullptr);
      }
      return;
    }
    if (builder.wants_contents(index)) {
      const bool decoded =
          static_cast<bool>(bag::decode::decode_message_into(*d.schema, bytes, d.last));
      builder.add(index, time, decoded ? &d.last : nullptr);
      return;
    }
    auto value = bag::decode::decode_message_header(*d.schema, bytes);
    builder.add(index, time, value ? &value.value() : nullptr);
  }
};

SeriesReading::SeriesReading(const SeriesOptions& options)
    : state_(std::make_unique<State>(options)) {}
SeriesReading::~SeriesReading() = default;

const bag::MessageHandler& SeriesReading::handler() const { return state_->handler; }

std::vector<MissionAnalysisData> SeriesReading::finish(const std::string& mission_id) {
  return state_->finish(mission_id);
}

core::Result<std::vector<MissionAnalysisData>> build_series_from_bag(const std::string& path,
                                                                     const std::string& mission_id,
                                                                     const SeriesOptions& options) {
  auto layout = bag::read_layout(path);
  if (!layout) return layout.error();
  SeriesReading reading(options);
  bag::MessageHandler handler = reading.handler();
  // The mission was loaded from the same bag first and has said what is damaged.
  std::ostream quiet(nullptr);
  handler.warnings = &quiet;
  if (auto s = bag::read_messages(layout.value(), handler); !s) {
    return bag::parse_error(s.error().text);
  }
  return reading.finish(mission_id);
}

std::vector<analyzers::RealityGapFinding> analyze_robots(
    const std::vector<MissionAnalysisData>& robots) {
  std::vector<analyzers::RealityGapFinding> all;
  for (const MissionAnalysisData& data : robots) {
    auto findings = analyzers::detect_all(data);
    for (auto& f : findings) {
      f.robot_id = data.robot_id;
      if (robots.size() > 1) f.finding_type = data.robot_id + ": " + f.finding_type;
    }
    analyzers::append_findings(all, std::move(findings));
  }
  analyzers::order_findings(all);
  return all;
}

}  // namespace vantrel::series
