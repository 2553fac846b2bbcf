/*
 * Produces the JSON form of the replay timeline and prints it as an extra member of the mission
 * summary. timeline_json tallies the messages per topic, then reports the overall count, the first
 * and last offsets and one row per topic that has messages. print_replay_json appends that to the
 * summary and wraps both in the common envelope.
 */
#include "report/replay_json.hpp"

#include <exception>
#include <vector>

#include "report/mission_json.hpp"

namespace vantrel::report {

nlohmann::ordered_json timeline_json(const core::MissionRecord& mission,
                                     const core::MessageIndex& timeline) {
  // Counts by topic index: with three topics and messages pointing at 2, 0, 2 this becomes 1, 0,
  // 2. A message whose index lies outside the topic list gets no row but still counts in
  // message_count.
  std::vector<std::uint64_t> shown(timeline.topics.size(), 0);
  for (const auto& m : timeline.messages) {
    if (m.topic < shown.size()) ++shown[m.topic];
  }
  nlohmann::ordered_json out;
  out["message_count"] = timeline.messages.size();
  const auto offset = [&](std::int64_t t) -> nlohmann::ordered_json {
    return mission.offset_seconds(core::UtcTime{t});
  };
  // The ends are taken from the first and last list entries without a search, so they are the
  // earliest and latest offsets only if the messages are in time order.
  out["first_offset_s"] =
      timeline.messages.empty() ? nlohmann::ordered_json() : offset(timeline.messages.front().time_ns);
  out["last_offset_s"] =
      timeline.messages.empty() ? nlohmann::ordered_json() : offset(timeline.messages.back().time_ns);
  auto topics = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < timeline.topics.size(); ++i) {
    if (shown[i] == 0) continue;
    const core::IndexedTopic& t = timeline.topics[i];
    nlohmann::ordered_json row;
    row["topic"] = t.name;
    row["type"] = t.type;
    row["kind"] = t.kind ? nlohmann::ordered_json(std::string(core::event_type_name(*t.kind)))
                         : nlohmann::ordered_json();
    row["robot"] = t.robot;
    row["messages"] = shown[i];
    topics.push_back(std::move(row));
  }
  out["topics"] = std::move(topics);
  return out;
}

core::Status print_replay_json(const core::MissionRecord& mission,
                               const core::MessageIndex& timeline, std::ostream& out) {
  std::string text;
  try {
    auto data = MissionAnalysisJson::from_mission(mission).to_json();
    // An ordered_json object appends new keys, which puts the timeline after the summary's own
    // fields.
    data["timeline"] = timeline_json(mission, timeline);
    // The summary's percentages are 32-bit floats; offsets read well at that width too.
    text = JsonResponse::ok(std::move(data), core::UtcTime::now()).to_pretty_string();
  } catch (const std::exception& e) {
    return core::Error{e.what()};
  }
  out << text << "\n";
  return core::ok();
}

}  // namespace vantrel::report
