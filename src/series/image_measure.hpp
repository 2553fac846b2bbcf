#pragma once

#include <optional>

#include "bag/decode.hpp"
#include "bag/image_stats.hpp"

namespace vantrel::series {

// Sharpness and entropy of a decoded sensor_msgs/Image (`compressed` false: encoding, width,
// height, step, is_bigendian and data) or sensor_msgs/CompressedImage (`compressed` true: format
// and data). Nothing when a field is missing or the pixels cannot be read.
std::optional<bag::image_stats::ImageStats> measure_image(const bag::decode::MessageValue& msg,
                                                          bool compressed);

}  // namespace vantrel::series
