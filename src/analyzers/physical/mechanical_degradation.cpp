/*
 * Looks for two signs of wear: joints that answer commands ever more slowly, and wheel speeds that
 * differ between forward and backward travel. For the first, collect_response_samples pairs
 * commands with joint states to get delays, and check_response_time_trend compares the delays at
 * the two ends of that list. For the second, check_wheel_slip compares average speeds by
 * direction. detect runs both checks, adds the subject names, which the checks cannot look up from
 * ids, and returns at most two findings, response time first.
 */
#include "analyzers/physical/mechanical_degradation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "analyzers/stats.hpp"
#include "core/format.hpp"

namespace vantrel::analyzers {
namespace {

// Exclusive upper limit: a state that comes a full second or more after the command is not taken
// as its answer.
constexpr float k_max_response_delay_sec = 1.0f;
constexpr std::size_t k_min_responses = 10;
// Each end of the sample list contributes one tenth. Together with the minimum of 10 responses
// this keeps the averaging window at one sample or more; raising the divisor alone could make it
// zero and divide by zero.
constexpr std::size_t k_window_divisor = 10;
// Seconds of added delay per second of time, so 0.05 means the delay grows by 50 ms every second.
constexpr float k_slope_threshold = 0.05f;
constexpr float k_ms_per_sec = 1000.0f;
// Speeds from -0.1 to 0.1 m/s count as neither forward nor backward, which keeps near-standstill
// readings out of both averages.
constexpr float k_velocity_dead_band_mps = 0.1f;
constexpr float k_bias_floor = 0.01f;
constexpr float k_bias_threshold = 0.2f;

constexpr FindingText k_response_time_text{
    .domain = RealityDomain::Physical,
    .category = "Mechanical Degradation",
    .title = "Actuator Response Time Increasing",
    .sim_recreation =
        "Model actuator lag: latency(t) = base_latency + wear_factor * (t / mission_duration). Run "
        "Gazebo simulation with increasing joint lag over time.",
    .remediation =
        "1. Verify actuator mechanical condition (lubrication, backlash). 2. Tune PID gains for "
        "current hardware state. 3. Consider preemptive maintenance if trend continues.",
};

constexpr FindingText k_wheel_slip_text{
    .domain = RealityDomain::Physical,
    .category = "Mechanical Degradation",
    .title = "Wheel Slip Asymmetry",
    .sim_recreation =
        "Model wheel wear: friction_left = base_friction * (1.0 - wear_factor). Simulate with one "
        "wheel having 20% less friction than the other.",
    .remediation =
        "1. Inspect tire tread depth (one wheel more worn than other). 2. Check wheel alignment. "
        "3. Consider tire replacement.",
};

// One joint's state times in input order with their running maximum. States with a NaN time are
// left out: they never answer a command, so the first answering state stays the same.
struct JointTimes {
  // Times in recording order may step back, which rules out a binary search on them. The running
  // maximum never falls: times 1.0, 1.4, 1.2 give 1.0, 1.4, 1.4. Both vectors have the same
  // length, so an index in one fits the other.
  std::vector<float> times;
  std::vector<float> running_max;
};

// early and late are delays in seconds and slope is seconds per second; the metrics are converted
// to milliseconds, while the description formats seconds.
RealityGapFinding response_time_finding(float early, float late, float slope, float factor,
                                        float last_command_time) {
  const float early_ms = early * k_ms_per_sec;
  const float late_ms = late * k_ms_per_sec;
  // A slope of 0.06 becomes 216000 ms per hour; the description divides by 1000 again because
  // format_duration is given seconds.
  const float trend = slope * k_ms_per_sec * stats::k_seconds_per_hour;
  RealityGapFinding f = make_finding(
      k_response_time_text, Severity::Medium, 0.75f, 0.85f,
      "Joint response time increased from " + core::format_duration(early) + " to " +
          core::format_duration(late) + " over mission. Trend: " + (trend >= 0.0f ? "+" : "") +
          core::format_duration(static_cast<double>(trend) / k_ms_per_sec) +
          " per hour. Likely cause: mechanical wear or thermal effects.");
  f.evidence.push_back({"joint_response_time", late_ms, last_command_time, 0.85f});
  f.metrics["initial_response_time_ms"] = early_ms;
  f.metrics["final_response_time_ms"] = late_ms;
  f.metrics["trend_slope_ms_per_hour"] = trend;
  f.metrics["degradation_factor"] = factor;
  f.timestamp = last_command_time;
  return f;
}

// bias is a fraction, so 0.3 is shown as 30% in the text but stored as 0.3 in the evidence and
// metrics.
RealityGapFinding wheel_slip_finding(float forward, float backward, float bias,
                                     float last_reading_time) {
  RealityGapFinding f =
      make_finding(k_wheel_slip_text, Severity::Medium, 0.7f, 0.75f,
                   "Wheel slip asymmetry detected: forward avg " + core::format_fixed(forward, 2) +
                       " m/s, backward avg " + core::format_fixed(backward, 2) +
                       " m/s. Bias: " + core::format_fixed(bias * 100.0f, 0) +
                       "%. Likely cause: uneven tire wear or wheel misalignment.");
  f.evidence.push_back({"wheel_velocity_bias", bias, last_reading_time, 0.7f});
  f.metrics["forward_avg_velocity"] = forward;
  f.metrics["backward_avg_velocity"] = backward;
  f.metrics["velocity_bias_factor"] = bias;
  f.timestamp = last_reading_time;
  return f;
}

}  // namespace

// Gives one sample per command that was answered in time. The samples come target by target, in
// the order the targets first appear, and in recording order within a target, so the list as a
// whole need not be in time order.
std::vector<ResponseSample> MechanicalDegradationDetector::collect_response_samples(
    const std::vector<ControlMessage>& control_messages,
    const std::vector<JointState>& joint_states) {
  std::vector<ResponseSample> samples;
  if (control_messages.empty() || joint_states.empty()) return samples;

  std::unordered_map<NameId, JointTimes> joints;
  for (const JointState& s : joint_states) {
    // If a NaN came first it would stay the running maximum for good, since std::max keeps its
    // first argument when the comparison is false.
    if (std::isnan(s.timestamp)) continue;
    JointTimes& j = joints[s.joint_name];
    // times is still empty only for a joint's first state, so the running maximum must be extended
    // before the time is appended.
    j.running_max.push_back(j.times.empty() ? s.timestamp
                                            : std::max(j.running_max.back(), s.timestamp));
    j.times.push_back(s.timestamp);
  }

  const auto targets = stats::group_in_first_seen_order(
      control_messages, [](const ControlMessage& m) { return m.target; });
  for (const auto& commands : targets) {
    const auto joint = joints.find(commands.front()->target);
    // A command target without any usable joint state of the same name adds no samples.
    if (joint == joints.end()) continue;
    const JointTimes& j = joint->second;
    for (const ControlMessage* command : commands) {
      const float t = command->timestamp;
      if (std::isnan(t)) continue;
      // The running maximum first reaches t exactly at the first state whose own time does.
      const auto at = std::lower_bound(j.running_max.begin(), j.running_max.end(), t);
      // Every state of this joint lies before the command, so nothing answered it.
      if (at == j.running_max.end()) continue;
      // The answer is the first recorded state at or after t, not the nearest in time: with times
      // 1.0, 1.4, 1.2 and a command at 1.1, index 1 is found and the delay is 0.3.
      const float delay = j.times[static_cast<std::size_t>(at - j.running_max.begin())] - t;
      // A state stamped exactly at the command time gives a delay of 0 and the command is dropped;
      // no later state is tried in its place.
      if (delay > 0.0f && delay < k_max_response_delay_sec) samples.push_back({t, delay});
    }
  }
  return samples;
}

std::optional<RealityGapFinding> MechanicalDegradationDetector::check_response_time_trend(
    const std::vector<ControlMessage>& control_messages,
    const std::vector<JointState>& joint_states) {
  const auto samples = collect_response_samples(control_messages, joint_states);
  if (samples.size() < k_min_responses) return std::nullopt;

  // Integer division rounds down: 25 samples give a window of 2, so samples 0 and 1 are averaged
  // against 24 and 23.
  const std::size_t w = samples.size() / k_window_divisor;
  float early_sum = 0.0f;
  for (std::size_t i = 0; i < w; ++i) early_sum += samples[i].delay;
  float late_sum = 0.0f;
  for (std::size_t i = 0; i < w; ++i) late_sum += samples[samples.size() - 1 - i].delay;
  const float early = early_sum / static_cast<float>(w);
  const float late = late_sum / static_cast<float>(w);

  const float last_time = samples.back().command_time;
  const float span = last_time - samples.front().command_time;
  // The list is not sorted by time, so the span can be zero or negative; either one ends the
  // check, as does NaN.
  if (!(span > 0.0f)) return std::nullopt;
  // Delays of 0.1 s and 0.4 s over a span of 5 s give 0.06, which passes the 0.05 limit. The same
  // rise over 10 s gives 0.03 and is not reported. A falling delay gives a negative slope and
  // never passes.
  const float slope = (late - early) / span;
  if (!(slope > k_slope_threshold)) return std::nullopt;
  const float factor = early > 0.0f ? late / early : 1.0f;
  return response_time_finding(early, late, slope, factor, last_time);
}

std::optional<RealityGapFinding> MechanicalDegradationDetector::check_wheel_slip(
    const std::vector<WheelReading>& wheel_readings,
    const std::vector<MotionSample>& motion_samples) {
  // Motion samples serve only as a precondition; their contents are not used.
  if (wheel_readings.empty() || motion_samples.empty()) return std::nullopt;
  float forward_sum = 0.0f, backward_sum = 0.0f;
  std::int32_t forward_count = 0, backward_count = 0;
  // Readings of all wheels are pooled. The sign of the velocity sorts them, not the wheel id, so
  // the result compares directions of travel and not one wheel with another.
  for (const WheelReading& r : wheel_readings) {
    const float v = r.velocity;
    if (v > k_velocity_dead_band_mps) {
      forward_sum += v;
      ++forward_count;
    } else if (v < -k_velocity_dead_band_mps) {
      backward_sum += std::fabs(v);
      ++backward_count;
    }
  }
  // Both directions are needed for a comparison, and this also keeps the two averages below from
  // dividing by zero.
  if (forward_count == 0 || backward_count == 0) return std::nullopt;
  const float forward = forward_sum / static_cast<float>(forward_count);
  const float backward = backward_sum / static_cast<float>(backward_count);
  // Measured relative to the forward average: 0.5 m/s forward and 0.35 m/s backward differ by
  // 0.15, a bias of 0.3, which is above the 0.2 limit. The absolute difference means either
  // direction may be the faster one.
  const float bias = std::fabs(forward - backward) / std::fmax(forward, k_bias_floor);
  if (!(bias > k_bias_threshold)) return std::nullopt;
  return wheel_slip_finding(forward, backward, bias, wheel_readings.back().timestamp);
}

std::vector<RealityGapFinding> MechanicalDegradationDetector::detect(
    const MissionAnalysisData& data) const {
  std::vector<RealityGapFinding> out;
  if (auto f = check_response_time_trend(data.control_messages, data.joint_states)) {
    // The command streams answered by a joint of the same name.
    const auto targets = stats::group_in_first_seen_order(
        data.control_messages, [](const ControlMessage& m) { return m.target; });
    for (const auto& commands : targets) {
      const NameId target = commands.front()->target;
      const bool answered =
          std::any_of(data.joint_states.begin(), data.joint_states.end(),
                      [&](const JointState& s) { return s.joint_name == target; });
      // The subject starts out empty, so the first name gets no separator and later ones read "a,
      // b". A target is listed when any joint state carries its id, even if none of its commands
      // gave a delay sample.
      if (answered) f->subject += (f->subject.empty() ? "" : ", ") + data.names[target];
    }
    out.push_back(std::move(*f));
  }
  if (auto f = check_wheel_slip(data.wheel_readings, data.motion_samples)) {
    const auto wheels = stats::group_in_first_seen_order(
        data.wheel_readings, [](const WheelReading& r) { return r.wheel_id; });
    // Lists every wheel that has a reading, including one whose speeds all stayed within the dead
    // band.
    for (const auto& w : wheels)
      f->subject += (f->subject.empty() ? "" : ", ") + data.names[w.front()->wheel_id];
    out.push_back(std::move(*f));
  }
  return out;
}

}  // namespace vantrel::analyzers
