#include "series/image_measure.hpp"

#include <cstdint>

#include "series/message_fields.hpp"

namespace vantrel::series {

std::optional<bag::image_stats::ImageStats> measure_image(
    const bag::decode::MessageValue& msg, bool compressed) {
  const bag::decode::Value* data = at(msg, {"data"});
  const auto* bytes = data != nullptr ? std::get_if<bag::decode::Bytes>(&data->data) : nullptr;
  if (bytes == nullptr) return std::nullopt;
  if (!compressed) {
    const std::string* encoding = text_at(msg, {"encoding"});
    const auto width = number_at(msg, {"width"});
    const auto height = number_at(msg, {"height"});
    const auto step = number_at(msg, {"step"});
    const auto big_endian = number_at(msg, {"is_bigendian"});
    if (encoding == nullptr || !width || !height || !step) return std::nullopt;
    return bag::image_stats::from_raw(
        *encoding, static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height),
        static_cast<std::uint32_t>(*step), big_endian.value_or(0) != 0, *bytes);
  }
  if (const std::string* format = text_at(msg, {"format"})) {
    return bag::image_stats::from_compressed(*format, *bytes);
  }
  return std::nullopt;
}

}  // namespace vantrel::series
