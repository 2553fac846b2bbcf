#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vantrel::bag::image_stats {

// Sharpness and entropy of one camera image, measured on its grayscale version downscaled by
// area averaging to at most 320 pixels wide (a wide JPEG is first decoded at the reduced scale
// nearest above that width, whose block averaging gives nearly the same figures).
struct ImageStats {
  float sharpness = 0;  // variance of the 4-neighbour Laplacian
  float entropy = 0;    // Shannon entropy in bits of the 256-bin grayscale histogram
};

// A sensor_msgs/Image: mono8, mono16, rgb8, bgr8, rgba8 or bgra8 with its row step. Nothing for
// other encodings or pixel data that does not fit the size.
std::optional<ImageStats> from_raw(std::string_view encoding, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t step, bool big_endian,
                                   std::span<const std::uint8_t> data);

// A sensor_msgs/CompressedImage: JPEG or PNG. Nothing when the bytes cannot be decoded.
std::optional<ImageStats> from_compressed(std::string_view format,
                                          std::span<const std::uint8_t> data);

}  // namespace vantrel::bag::image_stats
