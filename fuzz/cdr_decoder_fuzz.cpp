// libFuzzer target: any payload given to the CDR decoder, as any of the message types it knows,
// ends in a decoded message or an error, never in a crash, a sanitizer report or an unbounded
// allocation. The first input byte picks the type; the rest is the payload. The header skim must
// fail exactly where the full decode fails and give the same stamp, and so must decoding into a
// value reused across inputs of every type (as a reader reuses one per topic).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

#include "bag/decode.hpp"
#include "bag/msg_definitions.hpp"

namespace {

constexpr std::array<std::string_view, 12> k_types = {"sensor_msgs/msg/LaserScan",
                                                      "sensor_msgs/msg/Imu",
                                                      "nav_msgs/msg/Odometry",
                                                      "sensor_msgs/msg/Image",
                                                      "sensor_msgs/msg/CompressedImage",
                                                      "sensor_msgs/msg/JointState",
                                                      "geometry_msgs/msg/PoseStamped",
                                                      "geometry_msgs/msg/Twist",
                                                      "sensor_msgs/msg/BatteryState",
                                                      "std_msgs/msg/String",
                                                      "diagnostic_msgs/msg/DiagnosticArray",
                                                      "std_msgs/msg/Float64MultiArray"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel::bag;
  if (size == 0) return 0;
  const std::string_view type = k_types[data[0] % k_types.size()];
  static const decode::BagDefinitions none;
  const auto set = decode::definitions_for(type, none);
  if (!set) return 0;
  const auto* schema = set->find(msg_definitions::normalize_type_name(type));
  if (schema == nullptr) return 0;
  const std::span<const std::uint8_t> payload(data + 1, size - 1);
  auto msg = decode::decode_message(*schema, payload);
  auto skim = decode::decode_message_header(*schema, payload);
  if (static_cast<bool>(msg) != static_cast<bool>(skim)) std::abort();
  if (static_cast<bool>(msg) != decode::payload_decodes(*schema, payload)) std::abort();
  static decode::MessageValue reused;
  const auto into = decode::decode_message_into(*schema, payload, reused);
  if (static_cast<bool>(msg) != static_cast<bool>(into)) std::abort();
  if (msg && decode::header_stamp_ns(msg.value()) != decode::header_stamp_ns(reused)) std::abort();
  if (!msg) return 0;
  if (decode::header_stamp_ns(msg.value()) != decode::header_stamp_ns(skim.value())) std::abort();
  // Walk what the event reader walks, so its accessors see every decoded shape too.
  (void)decode::header_stamp_ns(msg.value());
  (void)decode::header_frame_id(msg.value());
  for (auto kind : {vantrel::core::EventKind::LidarScan, vantrel::core::EventKind::CameraFrame,
                    vantrel::core::EventKind::ImuData, vantrel::core::EventKind::OdometryUpdate}) {
    (void)decode::event_payload_from(kind, msg.value(), "robot_1");
  }
  return 0;
}
