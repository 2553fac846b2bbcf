#pragma once

#include <optional>
#include <string_view>

#include "core/event.hpp"

namespace vantrel::bag {

// The event kind a topic's messages become, decided by its name alone: "scan"/"lidar" → lidar,
// "camera"/"image" → camera, "imu", "odom", "pose", tested in that order; nothing otherwise.
std::optional<core::EventKind> classify_topic(std::string_view topic_name);

}  // namespace vantrel::bag
