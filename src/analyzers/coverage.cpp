/*
 * Describes what each check had to work with on one robot: the series, the number of samples, or
 * the reason there were none. The input functions look only at the mission data and never run a
 * detector, so their counts speak of available data and not of findings. The detector table points
 * to these functions and coverage_of walks that table, so a check without data still gets its row,
 * marked by zero samples.
 */
#include "analyzers/coverage.hpp"

#include <set>

#include "analyzers/all_detectors.hpp"

namespace vantrel::analyzers {
namespace {

// How many different names `key` gives over `items`: equal names share an id.
template <typename T, typename Key>
std::size_t distinct(const std::vector<T>& items, Key key) {
  std::set<NameId> names;
  for (const T& item : items) names.insert(key(item));
  return names.size();
}

// A stream is a distinct command target, the same key the stall detector groups by.
std::size_t command_streams(const MissionAnalysisData& d) {
  return distinct(d.control_messages, [](const ControlMessage& m) { return m.target; });
}
std::size_t joints(const MissionAnalysisData& d) {
  return distinct(d.joint_states, [](const JointState& s) { return s.joint_name; });
}
std::size_t temperature_sensors(const MissionAnalysisData& d) {
  return distinct(d.thermal_readings, [](const ThermalReading& r) { return r.sensor_id; });
}

// Camera frames with the given measure, and the cameras they come from.
template <typename Has>
CheckInput camera_input(const MissionAnalysisData& d, Has has) {
  std::set<NameId> cameras;
  std::size_t measured = 0;
  for (const CameraFrameSample& f : d.camera_frames) {
    // Cameras count only through measured frames: if 40 of one camera's 100 frames have the
    // measure and none of a second camera's do, the result is 1 camera and 40 frames.
    if (!has(f)) continue;
    cameras.insert(f.camera_id);
    ++measured;
  }
  if (measured == 0) {
    return {"", 0, "frames",
            d.camera_frames.empty() ? "no camera frames" : "camera frames could not be measured"};
  }
  return {count_of(cameras.size(), "camera", "cameras"), measured, "frames", ""};
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

}  // namespace

// Zero takes the plural, as in "0 topics".
std::string count_of(std::size_t n, const std::string& singular, const std::string& plural) {
  return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

// Two independent halves feed this check, commands with joint states and wheel speeds with motion,
// and either alone is enough.
CheckInput mechanical_degradation_input(const MissionAnalysisData& d) {
  const bool response = !d.control_messages.empty() && !d.joint_states.empty();
  const bool slip = !d.wheel_readings.empty() && !d.motion_samples.empty();
  if (!response && !slip) {
    // response is false here, so if commands exist it is the joint states that are missing.
    return {"", 0, "samples",
            d.control_messages.empty() ? "no command stream, no wheel speeds while driving"
                                       : "no joint states, no wheel speeds while driving"};
  }
  std::string series;
  std::size_t samples = 0;
  if (response) {
    series = count_of(command_streams(d), "command stream", "command streams") + ", " +
             count_of(joints(d), "joint", "joints");
    samples += d.control_messages.size() + d.joint_states.size();
  }
  if (slip) {
    series += (series.empty() ? "" : ", ") + std::string("wheel speeds");
    // Motion samples are required for this half but not counted: 1000 commands, 500 joint states
    // and 200 wheel readings give 1700 samples.
    samples += d.wheel_readings.size();
  }
  return {series, samples, "samples", ""};
}

CheckInput thermal_effects_input(const MissionAnalysisData& d) {
  const std::size_t motors =
      distinct(d.motor_readings, [](const MotorReading& r) { return r.motor_id; });
  // Motors are tested first, so when both inputs are missing the reason names motor effort only.
  if (motors == 0) return {"", 0, "readings", "no motor effort"};
  if (d.thermal_readings.empty()) return {"", 0, "readings", "no temperature sensor"};
  return {count_of(motors, "motor", "motors") + ", " +
              count_of(temperature_sensors(d), "temperature sensor", "temperature sensors"),
          d.motor_readings.size() + d.thermal_readings.size(), "readings", ""};
}

CheckInput structural_dynamics_input(const MissionAnalysisData& d) {
  if (d.joint_states.empty()) return {"", 0, "joint states", "no joint states"};
  return {count_of(joints(d), "joint", "joints"), d.joint_states.size(), "joint states", ""};
}

CheckInput optical_contamination_input(const MissionAnalysisData& d) {
  return camera_input(d, [](const CameraFrameSample& f) { return f.sharpness.has_value(); });
}

CheckInput detection_robustness_input(const MissionAnalysisData& d) {
  if (d.detections.empty()) return {"", 0, "detections", "no object detections"};
  return {"object detections", d.detections.size(), "detections", ""};
}

// Entropy and sharpness are separate optional measures, so the same frames can give this check a
// different count than the contamination check.
CheckInput lighting_variability_input(const MissionAnalysisData& d) {
  return camera_input(d, [](const CameraFrameSample& f) { return f.entropy.has_value(); });
}

CheckInput thermal_drift_input(const MissionAnalysisData& d) {
  if (d.thermal_readings.empty()) return {"", 0, "readings", "no temperature sensor"};
  return {count_of(temperature_sensors(d), "temperature sensor", "temperature sensors"),
          d.thermal_readings.size(), "readings", ""};
}

// The notes become the reason even when samples exist, so a filled reason alone does not mean that
// nothing was examined; zero samples does.
CheckInput clock_drift_input(const MissionAnalysisData& d) {
  std::vector<std::string> notes;
  if (d.simulation_time) notes.push_back("recording in simulation time: message times not checked");
  for (const std::string& topic : d.unclocked_topics) {
    notes.push_back(topic + ": type without a clock, not checked");
  }
  if (d.message_timestamps.empty()) {
    // Added only if no other note already explains the empty input.
    if (notes.empty()) notes.push_back("no clocked sensor topic");
    return {"", 0, "message times", joined(notes)};
  }
  const std::size_t topics =
      distinct(d.message_timestamps, [](const MessageTimestamp& m) { return m.sensor_id; });
  return {count_of(topics, "topic", "topics"), d.message_timestamps.size(), "message times",
          joined(notes)};
}

// The detector's own minimums are not applied: 5 commands are reported as 5 samples, though the
// stall check returns nothing below 20 messages.
CheckInput control_loop_stall_input(const MissionAnalysisData& d) {
  if (d.control_messages.empty()) return {"", 0, "commands", "no command stream"};
  return {count_of(command_streams(d), "command stream", "command streams"),
          d.control_messages.size(), "commands", ""};
}

std::vector<CheckCoverage> coverage_of(const MissionAnalysisData& data) {
  std::vector<CheckCoverage> out;
  for (const DetectorRow& row : k_detectors) {
    // The row's names are views, so they are copied into strings that the coverage owns.
    out.push_back({data.robot_id, std::string(row.check), std::string(row.name), row.input(data)});
  }
  return out;
}

}  // namespace vantrel::analyzers
