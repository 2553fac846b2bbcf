/*
 * Turns one finding into the JSON of a line, point or bar chart, using the raw samples of the
 * robot it belongs to. finding_chart() picks the robot, chart_for() chooses a builder by the
 * finding's check name, and to_json() cleans, sorts and thins the points and gives null when too
 * little is left to draw. Builders may therefore add points in any order and leave series empty.
 * Time stamps are seconds throughout; a builder scales values to the unit of the axis they are
 * drawn on.
 */
#include "report/gap_charts.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "analyzers/physical/thermal_effects.hpp"
#include "core/format.hpp"

namespace vantrel::report {
namespace {

using analyzers::MissionAnalysisData;
using analyzers::RealityGapFinding;
using nlohmann::json;

using Points = std::vector<std::pair<double, double>>;

// Beyond this many points a series is thinned; a page with a dozen charts stays a few hundred
// kilobytes.
constexpr std::size_t k_max_points = 3000;
// The stall detector's factor: an interval this many times the median is a stall.
constexpr double k_stall_factor = 10.0;

// Finite points sorted by x, thinned to the lowest and highest point of each stretch.
Points tidy(Points points) {
  // Must run before the sort: a NaN compares false with everything, which breaks the ordering
  // std::stable_sort relies on. JSON has no number for NaN or infinity either.
  std::erase_if(points,
                [](const auto& p) { return !std::isfinite(p.first) || !std::isfinite(p.second); });
  // Stable, so points with an equal x keep the order in which the builder added them.
  std::stable_sort(points.begin(), points.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (points.size() <= k_max_points) return points;
  // Each stretch gives at most two points, so half as many stretches keep the result within
  // k_max_points. With 6000 points there are 1500 stretches of 4; with 3001, the first covers
  // indices 0 to 1 and the last 2998 to 3000, so none is lost to the division.
  const std::size_t buckets = k_max_points / 2;
  Points thinned;
  for (std::size_t b = 0; b < buckets; ++b) {
    const std::size_t begin = points.size() * b / buckets, end = points.size() * (b + 1) / buckets;
    if (begin >= end) continue;
    std::size_t lo = begin, hi = begin;
    for (std::size_t i = begin; i < end; ++i) {
      if (points[i].second < points[lo].second) lo = i;
      if (points[i].second > points[hi].second) hi = i;
    }
    // The earlier of the two goes first, which keeps x ascending. A flat stretch has lo equal to
    // hi and gives a single point.
    thinned.push_back(points[std::min(lo, hi)]);
    if (lo != hi) thinned.push_back(points[std::max(lo, hi)]);
  }
  return thinned;
}

// One curve of a chart. `axis` is an index into Chart::axes. The builders that keep a map of
// series take an empty label as the sign that the entry was just created, so a series must get its
// label before its first point.
struct Series {
  std::string label;
  std::string unit;
  Points points;
  int axis = 0;
  std::string style = "line";  // "line", "points", "bars", "dashed"
};

struct Axis {
  Axis(std::string l, std::string u, bool z = false)
      : label(std::move(l)), unit(std::move(u)), zero(z) {}
  std::string label;
  std::string unit;
  bool zero = false;  // the axis starts at 0 (or below)
};

// What a builder hands to to_json(). The x of each mark is in the unit of the x axis, and the
// threshold is a y value, so both must be scaled like the points.
struct Chart {
  std::string title;
  Axis x{"Time", "s"};
  std::vector<Axis> axes;
  std::vector<Series> series;
  std::vector<std::pair<double, std::string>> marks;
  std::optional<std::pair<double, std::string>> threshold;
};

// Takes the chart by value because the points are moved out of it. Series left without points are
// dropped, and the result is null when fewer than two points remain.
json to_json(Chart c) {
  json series = json::array();
  for (auto& s : c.series) {
    const Points points = tidy(std::move(s.points));
    if (points.empty()) continue;
    json xs = json::array(), ys = json::array();
    for (const auto& [x, y] : points) {
      xs.push_back(x);
      ys.push_back(y);
    }
    series.push_back({{"label", s.label},
                      {"unit", s.unit},
                      {"axis", s.axis},
                      {"style", s.style},
                      {"x", std::move(xs)},
                      {"y", std::move(ys)}});
  }
  // A chart needs two points somewhere to have a shape.
  std::size_t total = 0;
  // Summed over all series and after thinning: one series with a single point gives null, two
  // series with one point each give a chart.
  for (const auto& s : series) total += s["x"].size();
  if (series.empty() || total < 2) return nullptr;
  json axes = json::array();
  for (const auto& a : c.axes)
    axes.push_back({{"label", a.label}, {"unit", a.unit}, {"zero", a.zero}});
  json marks = json::array();
  for (const auto& [x, label] : c.marks) {
    if (std::isfinite(x)) marks.push_back({{"x", x}, {"label", label}});
  }
  json out = {{"title", c.title},
              {"x", {{"label", c.x.label}, {"unit", c.x.unit}}},
              {"axes", std::move(axes)},
              {"series", std::move(series)},
              {"marks", std::move(marks)}};
  // The "threshold" key is absent, not null, when there is no finite threshold.
  if (c.threshold && std::isfinite(c.threshold->first)) {
    out["threshold"] = {{"y", c.threshold->first}, {"label", c.threshold->second}};
  }
  return out;
}

// Falls back to the only robot when no id matches, for instance when the finding carries no id.
// With several robots an unmatched id gives null, so a finding is not charted with another robot's
// data. The pointer refers into `robots` and lasts only as long as that vector is unchanged.
const MissionAnalysisData* robot_of(const RealityGapFinding& f,
                                    const std::vector<MissionAnalysisData>& robots) {
  for (const auto& r : robots) {
    if (r.robot_id == f.robot_id) return &r;
  }
  return robots.size() == 1 ? &robots.front() : nullptr;
}

// Whether `name` is one of the finding's subjects (or the finding names none).
bool named(const RealityGapFinding& f, std::string_view name) {
  // The name found must be a whole list entry: at the start or after ", ", and followed by the
  // end, a comma or a space. So "joint_1" is not taken for the subject "joint_10", where the next
  // character is '0', while "m" matches "m (temperature: s)". The at >= 2 test keeps at - 2 from
  // wrapping around.
  if (f.subject.empty()) return true;
  const std::string_view s = f.subject;
  const auto at = s.find(name);
  if (at == std::string_view::npos) return false;
  const auto end = at + name.size();
  return (at == 0 || (at >= 2 && s.substr(at - 2, 2) == ", ")) &&
         (end == s.size() || s[end] == ',' || s[end] == ' ');
}

// The finding's moments as marks: its occurrences, else its own time.
std::vector<std::pair<double, std::string>> moments(const RealityGapFinding& f,
                                                    std::string_view word) {
  std::vector<std::pair<double, std::string>> out;
  // The number is taken from the size before the insertion, so the marks read "stall 1", "stall 2"
  // and so on. A finding with only its own time gets the bare word.
  for (const auto& o : f.occurrences) {
    out.emplace_back(o.time, std::string(word) + " " + std::to_string(out.size() + 1));
  }
  if (out.empty() && f.timestamp) out.emplace_back(*f.timestamp, std::string(word));
  return out;
}

// An absent metric and a non-finite one look the same to the caller. chart_for() also uses this to
// tell two kinds of finding of one check apart.
std::optional<float> metric(const RealityGapFinding& f, const std::string& name) {
  const auto it = f.metrics.find(name);
  if (it == f.metrics.end() || !std::isfinite(it->second)) return std::nullopt;
  return it->second;
}

// Stalls: the time between command messages as bars, the stall threshold as a line, each listed
// stall marked where it began.
Chart stall_chart(const RealityGapFinding& f, const MissionAnalysisData& d) {
  Chart c;
  c.title = "Time between command messages";
  c.axes = {{"Time between commands", "s", true}};
  // Command messages of every target go into one list, sorted because the intervals are taken
  // between neighbours. Times 1.0, 1.1 and 3.1 give a bar of 0.1 s at 1.0 and one of 2.0 s at 1.1;
  // equal times give no bar. A median of 0.1 s puts the threshold at 1.0 s.
  std::vector<float> times;
  for (const auto& m : d.control_messages) times.push_back(m.timestamp);
  std::sort(times.begin(), times.end());
  Series s{"Time to next command", "s", {}, 0, "bars"};
  for (std::size_t i = 1; i < times.size(); ++i) {
    if (times[i] > times[i - 1]) s.points.emplace_back(times[i - 1], times[i] - times[i - 1]);
  }
  c.series.push_back(std::move(s));
  if (const auto median = metric(f, "median_interval_sec")) {
    c.threshold = {*median * k_stall_factor, "stall threshold"};
  }
  c.marks = moments(f, "stall");
  return c;
}

// Reversals: each message's time stamp against its place in the recording; the reversals are
// where the line steps back.
Chart reversal_chart(const RealityGapFinding& f, const MissionAnalysisData& d) {
  Chart c;
  c.title = "Message time stamps in recording order";
  c.x = {"Message number", ""};
  c.axes = {{"Time stamp", "s"}};
  Series s{"Time stamp", "s", {}, 0, "line"};
  // The last stamp is kept per sensor, since a stamp lower than another sensor's is no reversal.
  // It is replaced even after a step back, so each message is compared with the one just before
  // it: stamps 5, 3, 4 give one reversal, at 3. The marks are found here and not by moments(),
  // because the x axis counts messages while the finding's times are seconds.
  std::map<std::string_view, float> last;
  for (const auto& m : d.message_timestamps) {
    const double index = static_cast<double>(s.points.size());
    const auto it = last.find(d.names[m.sensor_id]);
    if (it != last.end() && m.timestamp < it->second) {
      c.marks.emplace_back(index, "reversal " + std::to_string(c.marks.size() + 1));
    }
    last[d.names[m.sensor_id]] = m.timestamp;
    s.points.emplace_back(index, m.timestamp);
  }
  // The first reversals only, as the finding lists them; the rest would hide the line.
  if (c.marks.size() > 10) c.marks.resize(10);
  c.series.push_back(std::move(s));
  (void)f;
  return c;
}

// Drift: how far each message of the sensor is from a steady clock of its median period, with the
// straight line fitted through it; a drifting clock walks away from zero.
Chart drift_chart(const RealityGapFinding& f, const MissionAnalysisData& d) {
  Chart c;
  c.title = "Offset from a steady clock";
  c.axes = {{"Offset", "ms"}};
  std::map<std::string_view, std::vector<float>> by_sensor;
  for (const auto& m : d.message_timestamps) {
    if (named(f, d.names[m.sensor_id])) by_sensor[d.names[m.sensor_id]].push_back(m.timestamp);
  }
  for (auto& [sensor, times] : by_sensor) {
    // Only gaps above zero and below one second count towards the period, so pauses and steps back
    // do not distort the median. A sensor with fewer than three such gaps is left out.
    std::vector<double> intervals;
    for (std::size_t i = 1; i < times.size(); ++i) {
      const double gap = static_cast<double>(times[i]) - times[i - 1];
      if (gap > 0 && gap < 1.0) intervals.push_back(gap);
    }
    if (intervals.size() < 3) continue;
    std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
    const double period = intervals[intervals.size() / 2];
    Series s{std::string(sensor) + " offset", "ms", {}, 0, "points"};
    // `steps` counts the periods that should have passed so far. A gap is rounded to whole periods
    // so that lost messages do not look like drift: with a period of 0.1 s, a gap of 0.31 s counts
    // as 3 steps and leaves 10 ms of offset. A gap of zero or less counts as one step. The other
    // sums feed the least-squares line below.
    double steps = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
      if (i > 0) {
        const double gap = static_cast<double>(times[i]) - times[i - 1];
        steps += gap > 0 ? std::max(1.0, std::round(gap / period)) : 1.0;
      }
      const double t = times[i];
      const double offset = (t - times.front() - steps * period) * 1000.0;
      s.points.emplace_back(t, offset);
      sx += t;
      sy += offset;
      sxx += t * t;
      sxy += t * offset;
    }
    const double n = static_cast<double>(times.size());
    // Zero when all times are equal; the slope divides by it, so the line is drawn only when it is
    // positive. Being straight, the line needs just the first and last message times as points.
    const double det = n * sxx - sx * sx;
    if (det > 0) {
      const double slope = (n * sxy - sx * sy) / det, intercept = (sy - slope * sx) / n;
      Series fit{"fitted line", "ms", {}, 0, "dashed"};
      for (const double t :
           {static_cast<double>(times.front()), static_cast<double>(times.back())}) {
        fit.points.emplace_back(t, intercept + slope * t);
      }
      c.series.push_back(std::move(s));
      c.series.push_back(std::move(fit));
    } else {
      c.series.push_back(std::move(s));
    }
  }
  c.marks = moments(f, "found");
  return c;
}

// Motor efficiency (from the motors' load, as the check reads it) and temperature on two axes.
Chart efficiency_chart(const RealityGapFinding& f, const MissionAnalysisData& d) {
  // Both series take the readings of all the robot's motors and temperature sensors, whatever the
  // finding's subject. Temperature sits on axis 1, the second entry of c.axes, so the order of
  // that list matters.
  Chart c;
  c.title = "Motor efficiency and temperature";
  c.axes = {{"Efficiency", "%", true}, {"Temperature", "°C"}};
  Series eff{"Efficiency", "%", {}, 0, "line"};
  for (const auto& m : d.motor_readings) {
    eff.points.emplace_back(m.timestamp,
                            100.0 * analyzers::ThermalEffectsDetector::efficiency_at_load(m.load));
  }
  Series temp{"Temperature", "°C", {}, 1, "line"};
  for (const auto& r : d.thermal_readings) temp.points.emplace_back(r.timestamp, r.temperature);
  c.series.push_back(std::move(eff));
  c.series.push_back(std::move(temp));
  c.marks = moments(f, "found");
  return c;
}

// An unknown check gives a Chart without series, which finding_chart() turns into null. The maps
// keyed by name give one series per camera, sensor or wheel, in name order.
Chart chart_for(const RealityGapFinding& f, const MissionAnalysisData& d) {
  const std::string& check = f.check;
  if (check == "optical_contamination" || check == "lighting_variability") {
    const bool sharp = check == "optical_contamination";
    Chart c;
    c.title = sharp ? "Image sharpness over time" : "Image entropy per frame";
    c.axes = {{sharp ? "Sharpness" : "Entropy", sharp ? "" : "bits"}};
    std::map<std::string_view, Series> cameras;
    for (const auto& frame : d.camera_frames) {
      // An optional figure: a frame without it adds no point, and a camera without any such frame
      // gets no series.
      const auto& value = sharp ? frame.sharpness : frame.entropy;
      if (!value || !named(f, d.names[frame.camera_id])) continue;
      auto& s = cameras[d.names[frame.camera_id]];
      if (s.label.empty())
        s = {std::string(d.names[frame.camera_id]), sharp ? "" : "bits", {}, 0, "line"};
      s.points.emplace_back(frame.timestamp, *value);
    }
    for (auto& [name, s] : cameras) c.series.push_back(std::move(s));
    c.marks = moments(f, "found");
    return c;
  }
  if (check == "control_loop_stall") return stall_chart(f, d);
  if (check == "clock_drift") {
    // The check reports two kinds of finding, told apart by the occurrences: with them the steps
    // back are drawn, without them the slow offset.
    return f.occurrences.empty() ? drift_chart(f, d) : reversal_chart(f, d);
  }
  if (check == "thermal_effects") return efficiency_chart(f, d);
  if (check == "thermal_drift") {
    Chart c;
    c.title = "Temperature over time";
    c.axes = {{"Temperature", "°C"}};
    std::map<std::string_view, Series> sensors;
    for (const auto& r : d.thermal_readings) {
      // A plain substring test instead of named(), which rejects a name that follows ": ", as s
      // does in "m (temperature: s)".
      if (!f.subject.empty() && f.subject.find(d.names[r.sensor_id]) == std::string::npos) continue;
      auto& s = sensors[d.names[r.sensor_id]];
      if (s.label.empty()) s = {d.names[r.sensor_id], "°C", {}, 0, "line"};
      s.points.emplace_back(r.timestamp, r.temperature);
    }
    for (auto& [name, s] : sensors) c.series.push_back(std::move(s));
    c.marks = moments(f, "found");
    return c;
  }
  if (check == "structural_dynamics") {
    Chart c;
    c.title = "Joint position around the stop";
    c.axes = {{"Position", "rad"}};
    // The window runs from 1 s before the stop to 3 s after it: a stop at 12.5 s shows 11.5 to
    // 15.5 s. Without a time the window lies around 0.
    const float at = f.timestamp.value_or(0.0f);
    Series s{"Position", "rad", {}, 0, "line"};
    for (const auto& j : d.joint_states) {
      if (named(f, d.names[j.joint_name]) && j.timestamp >= at - 1.0f && j.timestamp <= at + 3.0f) {
        s.points.emplace_back(j.timestamp, j.position);
      }
    }
    c.series.push_back(std::move(s));
    c.marks = moments(f, "stop");
    return c;
  }
  if (check == "mechanical_degradation") {
    // Used for the wheel slip finding and again as the fallback when no response time can be
    // measured.
    const auto wheel_chart = [&] {
      Chart c;
      c.title = "Wheel speed over time";
      c.axes = {{"Wheel speed", "m/s"}};
      std::map<std::string_view, Series> wheels;
      for (const auto& w : d.wheel_readings) {
        auto& s = wheels[d.names[w.wheel_id]];
        if (s.label.empty()) s = {d.names[w.wheel_id], "m/s", {}, 0, "points"};
        s.points.emplace_back(w.timestamp, w.velocity);
      }
      for (auto& [name, s] : wheels) c.series.push_back(std::move(s));
      c.marks = moments(f, "found");
      return c;
    };
    // The wheel slip finding carries the bias between the two directions; the response time
    // finding its trend.
    if (metric(f, "velocity_bias_factor")) return wheel_chart();
    // Response time: the first state of the commanded joint after each command.
    Chart c;
    c.title = "Actuator response time";
    c.x = {"Command time", "s"};
    c.axes = {{"Response time", "ms", true}};
    // The times are grouped per joint and sorted because the binary search below needs them in
    // order. For a command at 2.00 s and states at 1.99 and 2.03 s, the first later state gives 30
    // ms. A command whose next state comes a second or more later gives no point.
    std::map<std::string_view, std::vector<float>> states;
    for (const auto& j : d.joint_states) states[d.names[j.joint_name]].push_back(j.timestamp);
    for (auto& [name, times] : states) std::sort(times.begin(), times.end());
    Series s{"Response time", "ms", {}, 0, "points"};
    for (const auto& m : d.control_messages) {
      if (!named(f, d.names[m.target])) continue;
      const auto it = states.find(d.names[m.target]);
      if (it == states.end()) continue;
      const auto next = std::upper_bound(it->second.begin(), it->second.end(), m.timestamp);
      if (next != it->second.end() && *next - m.timestamp < 1.0f) {
        s.points.emplace_back(m.timestamp, (*next - m.timestamp) * 1000.0);
      }
    }
    if (s.points.empty()) return wheel_chart();
    c.series.push_back(std::move(s));
    c.marks = moments(f, "found");
    return c;
  }
  if (check == "detection_robustness") {
    Chart c;
    c.title = "Detection confidence over time";
    c.axes = {{"Confidence", "%", true}};
    Series s{"Confidence", "%", {}, 0, "points"};
    for (const auto& det : d.detections)
      s.points.emplace_back(det.timestamp, det.confidence * 100.0);
    c.series.push_back(std::move(s));
    c.marks = moments(f, "found");
    return c;
  }
  return {};
}

}  // namespace

// The null tests come in this order because each step needs the one before. A chart whose series
// exist but hold no points passes the test here and becomes null in to_json().
json finding_chart(const RealityGapFinding& finding,
                   const std::vector<MissionAnalysisData>* robots) {
  if (robots == nullptr) return nullptr;
  const MissionAnalysisData* robot = robot_of(finding, *robots);
  if (robot == nullptr) return nullptr;
  Chart c = chart_for(finding, *robot);
  if (c.series.empty()) return nullptr;
  return to_json(std::move(c));
}

}  // namespace vantrel::report
