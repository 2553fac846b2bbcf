#include "report/gap_charts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>

#include "core/format.hpp"
#include "core/html.hpp"

namespace vantrel::report {
namespace {

using analyzers::MissionAnalysisData;
using analyzers::RealityGapFinding;

using Points = std::vector<std::pair<float, float>>;

constexpr int k_width = 600, k_height = 180;
constexpr int k_left = 60, k_right = 10, k_top = 22, k_bottom = 28;
// More points than this are thinned evenly: the chart stays a few kilobytes.
constexpr std::size_t k_max_points = 400;

Points finite(Points points) {
  std::erase_if(points,
                [](const auto& p) { return !std::isfinite(p.first) || !std::isfinite(p.second); });
  if (points.size() > k_max_points) {
    Points thinned;
    const double step = static_cast<double>(points.size()) / k_max_points;
    for (std::size_t i = 0; i < k_max_points; ++i) {
      thinned.push_back(points[static_cast<std::size_t>(static_cast<double>(i) * step)]);
    }
    thinned.push_back(points.back());
    points = std::move(thinned);
  }
  return points;
}

// A line (or, for `dots`, a scatter) of `points` with its axes, their ranges and a title; marks
// are x positions drawn as vertical red lines (stalls, the finding's moment).
std::string chart(std::string_view title, std::string_view x_label, std::string_view y_label,
                  Points points, const std::vector<float>& marks, bool dots = false) {
  points = finite(std::move(points));
  if (points.size() < 2) return "";
  float x0 = points.front().first, x1 = x0, y0 = points.front().second, y1 = y0;
  for (const auto& [x, y] : points) {
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
  if (!(x1 > x0)) x1 = x0 + 1;
  if (!(y1 > y0)) y1 = y0 + 1;
  const double pw = k_width - k_left - k_right, ph = k_height - k_top - k_bottom;
  const auto sx = [&](double x) { return k_left + (x - x0) / (x1 - x0) * pw; };
  const auto sy = [&](double y) { return k_top + ph - (y - y0) / (y1 - y0) * ph; };
  std::string path;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double x = sx(points[i].first), y = sy(points[i].second);
    path += fmt::format("{}{:.1f} {:.1f}{}", dots || i == 0 ? 'M' : 'L', x, y, dots ? "h0" : "");
  }
  using core::html_escape;
  std::string svg = fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {} {}" role="img" aria-label="{}">)",
      k_width, k_height, html_escape(title));
  svg +=
      fmt::format(R"(<rect x="0" y="0" width="{}" height="{}" fill="#fff"/>)", k_width, k_height);
  svg += fmt::format(R"(<text x="{}" y="14" font-size="12" fill="#222">{}</text>)", k_left,
                     html_escape(title));
  svg += fmt::format(R"(<path d="M{} {}V{}H{}" fill="none" stroke="#555" stroke-width="1"/>)",
                     k_left, k_top, k_top + ph, k_left + pw);
  for (float m : marks) {
    if (!std::isfinite(m) || m < x0 || m > x1) continue;
    svg += fmt::format(
        R"(<line x1="{0:.1f}" y1="{1}" x2="{0:.1f}" y2="{2}" stroke="#c00" stroke-dasharray="4 3"/>)",
        sx(m), k_top, k_top + ph);
  }
  svg += fmt::format(
      R"(<path d="{}" fill="none" stroke="#1f3a93" stroke-width="{}" stroke-linecap="round"/>)",
      path, dots ? 4 : 1.5);
  const auto label = [](float v) { return core::format_fixed(v, std::fabs(v) < 10 ? 3 : 1); };
  svg +=
      fmt::format(R"(<text x="{}" y="{}" font-size="10" text-anchor="end" fill="#222">{}</text>)",
                  k_left - 4, k_top + 8, label(y1));
  svg +=
      fmt::format(R"(<text x="{}" y="{}" font-size="10" text-anchor="end" fill="#222">{}</text>)",
                  k_left - 4, k_top + ph, label(y0));
  svg += fmt::format(R"(<text x="{}" y="{}" font-size="10" fill="#222">{}</text>)", k_left,
                     k_height - 8, label(x0));
  svg +=
      fmt::format(R"(<text x="{}" y="{}" font-size="10" text-anchor="end" fill="#222">{}</text>)",
                  k_left + pw, k_height - 8, label(x1));
  svg += fmt::format(
      R"(<text x="{}" y="{}" font-size="10" text-anchor="middle" fill="#222">{}</text>)",
      k_left + pw / 2, k_height - 8, html_escape(x_label));
  svg += fmt::format(
      R"svg(<text x="12" y="{}" font-size="10" text-anchor="middle" fill="#222" transform="rotate(-90 12 {})">{}</text>)svg",
      k_top + ph / 2, k_top + ph / 2, html_escape(y_label));
  return svg + "</svg>";
}

const MissionAnalysisData* robot_of(const RealityGapFinding& f,
                                    const std::vector<MissionAnalysisData>& robots) {
  for (const auto& r : robots) {
    if (r.robot_id == f.robot_id) return &r;
  }
  return robots.size() == 1 ? &robots.front() : nullptr;
}

// Whether `name` is one of the finding's subjects (or the finding names none).
bool named(const RealityGapFinding& f, std::string_view name) {
  if (f.subject.empty()) return true;
  const std::string_view s = f.subject;
  const auto at = s.find(name);
  if (at == std::string_view::npos) return false;
  const auto end = at + name.size();
  return (at == 0 || s.substr(at - 2, 2) == ", ") &&
         (end == s.size() || s[end] == ',' || s[end] == ' ');
}

std::vector<float> moments(const RealityGapFinding& f) {
  std::vector<float> out;
  for (const auto& o : f.occurrences) out.push_back(o.time);
  if (out.empty() && f.timestamp) out.push_back(*f.timestamp);
  return out;
}

std::string chart_for(const RealityGapFinding& f, const MissionAnalysisData& d) {
  const std::string& check = f.check;
  Points points;
  if (check == "optical_contamination" || check == "lighting_variability") {
    const bool sharp = check == "optical_contamination";
    for (const auto& frame : d.camera_frames) {
      const auto& value = sharp ? frame.sharpness : frame.entropy;
      if (value && named(f, frame.camera_id)) points.emplace_back(frame.timestamp, *value);
    }
    return chart(sharp ? "Sharpness over time" : "Entropy per frame", "time (s)",
                 sharp ? "sharpness" : "entropy", points, moments(f));
  }
  if (check == "control_loop_stall") {
    std::vector<float> times;
    for (const auto& c : d.control_messages) times.push_back(c.timestamp);
    std::sort(times.begin(), times.end());
    for (std::size_t i = 1; i < times.size(); ++i) {
      if (times[i] > times[i - 1]) points.emplace_back(times[i - 1], times[i] - times[i - 1]);
    }
    return chart("Command intervals (stalls marked)", "time (s)", "interval (s)", points,
                 moments(f));
  }
  if (check == "clock_drift") {
    std::vector<float> last;
    for (const auto& m : d.message_timestamps) {
      if (!named(f, m.sensor_id)) continue;
      if (f.occurrences.empty()) {  // drift: the sensor's period over time
        if (!last.empty() && m.timestamp > last.back() && m.timestamp - last.back() < 1.0f) {
          points.emplace_back(m.timestamp, (m.timestamp - last.back()) * 1000.0f);
        }
        last = {m.timestamp};
      } else {  // reversals: message times in recording order
        points.emplace_back(static_cast<float>(points.size()), m.timestamp);
      }
    }
    if (f.occurrences.empty()) {
      return chart("Sensor period over time", "time (s)", "period (ms)", points, moments(f));
    }
    return chart("Message times in recording order", "message", "time (s)", points, {});
  }
  if (check == "thermal_effects" || check == "thermal_drift") {
    // Temperatures over time, for the sensor the finding names.
    for (const auto& r : d.thermal_readings) {
      if (f.subject.empty() || f.subject.find(r.sensor_id) != std::string::npos) {
        points.emplace_back(r.timestamp, r.temperature);
      }
    }
    return chart("Temperature over time", "time (s)", "°C", points, moments(f));
  }
  if (check == "structural_dynamics") {
    const float at = f.timestamp.value_or(0.0f);
    for (const auto& s : d.joint_states) {
      if (named(f, s.joint_name) && s.timestamp >= at - 1.0f && s.timestamp <= at + 3.0f) {
        points.emplace_back(s.timestamp, s.position);
      }
    }
    return chart("Joint position around the stop", "time (s)", "position (rad)", points,
                 moments(f));
  }
  if (check == "mechanical_degradation") {
    if (!d.wheel_readings.empty() && f.subject.find("wheel") != std::string::npos &&
        d.control_messages.empty()) {
      for (const auto& w : d.wheel_readings) points.emplace_back(w.timestamp, w.velocity);
      return chart("Wheel speed over time", "time (s)", "m/s", points, {}, true);
    }
    // Response time: the first state of the commanded joint after each command.
    std::map<std::string_view, std::vector<float>> states;
    for (const auto& s : d.joint_states) states[s.joint_name].push_back(s.timestamp);
    for (auto& [name, times] : states) std::sort(times.begin(), times.end());
    for (const auto& c : d.control_messages) {
      if (!named(f, c.target)) continue;
      const auto it = states.find(c.target);
      if (it == states.end()) continue;
      const auto next = std::upper_bound(it->second.begin(), it->second.end(), c.timestamp);
      if (next != it->second.end() && *next - c.timestamp < 1.0f) {
        points.emplace_back(c.timestamp, (*next - c.timestamp) * 1000.0f);
      }
    }
    if (points.empty()) {
      for (const auto& w : d.wheel_readings) points.emplace_back(w.timestamp, w.velocity);
      return chart("Wheel speed over time", "time (s)", "m/s", points, {}, true);
    }
    return chart("Response times", "command time (s)", "response (ms)", points, {}, true);
  }
  if (check == "detection_robustness") {
    for (const auto& det : d.detections) points.emplace_back(det.timestamp, det.confidence);
    return chart("Detection confidence over time", "time (s)", "confidence", points, moments(f),
                 true);
  }
  return "";
}

}  // namespace

std::string finding_chart(const RealityGapFinding& finding,
                          const std::vector<MissionAnalysisData>* robots) {
  if (robots == nullptr) return "";
  const MissionAnalysisData* robot = robot_of(finding, *robots);
  if (robot == nullptr) return "";
  return chart_for(finding, *robot);
}

}  // namespace vantrel::report
