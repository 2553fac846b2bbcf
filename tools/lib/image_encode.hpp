#pragma once

#include <cstdint>
#include <vector>

// Compressed camera frames for the demo generator, tests and benchmarks.
namespace vantrel::tools::image_encode {

// JPEG of an 8-bit RGB image (rows packed, 3 bytes a pixel). Throws std::runtime_error on failure.
std::vector<std::uint8_t> jpeg_from_rgb(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                        std::uint32_t height, int quality = 85);
// JPEG of an 8-bit greyscale image (rows packed, a byte a pixel). Throws std::runtime_error on
// failure.
std::vector<std::uint8_t> jpeg_from_grey(const std::vector<std::uint8_t>& grey, std::uint32_t width,
                                         std::uint32_t height, int quality = 85);
// PNG of an 8-bit RGB image. Throws std::runtime_error on failure.
std::vector<std::uint8_t> png_from_rgb(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                       std::uint32_t height);

}  // namespace vantrel::tools::image_encode
