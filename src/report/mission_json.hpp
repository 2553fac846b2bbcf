#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/event.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace vantrel::report {

// How many events of one type a mission holds.
struct EventTypeCount {
  std::string event_type;  // "lidar_scan", ...
  std::uint64_t count = 0;
  float percentage = 0;  // count ÷ total × 100, in 32-bit arithmetic
};

// The mission summary that tools and AI agents read instead of the text statistics.
struct MissionAnalysisJson {
  std::string mission_id;
  std::string mission_name;
  std::optional<std::int64_t> duration_seconds;  // whole seconds, truncated toward zero
  std::uint64_t total_events = 0;
  std::vector<std::string> sensors;             // distinct sensor names, in event kind order
  std::vector<EventTypeCount> event_breakdown;  // largest count first; ties in event kind order
  std::string created_at;                       // RFC 3339

  // Reads the mission only; never fails.
  static MissionAnalysisJson from_mission(const core::MissionRecord& mission);

  // The members in field order; percentages are 32-bit floats (write with JsonFloats::F32).
  nlohmann::ordered_json to_json() const;
};

// The envelope of every JSON answer the program prints (the gap report excepted).
struct JsonResponse {
  bool success = true;
  std::optional<nlohmann::ordered_json> data;  // written as null when absent
  std::optional<std::string> error;            // written as null when absent
  std::string timestamp;                       // RFC 3339, when the document was made

  // A successful answer carrying `data`, stamped with `now`.
  static JsonResponse ok(nlohmann::ordered_json data, core::UtcTime now);

  // Pretty-printed with two spaces, members in field order, no final newline; floating-point
  // values as 32-bit floats unless told otherwise.
  std::string to_pretty_string(core::JsonFloats floats = core::JsonFloats::F32) const;
};

// The `list --json` payload: mission id and name and one {"frame_count", "sensor"} object per
// sensor present, in event kind order; keys in ascending order.
nlohmann::ordered_json sensor_list_json(const core::MissionRecord& mission);
// The same with the events' counts per kind given (a load that only counted them).
nlohmann::ordered_json sensor_list_json(const core::MissionRecord& mission,
                                        const core::KindCounts& counts);

// The mission summary in the envelope, followed by a newline (`analyze --json`,
// `analyze --format json`, `replay --json`).
core::Status print_mission_json(const core::MissionRecord& mission, std::ostream& out);

// The sensor list in the envelope, followed by a newline (`list --json`).
core::Status print_sensor_list_json(const core::MissionRecord& mission, std::ostream& out);
core::Status print_sensor_list_json(const core::MissionRecord& mission,
                                    const core::KindCounts& counts, std::ostream& out);

}  // namespace vantrel::report
