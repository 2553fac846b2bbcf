#include "bag/topic_kind.hpp"

namespace vantrel::bag {

std::optional<core::EventKind> classify_topic(std::string_view name) {
  using core::EventKind;
  const auto has = [&](std::string_view word) { return name.find(word) != std::string_view::npos; };
  if (has("scan") || has("lidar")) return EventKind::LidarScan;
  if (has("camera") || has("image")) return EventKind::CameraFrame;
  if (has("imu")) return EventKind::ImuData;
  if (has("odom")) return EventKind::OdometryUpdate;
  if (has("pose")) return EventKind::RobotPose;
  return std::nullopt;
}

}  // namespace vantrel::bag
