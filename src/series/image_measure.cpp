/*
 * Pulls the pixel bytes and format fields out of a decoded camera message and hands them to the
 * raw or compressed image statistics; a missing required field gives an empty result, not an
 * error.
 */
#include "series/image_measure.hpp"

#include <cstdint>

#include "series/message_fields.hpp"

namespace vantrel::series {

std::optional<bag::image_stats::ImageStats> measure_image(const bag::decode::MessageValue& msg,
                                                          bool compressed) {
  const bag::decode::Value* data = value_at(msg, {"data"});
  const auto* bytes = data != nullptr ? std::get_if<bag::decode::Bytes>(&data->data) : nullptr;
  if (bytes == nullptr) return std::nullopt;
  if (!compressed) {
    const std::string* encoding = field_text(msg, {"encoding"});
    const auto width = field_number(msg, {"width"});
    const auto height = field_number(msg, {"height"});
    const auto step = field_number(msg, {"step"});
    const auto big_endian = field_number(msg, {"is_bigendian"});
    // is_bigendian is the one optional field: without it the pixels are read as little-endian,
    // while a missing encoding, width, height or step ends the measure.
    if (encoding == nullptr || !width || !height || !step) return std::nullopt;
    return bag::image_stats::from_raw(
        *encoding, static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height),
        static_cast<std::uint32_t>(*step), big_endian.value_or(0) != 0, *bytes);
  }
  if (const std::string* format = field_text(msg, {"format"})) {
    return bag::image_stats::from_compressed(*format, *bytes);
  }
  return std::nullopt;
}

}  // namespace vantrel::series
