#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::analyzers {

// How serious a gap is; ordered Low < Medium < High < Critical.
enum class Severity { Low = 0, Medium = 1, High = 2, Critical = 3 };
// "LOW", "MEDIUM", "HIGH", "CRITICAL".
std::string_view to_string(Severity s);

// The part of the robot/world model a gap belongs to. No order is implied.
enum class RealityDomain { Physical, Sensor, Environmental, System, Coordination };
// "Physical", "Sensor", "Environmental", "System", "Coordination".
std::string_view to_string(RealityDomain d);

// One observation behind a finding.
struct Evidence {
  std::string evidence_type;  // lower snake case, e.g. "timestamp_reversals"
  float value = 0;
  float timestamp = 0;   // seconds on the mission's time axis (carried, never printed)
  float confidence = 0;  // 0..1
};

// One moment a finding lists beside its main time: a stall (its start and length) or a timestamp
// reversal (its topic and time).
struct Occurrence {
  std::string subject;  // the topic, command stream or joint; empty when it is the finding's own
  float time = 0;       // seconds on the mission's time axis
  std::optional<float> length;  // seconds, for an effect that lasts
};

// One sim-to-real discrepancy found by a detector. Built whole by the detector, never edited.
struct RealityGapFinding {
  RealityDomain domain = RealityDomain::Physical;
  std::string category;
  std::string finding_type;  // the headline, e.g. "Timestamp Reversal"
  Severity severity = Severity::Low;
  float confidence = 0;         // 0..1
  float reality_gap_score = 0;  // 0..1
  std::string description;
  std::vector<Evidence> evidence;
  // Named numbers; inserting a key again replaces its value. Iterates in key order.
  std::map<std::string, float> metrics;
  std::string sim_recreation;
  std::string remediation;
  // Where the detector located the effect, in seconds on the mission's time axis.
  std::optional<float> timestamp;
  // What the effect was seen on: a topic, joint, camera, temperature sensor, motor or command
  // stream (several joined by ", ").
  std::string subject;
  // The moments behind the finding, when it has more than one (the longest stalls, the first
  // reversals).
  std::vector<Occurrence> occurrences;
  // Set by the detector table and the robot loop: which check found it, on which robot.
  std::string check;
  std::string robot_id;
};

}  // namespace vantrel::analyzers
