/*
 * Turns a bag into the data of a browser view: lanes of message density, sampled messages, camera
 * frames, plots and findings. The bag's summary comes first, since it fixes the clock's zero, the
 * window and the topic list that everything later indexes into. One pass over the messages then
 * feeds the detectors' series with the whole recording, while lanes, samples, frames and field
 * plots take just what lies in the window. After that pass the lanes are put in order, the buckets
 * become plot series and the findings are moved onto the same clock.
 */
#include "series/view_source.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <unordered_map>

#include "bag/bag_reader.hpp"
#include "bag/decode.hpp"
#include "bag/msg_definitions.hpp"
#include "bag/topic_kind.hpp"
#include "core/mission_filter.hpp"
#include "core/time_parse.hpp"
#include "core/topic_pattern.hpp"
#include "series/camera_frames.hpp"
#include "series/series_builder.hpp"

namespace vantrel::series {
namespace {

// Applies to the detectors' plots; a plot of message fields has one series per field and doesn't
// consult it.
constexpr std::size_t k_max_series_per_plot = 8;

// A field path split into steps: a name, or an index into the array before it.
struct Step {
  // An empty name comes from an empty part, as in "a..b" or a trailing dot, and is looked up like
  // any other.
  std::string name;
  std::optional<std::size_t> index;
};

// Cuts the path at its dots and takes a trailing "[n]" off each part: "a.b[12]" gives the steps
// {a} and {b, 12}. An empty result means the path was refused, which `parse_plot_request` relies
// on; an accepted path has at least one step.
std::vector<Step> parse_field(std::string_view field) {
  std::vector<Step> steps;
  std::size_t at = 0;
  // The bound is inclusive so that a path ending in a dot still yields its last, empty part.
  while (at <= field.size()) {
    const std::size_t dot = field.find('.', at);
    std::string_view part = field.substr(at, dot == std::string_view::npos ? dot : dot - at);
    Step step;
    // A part with "[" but no closing "]" isn't an index: it stays whole as a name. `back()` is
    // reached only once "[" was found, so the part can't be empty there.
    if (const std::size_t open = part.find('['); open != std::string_view::npos &&
                                                 part.back() == ']') {
      std::size_t index = 0;
      for (char c : part.substr(open + 1, part.size() - open - 2)) {
        // This also refuses a second index, as in "a[1][2]", because the text between the first
        // "[" and the last "]" is then "1][2".
        if (c < '0' || c > '9') return {};
        index = index * 10 + static_cast<std::size_t>(c - '0');
        // Checked after each digit, so the product can't overflow however many digits follow.
        if (index > 1'000'000'000) return {};
      }
      step.index = index;
      part = part.substr(0, open);
    }
    step.name = std::string(part);
    steps.push_back(std::move(step));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return steps;
}

// The number at `steps` in a decoded message, when there is one.
std::optional<double> number_at(const bag::decode::MessageValue& message,
                                const std::vector<Step>& steps) {
  // Each step but the last must lead to a nested message, and the last to a number:
  // "twist.twist.linear.x" makes three hops through `message()` and ends in `number()`. Anything
  // missing on the way gives no value instead of an error, so a plot simply lacks that point.
  const bag::decode::MessageValue* current = &message;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (current == nullptr) return std::nullopt;
    const bag::decode::Value* value = current->field(steps[i].name);
    if (value == nullptr) return std::nullopt;
    if (steps[i].index) {
      const std::size_t n = *steps[i].index;
      // Numeric arrays and byte arrays are held unpacked from `Value`, so their elements are
      // returned here directly. They have no fields, hence the refusal when further steps follow
      // the index.
      if (const auto* numbers = std::get_if<std::vector<double>>(&value->data)) {
        if (n >= numbers->size() || i + 1 != steps.size()) return std::nullopt;
        return (*numbers)[n];
      }
      if (const auto* bytes = std::get_if<bag::decode::Bytes>(&value->data)) {
        if (n >= bytes->size() || i + 1 != steps.size()) return std::nullopt;
        return (*bytes)[n];
      }
      const auto* list = std::get_if<std::vector<bag::decode::Value>>(&value->data);
      if (list == nullptr || n >= list->size()) return std::nullopt;
      // An element of a general list is a value like any other, so it goes on below as the end of
      // the path or as the next message to enter.
      value = &(*list)[n];
    }
    if (i + 1 == steps.size()) return value->number();
    current = value->message();
  }
  return std::nullopt;
}

// A plot of message fields: the user's, or the odometry and IMU plots every such lane gets.
struct FieldPlot {
  // A plot is made with `steps` and `series` empty. `read_view_data` fills both, one entry per
  // field and in the same order, once all plots are known.
  std::string title, robot, unit;
  std::size_t topic = 0;  // index into the summary's topics
  std::vector<std::string> fields;
  std::vector<std::vector<Step>> steps;
  std::vector<MinMaxBuckets> series;
};

// One topic of the bag as the reading sees it.
struct TopicState {
  std::string name, type, robot;
  std::optional<core::EventKind> kind;
  std::optional<std::size_t> lane;    // index into ViewData::lanes when shown
  std::optional<std::size_t> camera;  // index into ViewData::cameras
  bool compressed_image = false;
  // Indices into the list of field plots, filled after that list is complete. A topic hidden by
  // the filters can have some, when the user asked for a plot of it.
  std::vector<std::size_t> field_plots;
  // Decoding, made at the first message that needs it.
  bool decoder_ready = false;
  // Held for as long as `schema` is used, since that pointer comes from this set.
  std::shared_ptr<const bag::msg_definitions::DefinitionSet> definitions;
  const bag::msg_definitions::MessageSpec* schema = nullptr;
  // The lane's reading.
  std::optional<double> last_t;
  // Starts below slot 0 so that a message in the first slot counts as new.
  std::int64_t last_sample_slot = -1;
  FrameSpreadAsRead frames;  // of a camera lane
};

// The empty string stands for a topic of no known kind, and `order_lanes` places lanes by that.
std::string kind_name(const std::optional<core::EventKind>& kind) {
  if (!kind) return "";
  if (auto sensor = core::sensor_name_of(*kind)) return std::string(*sensor);
  return std::string(core::event_type_name(*kind));
}

// The order of lanes: robots in order of their first topic, then sensors before other topics in
// kind order, then names.
void order_lanes(ViewData& data, std::vector<TopicState>& topics) {
  // Sorts indices instead of the lanes, because the topics refer to lanes by position and need to
  // know where each one went.
  std::vector<std::size_t> order(data.lanes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto robot_rank = [&](const std::string& robot) {
    return std::find(data.robots.begin(), data.robots.end(), robot) - data.robots.begin();
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const ViewLane& x = data.lanes[a];
    const ViewLane& y = data.lanes[b];
    const auto key = [&](const ViewLane& l) {
      // False sorts before true, so lanes with a kind come before those without. Kinds then
      // compare as text, and the topic name settles what is left.
      return std::tuple(robot_rank(l.robot), l.kind.empty(), l.kind, l.topic);
    };
    return key(x) < key(y);
  });
  std::vector<ViewLane> lanes;
  std::vector<std::size_t> new_place(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    // `order` maps new to old and this inverts it: the order {2, 0, 1} gives the new places {1, 2,
    // 0}, so a topic whose lane was 2 now points to 0.
    new_place[order[i]] = i;
    lanes.push_back(std::move(data.lanes[order[i]]));
  }
  data.lanes = std::move(lanes);
  for (auto& t : topics) {
    if (t.lane) t.lane = new_place[*t.lane];
  }
}

// The detectors' series of one robot as plots on the one clock.
void add_series_plots(const analyzers::MissionAnalysisData& robot, double shift, ViewData& data) {
  // Spreads one kind of reading over a series per name. The map finds the series, while `names`
  // keeps the order of first appearance, which is the order they are shown in. Readings outside
  // the view's window are dropped by the buckets.
  const auto plot = [&](std::string title, std::string unit, const auto& items,
                        const auto& name_of, const auto& value_of) {
    std::vector<std::string> names;
    std::map<std::string, MinMaxBuckets> by_name;
    for (const auto& item : items) {
      const std::string name = name_of(item);
      auto it = by_name.find(name);
      if (it == by_name.end()) {
        // Once the plot is full, readings under a new name are passed over, but the loop goes on
        // because the names already taken may still have readings.
        if (by_name.size() >= k_max_series_per_plot) continue;
        it = by_name.emplace(name, MinMaxBuckets(data.start, data.end, data.buckets)).first;
        names.push_back(name);
      }
      it->second.add(static_cast<double>(item.timestamp) + shift, value_of(item));
    }
    // Without readings there is no plot at all, rather than an empty one.
    if (names.empty()) return;
    ViewPlot p{std::move(title), robot.robot_id, unit, {}};
    for (const auto& name : names) p.series.push_back(by_name.at(name).series(name, unit));
    data.plots.push_back(std::move(p));
  };
  using namespace analyzers;
  plot(
      "Commands", "", robot.control_messages,
      [&](const ControlMessage& c) { return robot.names[c.target]; },
      [](const ControlMessage& c) { return double(c.command_value); });
  plot(
      "Wheel speeds", "m/s", robot.wheel_readings,
      [&](const WheelReading& w) { return robot.names[w.wheel_id]; },
      [](const WheelReading& w) { return double(w.velocity); });
  plot(
      "Joint positions", "rad", robot.joint_states,
      [&](const JointState& j) { return robot.names[j.joint_name]; },
      [](const JointState& j) { return double(j.position); });
  plot(
      "Joint efforts", "", robot.joint_states,
      [&](const JointState& j) { return robot.names[j.joint_name]; },
      [](const JointState& j) { return double(j.effort); });
  plot(
      "Motor loads", "", robot.motor_readings,
      [&](const MotorReading& m) { return robot.names[m.motor_id]; },
      [](const MotorReading& m) { return double(m.load); });
  plot(
      "Temperatures", "°C", robot.thermal_readings,
      [&](const ThermalReading& r) { return robot.names[r.sensor_id]; },
      [](const ThermalReading& r) { return double(r.temperature); });
  plot("Detection scores", "", robot.detections,
       [](const DetectionResult&) { return std::string("confidence"); },
       [](const DetectionResult& d) { return double(d.confidence); });
  plot(
      "Image sharpness", "", robot.camera_frames,
      [&](const CameraFrameSample& f) { return robot.names[f.camera_id]; },
      [](const CameraFrameSample& f) {
        // The buckets ignore NaN, so a frame without a sharpness adds no point, though its camera
        // still gets a series.
        return f.sharpness ? double(*f.sharpness) : std::numeric_limits<double>::quiet_NaN();
      });
}

// The odometry and IMU plots every such lane gets, so a recording the detectors say nothing of
// still shows how it moved.
void add_default_field_plots(const TopicState& t, std::size_t topic, std::vector<FieldPlot>& out) {
  // The type is normalized first so that different spellings of one type name meet the same
  // comparison.
  const std::string type = bag::msg_definitions::normalize_type_name(t.type);
  const auto add = [&](std::string what, std::string unit, std::vector<std::string> fields) {
    out.push_back(FieldPlot{t.name + " " + what, t.robot, std::move(unit), topic, std::move(fields),
                            {}, {}});
  };
  if (type == "nav_msgs/Odometry") {
    add("linear velocity", "m/s", {"twist.twist.linear.x", "twist.twist.linear.y"});
    add("angular velocity", "rad/s", {"twist.twist.angular.z"});
  } else if (type == "sensor_msgs/Imu") {
    add("linear acceleration", "m/s²",
        {"linear_acceleration.x", "linear_acceleration.y", "linear_acceleration.z"});
    add("angular velocity", "rad/s",
        {"angular_velocity.x", "angular_velocity.y", "angular_velocity.z"});
  }
}

// Both ends are Unix nanoseconds and belong to the window.
struct Window {
  std::int64_t start_ns = 0, end_ns = 0;
};

// A bound that isn't given falls back to the bag's first or last time. The check runs only when at
// least one was given, so a plain view of a whole bag never fails here.
core::Result<Window> window_of(const ViewOptions& options, std::int64_t first, std::int64_t last) {
  std::optional<core::UtcTime> from, to;
  for (auto [text, out] :
       {std::pair{&options.start_time, &from}, std::pair{&options.end_time, &to}}) {
    if (!*text) continue;
    auto point = core::parse_time_point(**text);
    if (!point) return core::Error{point.error().text, 2};
    *out = core::resolve_time_point(point.value(), core::UtcTime{first});
  }
  if (from || to) {
    if (auto s = core::check_time_window(from, to, core::UtcTime{first}, core::UtcTime{last}); !s) {
      return core::Error{s.error().text, 2};
    }
  }
  return Window{from ? from->unix_ns : first, to ? to->unix_ns : last};
}

// A camera frame for the browser; the reason in place of the image when it cannot be shown.
ViewFrame web_frame(const bag::decode::MessageValue& message, bool compressed) {
  ViewFrame frame;
  auto image = browser_image(message, compressed);
  if (image) {
    frame.mime = image.value().mime;
    frame.bytes = std::move(image.value().bytes);
    frame.width = image.value().width;
    frame.height = image.value().height;
  } else {
    // With the other members left as they were made, `bytes` carries the message text here and not
    // image data.
    frame.bytes = image.error().text;
  }
  return frame;
}

}  // namespace

core::Result<PlotRequest> parse_plot_request(std::string_view text) {
  // Splits at the last colon, so a topic name may itself hold colons. "/odom:twist.twist.linear.x"
  // splits at position 5; a colon at either end would leave the topic or the field empty and is
  // refused.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size() ||
      parse_field(text.substr(colon + 1)).empty()) {
    return core::Error{"invalid plot '" + std::string(text) +
                           "': expected TOPIC:FIELD, e.g. /odom:twist.twist.linear.x",
                       2};
  }
  return PlotRequest{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

// An empty or reversed range gets a width of 1 so that `add` never divides by zero, and a count of
// zero still makes one bucket. From 0 to 10 with 5 buckets, each is 2 seconds wide.
MinMaxBuckets::MinMaxBuckets(double start, double end, std::size_t buckets)
    : start_(start),
      width_(end > start && buckets > 0 ? (end - start) / static_cast<double>(buckets) : 1.0),
      buckets_(std::max<std::size_t>(buckets, 1)) {}

// Keeps just the lowest and highest value of each bucket with their times, so memory depends on
// the bucket count and not on the number of messages, and short spikes survive the thinning.
void MinMaxBuckets::add(double t, double v) {
  if (!std::isfinite(t) || !std::isfinite(v)) return;
  const double at = (t - start_) / width_;
  if (at < 0 || at > static_cast<double>(buckets_.size())) return;
  // The range's end belongs to the last bucket: with 5 buckets of 2 seconds from 0, t = 10 gives
  // 5.0 and is put in bucket 4.
  const std::size_t i = std::min(static_cast<std::size_t>(at), buckets_.size() - 1);
  Bucket& b = buckets_[i];
  b.used = true;
  // The comparisons are strict, so a value repeated in a bucket keeps the time it was first seen.
  if (v < b.min) b.min = v, b.min_t = t;
  if (v > b.max) b.max = v, b.max_t = t;
}

// Gives at most two points per used bucket, in time order, plus a NaN where the line has to break.
// Empty buckets before the first point and after the last leave no mark.
ViewSeries MinMaxBuckets::series(std::string label, std::string unit) const {
  ViewSeries s{std::move(label), std::move(unit), {}, {}};
  std::size_t empty_run = 0;
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    const Bucket& b = buckets_[i];
    if (!b.used) {
      ++empty_run;
      continue;
    }
    // A single empty bucket is a slow rate, two in a row a gap the line must not bridge.
    if (empty_run >= 2 && !s.t.empty()) {
      // Placed at the start of the first empty bucket: with buckets 3 and 4 empty and `i` at 5,
      // that is 5 - 2 = 3 widths after the start.
      s.t.push_back(start_ + width_ * static_cast<double>(i - empty_run));
      s.v.push_back(std::numeric_limits<double>::quiet_NaN());
    }
    empty_run = 0;
    const bool min_first = b.min_t <= b.max_t;
    s.t.push_back(min_first ? b.min_t : b.max_t);
    s.v.push_back(min_first ? b.min : b.max);
    // A bucket with a single value, or the same value throughout, has equal extremes at one time
    // and needs just one point.
    if (b.min_t != b.max_t || b.min != b.max) {
      s.t.push_back(min_first ? b.max_t : b.min_t);
      s.v.push_back(min_first ? b.max : b.min);
    }
  }
  return s;
}

core::Result<ViewData> read_view_data(const std::string& path, const ViewOptions& options) {
  // The summary gives the clock's start and every topic (robots are told from the whole list);
  // its damage warnings are left to the reading that follows, which repeats them.
  std::ostringstream said_by_reading;
  auto summary =
      bag::summarize_bag(path, bag::LoadOptions{.warnings = &said_by_reading, .strict = options.strict});
  if (!summary) return summary.error();
  // This is zero on the clock for everything in the view, even when the window starts later;
  // `data.start` is then above zero.
  const std::int64_t first = summary.value().start_ns.value_or(0);
  const std::int64_t last = summary.value().end_ns.value_or(first);
  auto window = window_of(options, first, last);
  if (!window) return window.error();

  ViewData data;
  data.bag = path;
  data.clock_start_ns = first;
  data.start = static_cast<double>(window.value().start_ns - first) / 1e9;
  data.end = static_cast<double>(window.value().end_ns - first) / 1e9;
  data.buckets = std::max<std::size_t>(options.buckets, 1);
  data.detect_gaps = options.detect_gaps;
  // Kept above zero for a window of one instant, where the fraction computed for each message
  // would otherwise be 0 / 0.
  const double span = std::max(data.end - data.start, 1e-9);

  std::vector<TopicState> topics;
  std::unordered_map<std::string, std::size_t> index_of;
  std::vector<FieldPlot> field_plots;
  {
    std::vector<bag::decode::TopicInfo> infos;
    for (const auto& t : summary.value().topics) infos.push_back({t.name, t.type});
    // Takes all topics, before any filter, so that a topic's robot doesn't change with what is
    // shown. The result is read by the same index as the summary's topics.
    const auto robots = bag::decode::robot_ids_for(infos);
    for (std::size_t i = 0; i < summary.value().topics.size(); ++i) {
      const auto& s = summary.value().topics[i];
      TopicState t;
      t.name = s.name;
      t.type = s.type;
      t.robot = robots[i];
      t.kind = bag::classify_topic(s.name, s.type);
      index_of.emplace(t.name, topics.size());
      topics.push_back(std::move(t));
    }
  }
  // Looked up among all topics, so a plot can be asked for a topic that the filters leave without
  // a lane.
  for (const auto& request : options.plots) {
    const auto it = index_of.find(request.topic);
    if (it == index_of.end()) {
      return core::Error{"--plot names no topic of " + path + ": " + request.topic, 2};
    }
    field_plots.push_back(FieldPlot{request.topic + " " + request.field, topics[it->second].robot,
                                    "", it->second, {request.field}, {}, {}});
  }
  for (std::size_t i = 0; i < topics.size(); ++i) {
    TopicState& t = topics[i];
    const bool by_topic =
        options.topics.empty() || core::topic_matches_any(options.topics, t.name);
    const bool by_robot = !options.robot || t.robot == *options.robot;
    if (!by_topic || !by_robot) continue;
    // Robots are listed by their first shown topic, and `order_lanes` ranks the lanes by this
    // list.
    if (std::find(data.robots.begin(), data.robots.end(), t.robot) == data.robots.end()) {
      data.robots.push_back(t.robot);
    }
    t.lane = data.lanes.size();
    ViewLane lane;
    lane.topic = t.name;
    lane.type = t.type;
    lane.robot = t.robot;
    lane.kind = kind_name(t.kind);
    lane.density.assign(data.buckets, 0);
    data.lanes.push_back(std::move(lane));
    const std::string type = bag::msg_definitions::normalize_type_name(t.type);
    if (type == "sensor_msgs/Image" || type == "sensor_msgs/CompressedImage") {
      t.camera = data.cameras.size();
      // Each camera has its own choice of frames, while the byte limit further down is shared by
      // all cameras.
      t.frames = FrameSpreadAsRead(options.max_frames_per_camera);
      t.compressed_image = type == "sensor_msgs/CompressedImage";
      data.cameras.push_back(t.name);
    }
    add_default_field_plots(t, i, field_plots);
  }
  if (data.lanes.empty()) return core::Error{"No topic matches the filters in " + path};
  // Runs after the last plot was added, since the topics keep plain indices into `field_plots`
  // from here on.
  for (std::size_t p = 0; p < field_plots.size(); ++p) {
    FieldPlot& plot = field_plots[p];
    for (const auto& field : plot.fields) {
      plot.steps.push_back(parse_field(field));
      plot.series.emplace_back(data.start, data.end, data.buckets);
    }
    topics[plot.topic].field_plots.push_back(p);
  }

  auto layout = bag::read_layout(path);
  if (!layout) return layout.error();
  SeriesReading reading(SeriesOptions{.wheel_radius = options.wheel_radius, .threads = options.threads});
  const bag::MessageHandler& series = reading.handler();
  bag::decode::BagDefinitions definitions;
  std::vector<std::size_t> file_topics;  // this file's topic index → `topics`
  std::uint64_t frame_bytes = 0;
  const std::int64_t from_ns = window.value().start_ns, to_ns = window.value().end_ns;

  bag::MessageHandler handler;
  handler.with_payload = true;
  handler.strict = options.strict;
  handler.on_file = [&](const bag::DataFile& file) -> core::Status {
    // Topic indices start again with each file of a split bag, so the mapping must be rebuilt
    // before the file's topics are announced.
    file_topics.clear();
    return series.on_file ? series.on_file(file) : core::ok();
  };
  handler.on_topic = [&](const bag::BagTopic& t) -> core::Status {
    if (!t.definition.empty()) {
      // The first definition seen for a type is kept; later ones under the same name are ignored.
      definitions.try_emplace(bag::msg_definitions::normalize_type_name(t.type), t.definition);
    }
    const auto it = index_of.find(t.name);
    // Pushes an entry for a name the summary didn't list too, because the position in this list is
    // the file's topic index. `topics.size()` marks such a topic, and its messages are left out of
    // the view.
    file_topics.push_back(it == index_of.end() ? topics.size() : it->second);
    return series.on_topic ? series.on_topic(t) : core::ok();
  };
  handler.on_message = [&](std::size_t file_topic, std::int64_t time,
                           std::string_view payload) -> core::Status {
    // Comes before the window and topic checks: the detectors must see the whole recording, or
    // their series and findings would change with what is shown. A failure here ends the reading.
    if (series.on_message) {
      if (auto s = series.on_message(file_topic, time, payload); !s) return s;
    }
    if (file_topic >= file_topics.size() || file_topics[file_topic] >= topics.size()) {
      return core::ok();
    }
    TopicState& t = topics[file_topics[file_topic]];
    if (time < from_ns || time > to_ns) return core::ok();
    const double at = static_cast<double>(time - first) / 1e9;
    const double fraction = (at - data.start) / span;
    bool want_sample = false, want_frame = false;
    if (t.lane) {
      ViewLane& lane = data.lanes[*t.lane];
      ++lane.messages;
      // A message at the very end of the window has fraction 1, one past the last bucket, and is
      // counted in the last. With 100 buckets over 50 seconds, a message 12.5 seconds in has
      // fraction 0.25 and falls in bucket 25.
      lane.density[std::min(static_cast<std::size_t>(fraction * static_cast<double>(data.buckets)),
                            data.buckets - 1)]++;
      // Measured between two messages inside the window, so silence before the first or after the
      // last one isn't counted.
      if (t.last_t && at - *t.last_t > lane.longest_gap) {
        lane.longest_gap = at - *t.last_t;
        lane.longest_gap_start = *t.last_t;
      }
      t.last_t = at;
      const auto slot = static_cast<std::int64_t>(
          fraction * static_cast<double>(std::max<std::size_t>(options.samples_per_lane, 1)));
      // Takes the first message of each new slot, which spreads samples over time instead of over
      // message count. With 10 samples over 100 seconds, messages at 0, 4 and 12 seconds have
      // slots 0, 0 and 1, so the first and third are taken.
      if (options.samples_per_lane > 0 && slot > t.last_sample_slot &&
          options.describe_message) {
        t.last_sample_slot = slot;
        want_sample = true;
      }
      if (t.camera) {
        ++data.frames_in_bag;
        // The budget is tested before the frame is added, so the last one may go past it. Once it
        // is spent, `keep` is no longer asked.
        want_frame = frame_bytes < options.max_frame_bytes && t.frames.keep(fraction);
      }
    }
    // Decoding is the costly part, so a message that nothing needs stops here, already counted in
    // its lane.
    if (!want_sample && !want_frame && t.field_plots.empty()) return core::ok();
    if (!t.decoder_ready) {
      // Set before the lookup, so that a type without a definition isn't searched for again at
      // each message.
      t.decoder_ready = true;
      t.definitions = bag::decode::definitions_for(t.type, definitions);
      if (t.definitions) t.schema = t.definitions->find(bag::msg_definitions::normalize_type_name(t.type));
    }
    // A missing definition is made into the same kind of error as a failed decode, so what follows
    // has one case to handle. Neither ends the reading: the sample shows the reason, and frames
    // and plots go without this message.
    core::Result<bag::decode::MessageValue> decoded =
        t.schema == nullptr ? core::Result<bag::decode::MessageValue>(
                                  core::Error{"no message definition for " + t.type})
                            : bag::decode::decode_message(
                                  *t.schema, std::span<const std::uint8_t>(
                                                 reinterpret_cast<const std::uint8_t*>(payload.data()),
                                                 payload.size()));
    if (want_sample) {
      ViewMessage sample;
      if (decoded) {
        sample = options.describe_message(decoded.value());
      } else {
        sample.json = "null";
        sample.problem = decoded.error().text;
      }
      sample.t = at;
      data.lanes[*t.lane].samples.push_back(std::move(sample));
    }
    if (!decoded) return core::ok();
    if (want_frame) {
      ViewFrame frame = web_frame(decoded.value(), t.compressed_image);
      frame.camera = *t.camera;
      frame.t = at;
      // Counts the text of a frame that couldn't be shown as well, since it takes the place of the
      // image.
      frame_bytes += frame.bytes.size();
      data.frames.push_back(std::move(frame));
    }
    for (std::size_t p : t.field_plots) {
      FieldPlot& plot = field_plots[p];
      for (std::size_t f = 0; f < plot.steps.size(); ++f) {
        if (auto v = number_at(decoded.value(), plot.steps[f])) plot.series[f].add(at, *v);
      }
    }
    return core::ok();
  };
  if (auto read = bag::read_messages(layout.value(), handler); !read) {
    return bag::parse_error(read.error().text);
  }
  // Must wait until the reading is over, because `on_message` finds its lane by position.
  order_lanes(data, topics);
  // Frames of several cameras come in reading order, which needn't be time order. Each keeps its
  // camera's index, so moving them is harmless, and frames of the same time stay as they were
  // read.
  std::stable_sort(data.frames.begin(), data.frames.end(),
                   [](const ViewFrame& a, const ViewFrame& b) { return a.t < b.t; });

  // The series are built whole; the mission id only names them.
  auto robots = reading.finish(path);
  for (const auto& robot : robots) {
    // The robot filter applies to these plots but the topic filter doesn't, so a detector's series
    // can appear without a lane of its topic.
    if (options.robot && robot.robot_id != *options.robot) continue;
    // Moves times counted from the robot's own start onto the view's clock: a start 2 seconds
    // after the bag's gives a shift of 2, and a reading at 3.5 lands at 5.5. A robot without a
    // start is taken to be on that clock already.
    const double shift =
        robot.start_unix_ns ? static_cast<double>(*robot.start_unix_ns - first) / 1e9 : 0.0;
    add_series_plots(robot, shift, data);
  }
  // These follow the detectors' plots, the user's own before the default ones, in the order they
  // were added.
  for (auto& plot : field_plots) {
    ViewPlot p{plot.title, plot.robot, plot.unit, {}};
    for (std::size_t f = 0; f < plot.fields.size(); ++f) {
      p.series.push_back(plot.series[f].series(plot.fields[f], plot.unit));
    }
    data.plots.push_back(std::move(p));
  }
  if (options.detect_gaps) {
    // Runs over all robots and filters the findings afterwards, so a finding doesn't depend on
    // which robot is shown.
    for (auto& f : analyze_robots(robots)) {
      // A finding without a finite time has no place on the clock.
      if (!f.timestamp || !std::isfinite(*f.timestamp)) continue;
      const analyzers::MissionAnalysisData* robot = nullptr;
      for (const auto& r : robots) {
        // The first robot is the fallback when no id matches; a match replaces it.
        if (r.robot_id == f.robot_id || robot == nullptr) robot = &r;
      }
      const std::int64_t origin =
          robot != nullptr && robot->start_unix_ns ? *robot->start_unix_ns : first;
      const double t = static_cast<double>(origin - first) / 1e9 + static_cast<double>(*f.timestamp);
      if (options.robot && f.robot_id != *options.robot) continue;
      // The microsecond of slack keeps a finding that rounding put just outside the window's edge.
      if (t < data.start - 1e-6 || t > data.end + 1e-6) continue;
      // Braces evaluate from left to right, so the robot id is copied before the finding is moved
      // from.
      data.findings.push_back(ViewFinding{t, f.robot_id, std::move(f)});
    }
  }
  return data;
}

}  // namespace vantrel::series
