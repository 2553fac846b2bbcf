#pragma once

#include <optional>

#include "adapters/decode.hpp"
#include "adapters/image_stats.hpp"

namespace vantrel::series {

// Sharpness and entropy of a decoded sensor_msgs/Image (`compressed` false: encoding, width,
// height, step, is_bigendian and data) or sensor_msgs/CompressedImage (`compressed` true: format
// and data). Nothing when a field is missing or the pixels cannot be read.
std::optional<adapters::image_stats::ImageStats> measure_image(
    const adapters::decode::MessageValue& msg, bool compressed);

}  // namespace vantrel::series
