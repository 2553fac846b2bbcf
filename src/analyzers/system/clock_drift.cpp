#include "analyzers/system/clock_drift.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "analyzers/stats.hpp"
#include "core/format.hpp"

namespace vantrel::analyzers {
namespace {

constexpr std::size_t k_min_records = 20;
constexpr std::size_t k_min_sensor_messages = 20;
constexpr float k_max_interval_sec = 1.0f;
constexpr std::size_t k_min_intervals = 10;
constexpr float k_drift_threshold_ppm = 500.0f;
constexpr float k_ppm_scale = 1000000.0f;
constexpr float k_ms_per_sec = 1000.0f;
constexpr std::size_t k_min_reversal_records = 2;
// The reversals a finding lists, first ones first.
constexpr std::size_t k_listed_reversals = 10;
// A lost message at this cadence already spans a whole second, so no interval could be matched
// to a whole number of periods and the estimate would rest on nothing.
constexpr double k_max_median_interval_sec = 2.0 / 3.0;
// The share of steps shorter than a second that must be clean multiples of the period for the
// rebuilt index to be trusted (longer steps are gaps and only start a new segment). Messages delivered in bursts (receive times jittered by about a period, many arriving
// together) leave a median interval that is not the period and steps that match no whole number
// of periods; an index rebuilt from them bends with the delivery, not with the clock.
constexpr double k_min_clean_share = 0.95;

// The title follows the sensor's name; the clock model is written from the measured drift.
constexpr FindingText k_drift_text{
    .domain = RealityDomain::System,
    .category = "Temporal Synchronization",
    .title = "Clock Drift",
    .sim_recreation = "",
    .remediation =
        "1. Verify NTP (Network Time Protocol) is synchronized and working. 2. Check sensor "
        "hardware real-time clock (RTC) accuracy. 3. Increase time synchronization frequency "
        "(e.g., NTP update rate). 4. Consider using GPS-disciplined clock if available.",
};

constexpr FindingText k_reversal_text{
    .domain = RealityDomain::System,
    .category = "Temporal Synchronization",
    .title = "Timestamp Reversal",
    .sim_recreation =
        "Inject timestamp reversals in replay: randomly skip backward in time at specific indices.",
    .remediation =
        "1. Regenerate ROS bag from source (may be corrupted). 2. Check for clock resets during "
        "bag recording. 3. Use bag filter/repair tools to fix timestamps. 4. Review system logs "
        "during mission for NTP issues.",
};

// One sensor's time stamps in recording order.
struct SensorSeries {
  NameId sensor_id;
  std::vector<float> times;
};

// Sensors in the order of their first record, so the result never depends on hashing.
std::vector<SensorSeries> group_by_sensor(std::span<const MessageTimestamp> records) {
  std::vector<SensorSeries> sensors;
  std::unordered_map<NameId, std::size_t> index;
  for (const auto& r : records) {
    auto [it, inserted] = index.try_emplace(r.sensor_id, sensors.size());
    if (inserted) sensors.push_back({r.sensor_id, {}});
    sensors[it->second].times.push_back(r.timestamp);
  }
  return sensors;
}

std::vector<float> accepted_intervals(const std::vector<float>& times) {
  std::vector<float> out;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const float d = times[i] - times[i - 1];
    if (d > 0.0f && d < k_max_interval_sec) out.push_back(d);
  }
  return out;
}

RealityGapFinding drift_finding(std::string_view sensor, float drift_ppm, float magnitude,
                                float hours_to_skew, float mean_interval, float last_time) {
  const std::string s(sensor);
  RealityGapFinding f = make_subject_finding(
      k_drift_text, s, Severity::High, 0.9f, 0.92f,
      "Sensor " + s + " clock running " + core::format_significant(magnitude) + " ppm " +
          (drift_ppm > 0.0f ? "fast" : "slow") + ". After " +
          core::format_duration(static_cast<double>(hours_to_skew) * stats::k_seconds_per_hour) +
          ", will be ~1.0 s out of sync.");
  f.evidence.push_back({"message_interval_drift", drift_ppm, last_time, 0.92f});
  f.metrics[s + "_drift_ppm"] = drift_ppm;
  f.metrics[s + "_expected_interval_ms"] = mean_interval * k_ms_per_sec;
  f.metrics[s + "_hours_to_1s_skew"] = hours_to_skew;
  f.sim_recreation = "Per-sensor clock model: time_" + s + "(t) = t * (1 + " +
                     core::format_fixed(drift_ppm / k_ppm_scale, 6) + ")";
  f.timestamp = last_time;
  f.subject = s;
  return f;
}

}  // namespace

// Why not a slope over the raw intervals: the first and last intervals dominate it, and one lost
// message (an interval twice as long) breaks the cancelling sum, so ordinary jitter and loss read
// as hundreds of ppm. Instead the time stamps themselves are fitted against a rebuilt sample
// index:
//   - M, the median accepted interval, is the nominal period. Each step advances the index by
//     the whole number of periods it spans (at least 1), so a lost message advances it by 2 and
//     the index stays aligned with the clock across losses and long gaps.
//   - A step that is not a clean multiple of M (a gap of a second or more, a burst, a backward
//     step) starts a new segment. Each segment gets its own intercept, so gaps and bursts shift
//     nothing; single-sample segments carry no shape and are left out.
//   - When fewer than 95 % of the steps shorter than a second are clean, the index cannot be
//     trusted and nothing is estimated (see k_min_clean_share).
//   - With z = 2·X/X_last − 1 in [−1, 1], t = a_segment + b·z + c·z² is fitted by least squares
//     with b and c shared. dt/dz is b − 2c at the first sample and b + 2c at the last, so 4c/b is
//     the relative change of the interval over the recording.
// Jitter on each time stamp only adds noise to t, which the fit averages over all samples.
// Double precision keeps the sums exact enough over long recordings.
float ClockDriftDetector::estimate_drift_ppm(std::span<const float> times,
                                             float median_interval_sec) {
  const double period = median_interval_sec;
  const std::size_t m = times.size();
  if (m < 3 || !(period > 0.0) || period >= k_max_median_interval_sec) return 0.0f;

  std::vector<double> index(m, 0.0);
  std::vector<std::size_t> segment_starts{0};
  std::size_t short_steps = 0, clean_steps = 0;
  for (std::size_t i = 1; i < m; ++i) {
    const double d = static_cast<double>(times[i]) - static_cast<double>(times[i - 1]);
    double steps = 1.0;
    if (d > 0.0 && std::isfinite(d)) steps = std::max(1.0, std::round(d / period));
    index[i] = index[i - 1] + steps;
    const bool clean = d > 0.0 && d < static_cast<double>(k_max_interval_sec) && d >= period / 2 &&
                       std::abs(d - steps * period) <= period / 2;
    if (!clean) segment_starts.push_back(i);
    if (d < static_cast<double>(k_max_interval_sec)) ++short_steps;
    if (clean) ++clean_steps;
  }
  if (static_cast<double>(clean_steps) < k_min_clean_share * static_cast<double>(short_steps)) {
    return 0.0f;
  }
  segment_starts.push_back(m);

  const double last_index = index[m - 1];
  auto z_of = [&](std::size_t i) { return 2.0 * index[i] / last_index - 1.0; };

  // Normal equations of (b, c) after removing each segment's means from z, z² and t.
  double szz = 0, szw = 0, sww = 0, szt = 0, swt = 0;
  for (std::size_t s = 0; s + 1 < segment_starts.size(); ++s) {
    const std::size_t begin = segment_starts[s], end = segment_starts[s + 1];
    const std::size_t count = end - begin;
    if (count < 2) continue;
    double mz = 0, mw = 0, mt = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const double z = z_of(i);
      mz += z;
      mw += z * z;
      mt += times[i];
    }
    mz /= static_cast<double>(count);
    mw /= static_cast<double>(count);
    mt /= static_cast<double>(count);
    for (std::size_t i = begin; i < end; ++i) {
      const double z = z_of(i);
      const double dz = z - mz, dw = z * z - mw, dt = static_cast<double>(times[i]) - mt;
      szz += dz * dz;
      szw += dz * dw;
      sww += dw * dw;
      szt += dz * dt;
      swt += dw * dt;
    }
  }
  const double det = szz * sww - szw * szw;
  if (!(det > 0.0)) return 0.0f;
  const double b = (szt * sww - szw * swt) / det;
  const double c = (szz * swt - szw * szt) / det;
  if (!(b > 0.0)) return 0.0f;
  return static_cast<float>(4.0 * c / b * 1000000.0);
}

std::optional<RealityGapFinding> ClockDriftDetector::check_sensor_timing(
    std::span<const MessageTimestamp> records, const NameTable& names) {
  if (records.size() < k_min_records) return std::nullopt;

  std::optional<RealityGapFinding> best;
  float best_magnitude = 0.0f;
  for (const auto& sensor : group_by_sensor(records)) {
    if (sensor.times.size() < k_min_sensor_messages) continue;
    const std::vector<float> intervals = accepted_intervals(sensor.times);
    if (intervals.size() < k_min_intervals) continue;
    const float mean_interval = stats::mean(intervals);
    const float drift_ppm = estimate_drift_ppm(sensor.times, stats::upper_median(intervals));
    const float magnitude = std::abs(drift_ppm);
    if (!(magnitude > k_drift_threshold_ppm)) continue;
    const float hours_to_skew = k_ppm_scale / (magnitude * stats::k_seconds_per_hour);
    if (!(magnitude > best_magnitude)) continue;
    best = drift_finding(names[sensor.sensor_id], drift_ppm, magnitude, hours_to_skew,
                         mean_interval, sensor.times.back());
    best_magnitude = magnitude;
  }
  return best;
}

std::optional<RealityGapFinding> ClockDriftDetector::check_timestamp_reversals(
    std::span<const MessageTimestamp> records, const NameTable& names) {
  if (records.size() < k_min_reversal_records) return std::nullopt;
  std::size_t count = 0, first = 0;
  std::vector<Occurrence> listed;
  std::vector<NameId> topics;
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    if (records[i + 1].timestamp < records[i].timestamp) {
      if (count == 0) first = i;
      ++count;
      // The topic whose message stepped back, at the time the recording had reached.
      const NameId topic = records[i + 1].sensor_id;
      if (listed.size() < k_listed_reversals) {
        listed.push_back({names[topic], records[i].timestamp, std::nullopt});
      }
      if (std::find(topics.begin(), topics.end(), topic) == topics.end()) topics.push_back(topic);
    }
  }
  if (count == 0) return std::nullopt;

  const auto c = static_cast<float>(count);
  RealityGapFinding f = make_finding(
      k_reversal_text, Severity::Critical, 0.99f, 0.85f,
      "Timestamp reversals detected (" + std::to_string(count) +
          " occurrences). Indicates ROS bag corruption, clock reset, or time jump event.");
  f.evidence.push_back({"timestamp_reversals", c, records.back().timestamp, 0.99f});
  f.metrics["reversal_count"] = c;
  f.timestamp = records[first].timestamp;
  for (const NameId topic : topics) {
    f.subject += (f.subject.empty() ? "" : ", ") + names[topic];
  }
  f.occurrences = std::move(listed);
  return f;
}

std::vector<RealityGapFinding> ClockDriftDetector::detect(const MissionAnalysisData& data) const {
  std::vector<RealityGapFinding> out;
  if (auto f = check_sensor_timing(data.message_timestamps, data.names))
    out.push_back(std::move(*f));
  if (auto f = check_timestamp_reversals(data.message_timestamps, data.names))
    out.push_back(std::move(*f));
  return out;
}

}  // namespace vantrel::analyzers
