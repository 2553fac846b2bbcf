#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vantrel::bag::image_codec {

// Eight-bit RGB pixels, row after row with no padding.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3
};

// An image a browser shows as it is: JPEG or PNG bytes.
struct WebImage {
  std::string mime;  // "image/jpeg" or "image/png"
  std::string bytes;
  std::uint32_t width = 0;  // of the image as stored here, after any scaling
  std::uint32_t height = 0;
};

// The fields of a sensor_msgs/Image.
struct RawImage {
  std::string_view encoding;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t step = 0;
  bool big_endian = false;
  std::span<const std::uint8_t> data;
};

struct WebImageOptions {
  std::uint32_t max_width = 960;  // wider frames are scaled down to this width
  int jpeg_quality = 85;
};

// A raw image as RGB: rgb8, bgr8, rgba8, bgra8, mono8, mono16, 16UC1 and 32FC1 (depth and 16-bit
// images stretched from their smallest to their largest valid value, so they are visible),
// bayer_rggb8/bggr8/gbrg8/grbg8. Fails naming the reason: an unsupported encoding, pixel data
// that does not fit the size, a frame too large to convert.
core::Result<RgbImage> raw_to_rgb(const RawImage& image);

// JPEG or PNG bytes (recognised by their signature, not the label) as RGB. Fails naming the
// reason, a truncated or damaged stream included.
core::Result<RgbImage> compressed_to_rgb(std::span<const std::uint8_t> data);

// The image scaled down by area averaging to at most `max_width` wide (aspect kept).
RgbImage scale_to_width(RgbImage image, std::uint32_t max_width);

// The pixels as a JPEG file.
core::Result<std::string> encode_jpeg(const RgbImage& image, int quality);

// A raw image converted to a JPEG for the browser.
core::Result<WebImage> web_image_from_raw(const RawImage& image, const WebImageOptions& options);

// Compressed image bytes for the browser: kept as they are when they decode cleanly and are no
// wider than the limit, otherwise decoded, scaled and re-encoded as JPEG. Fails naming the reason
// when they cannot be decoded.
core::Result<WebImage> web_image_from_compressed(std::span<const std::uint8_t> data,
                                                 const WebImageOptions& options);

// The width and height a JPEG or PNG stream declares in its header, read without decoding it;
// nothing when the bytes are neither or the header is cut short.
struct ImageSize {
  std::uint32_t width = 0, height = 0;
};
std::optional<ImageSize> compressed_image_size(std::span<const std::uint8_t> data);

}  // namespace vantrel::bag::image_codec
