#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

#include "core/event.hpp"
#include "core/message_index.hpp"
#include "core/result.hpp"

namespace vantrel::report {

// What the replay timeline shows, for scripts: {"message_count", "first_offset_s",
// "last_offset_s" (seconds from the mission's clock start; null without messages), "topics":
// [{"topic", "type", "kind" (event type or null), "robot", "messages"}]}, topics with a shown
// message in the timeline's topic order.
nlohmann::ordered_json timeline_json(const core::MissionRecord& mission,
                                     const core::MessageIndex& timeline);

// `replay --json`: the mission summary (its fields as `analyze --json` gives them) with
// "timeline" after them, in the envelope, followed by a newline.
core::Status print_replay_json(const core::MissionRecord& mission,
                               const core::MessageIndex& timeline, std::ostream& out);

}  // namespace vantrel::report
