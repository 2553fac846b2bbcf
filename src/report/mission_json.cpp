/*
 * Turns a mission record into the JSON answers for the summary and the sensor list, and prints
 * them in one shared envelope. Event counts per kind drive both payloads: from_mission turns them
 * into a breakdown with percentages, while sensor_list_json picks out the kinds that have a sensor
 * name. Each print function builds its payload first and hands it to print_envelope, which stamps
 * it through JsonResponse::ok, serializes it and writes it out.
 */
#include "report/mission_json.hpp"

#include <algorithm>
#include <exception>

#include "core/json.hpp"
#include "report/statistics.hpp"

namespace vantrel::report {
namespace {

// The whole text is built before the stream is touched, so an exception while stamping or
// serializing comes back as an Error and leaves no half-written document in the output.
core::Status print_envelope(nlohmann::ordered_json data, std::ostream& out) {
  std::string text;
  try {
    text = JsonResponse::ok(std::move(data), core::UtcTime::now()).to_pretty_string();
  } catch (const std::exception& e) {
    return core::Error{e.what()};
  }
  out << text << "\n";
  return core::ok();
}

}  // namespace

MissionAnalysisJson MissionAnalysisJson::from_mission(const core::MissionRecord& mission) {
  MissionAnalysisJson s;
  s.mission_id = mission.id;
  s.mission_name = mission.name;
  if (auto d = mission.duration()) s.duration_seconds = d->whole_seconds();
  s.total_events = mission.events.size();
  const auto counts = count_kinds(mission);
  for (std::size_t k = 0; k < counts.size(); ++k) {
    // Skipping empty kinds also keeps the division below valid: a nonzero count means total_events
    // is at least 1. With 1 event of a kind out of 4, the percentage is 25.
    if (counts[k] == 0) continue;
    const auto kind = static_cast<core::EventKind>(k);
    const float percentage =
        static_cast<float>(counts[k]) / static_cast<float>(s.total_events) * 100.0f;
    s.event_breakdown.push_back({std::string(core::event_type_name(kind)), counts[k], percentage});
    if (auto sensor = core::sensor_name_of(kind)) s.sensors.emplace_back(*sensor);
  }
  // The entries arrive in kind order and the sort must be stable to keep that order among ties:
  // counts 5, 9, 5 for kinds 0, 1, 2 come out as kinds 1, 0, 2. The sensors list is not sorted
  // along and stays in kind order.
  std::stable_sort(
      s.event_breakdown.begin(), s.event_breakdown.end(),
      [](const EventTypeCount& a, const EventTypeCount& b) { return a.count > b.count; });
  s.created_at = core::format_rfc3339(mission.created_at);
  return s;
}

nlohmann::ordered_json MissionAnalysisJson::to_json() const {
  nlohmann::ordered_json breakdown = nlohmann::ordered_json::array();
  for (const auto& e : event_breakdown) {
    nlohmann::ordered_json entry;
    entry["event_type"] = e.event_type;
    entry["count"] = e.count;
    entry["percentage"] = e.percentage;
    breakdown.push_back(std::move(entry));
  }
  nlohmann::ordered_json j;
  j["mission_id"] = mission_id;
  j["mission_name"] = mission_name;
  // An unknown duration is written as null, so the key is present either way and a reader can tell
  // it from a mission of 0 seconds.
  j["duration_seconds"] = duration_seconds ? nlohmann::ordered_json(*duration_seconds) : nullptr;
  j["total_events"] = total_events;
  j["sensors"] = sensors;
  j["event_breakdown"] = std::move(breakdown);
  j["created_at"] = created_at;
  return j;
}

JsonResponse JsonResponse::ok(nlohmann::ordered_json data, core::UtcTime now) {
  return JsonResponse{true, std::move(data), std::nullopt, core::format_rfc3339(now)};
}

std::string JsonResponse::to_pretty_string(core::JsonFloats floats) const {
  nlohmann::ordered_json j;
  j["success"] = success;
  // The method is const, so the payload is copied into the document and the response can be
  // written again.
  j["data"] = data ? *data : nlohmann::ordered_json(nullptr);
  j["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
  j["timestamp"] = timestamp;
  return core::write_json(j, core::JsonLayout::Pretty, floats);
}

nlohmann::ordered_json sensor_list_json(const core::MissionRecord& mission) {
  return sensor_list_json(mission, count_kinds(mission));
}

nlohmann::ordered_json sensor_list_json(const core::MissionRecord& mission,
                                        const core::KindCounts& counts) {
  // A plain json object sorts its keys; the conversion keeps that order.
  nlohmann::json sensors = nlohmann::json::array();
  for (std::size_t k = 0; k < counts.size(); ++k) {
    auto sensor = core::sensor_name_of(static_cast<core::EventKind>(k));
    // Kinds without a sensor name are left out even when they have events, so the frame counts
    // need not add up to the mission's total.
    if (!sensor || counts[k] == 0) continue;
    sensors.push_back({{"sensor", *sensor}, {"frame_count", counts[k]}});
  }
  nlohmann::json data = {
      {"mission_id", mission.id}, {"mission_name", mission.name}, {"sensors", std::move(sensors)}};
  return nlohmann::ordered_json(data);
}

core::Status print_mission_json(const core::MissionRecord& mission, std::ostream& out) {
  return print_envelope(MissionAnalysisJson::from_mission(mission).to_json(), out);
}

core::Status print_sensor_list_json(const core::MissionRecord& mission, std::ostream& out) {
  return print_envelope(sensor_list_json(mission), out);
}

core::Status print_sensor_list_json(const core::MissionRecord& mission,
                                    const core::KindCounts& counts, std::ostream& out) {
  return print_envelope(sensor_list_json(mission, counts), out);
}

}  // namespace vantrel::report
