/*
 * Checks how camera frames become RGB pixels and browser-ready images. Small frames built in
 * memory go through the raw converter, and damaged or oversized ones must fail with an exact
 * message. The last test covers the web step, where a wide raw frame is scaled and encoded while a
 * small PNG passes through unchanged.
 */
#include "bag/image_codec.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "image_encode.hpp"

namespace vantrel::bag::image_codec {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// Reads the pixel at half height and half width. For a 4 by 2 image that is (1 * 4 + 2) * 3 = byte
// 18, in the second row, so a wrong row step can show. The cast widens the product before it can
// overflow 32 bits.
Rgb centre(const RgbImage& image) {
  const std::size_t at =
      (static_cast<std::size_t>(image.height / 2) * image.width + image.width / 2) * 3;
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

// A 4×2 frame of `bytes_per_pixel` whose every pixel is `pixel`, rows padded by two bytes.
RawImage uniform(std::string_view encoding, std::vector<std::uint8_t> pixel,
                 std::vector<std::uint8_t>& storage) {
  // For a three-byte pixel the step is 4 * 3 + 2 = 14. The bytes live in the caller's storage, so
  // they outlast this function.
  const std::uint32_t w = 4, h = 2, step = w * static_cast<std::uint32_t>(pixel.size()) + 2;
  // The filler marks the row padding. A converter that ignored the step would read the second row
  // of an rgb8 frame two bytes early and return mixed-up channels.
  storage.assign(static_cast<std::size_t>(step) * h, 0xee);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::memcpy(&storage[y * step + x * pixel.size()], pixel.data(), pixel.size());
    }
  }
  return RawImage{encoding, w, h, step, false, storage};
}

TEST(ImageCodec, RawEncodingsBecomeTheColourTheCameraSaw) {
  struct Case {
    std::string_view encoding;
    std::vector<std::uint8_t> pixel;
    Rgb want;
  } cases[] = {
      {"rgb8", {10, 20, 30}, {10, 20, 30}},
      {"bgr8", {10, 20, 30}, {30, 20, 10}},
      {"rgba8", {10, 20, 30, 255}, {10, 20, 30}},
      {"bgra8", {10, 20, 30, 255}, {30, 20, 10}},
      {"mono8", {77}, {77, 77, 77}},
      // One value everywhere stretches to black: there is no range to show.
      {"mono16", {0x34, 0x12}, {0, 0, 0}},
      {"bayer_rggb8", {90}, {90, 90, 90}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> storage;
    auto rgb = raw_to_rgb(uniform(c.encoding, c.pixel, storage));
    ASSERT_TRUE(rgb) << c.encoding << ": " << rgb.error().message();
    EXPECT_EQ(centre(rgb.value()), c.want) << c.encoding;
  }
}

TEST(ImageCodec, DepthIsStretchedAndMissingReadingsStayBlack) {
  // 32FC1 depths 1 m, 3 m, NaN and 0 m: nearest black, farthest white, no reading black.
  const float depths[] = {1.0f, 3.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f};
  // Four floats of 4 bytes give the row step of 16 used below.
  std::vector<std::uint8_t> data(sizeof depths);
  std::memcpy(data.data(), depths, sizeof depths);
  auto rgb = raw_to_rgb(RawImage{"32FC1", 4, 1, 16, false, data});
  ASSERT_TRUE(rgb);
  const auto& p = rgb.value().pixels;
  // Samples the first channel of each pixel. The range is 1 to 3 m, so 1 maps to 0 and 3 to 255.
  // If the 0 m reading counted as nearest, 1 m would come out as 85.
  EXPECT_EQ((std::vector<std::uint8_t>{p[0], p[3], p[6], p[9]}),
            (std::vector<std::uint8_t>{0, 255, 0, 0}));
}

TEST(ImageCodec, BadFramesFailNamingWhy) {
  // Five bytes are too few for the raw frames below and carry neither a JPEG nor a PNG signature,
  // so one buffer serves several cases.
  std::vector<std::uint8_t> short_data(5);
  // Noise, so that the cut falls in the pixel data and not in the header.
  std::vector<std::uint8_t> noise(64 * 48 * 3);
  for (std::size_t i = 0; i < noise.size(); ++i) {
    // Multiplication binds before the shift, and the cast keeps bits 24 to 31 of the product: i =
    // 1 gives 158, i = 2 gives 60.
    noise[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  }
  const auto good = tools::image_encode::jpeg_from_rgb(noise, 64, 48);
  const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  // This buffer is also too short for its frame, so the expected text shows that the encoding is
  // checked before the length.
  EXPECT_EQ(raw_to_rgb(RawImage{"yuv422", 2, 2, 4, false, short_data}).error().message(),
            "encoding \"yuv422\" is not supported");
  EXPECT_EQ(raw_to_rgb(RawImage{"rgb8", 2, 2, 6, false, short_data}).error().message(),
            "pixel data is shorter than a 2×2 rgb8 frame");
  EXPECT_EQ(compressed_to_rgb(truncated).error().message(), "JPEG data is truncated or damaged");
  EXPECT_EQ(compressed_to_rgb(short_data).error().message(),
            "compressed frame is neither JPEG nor PNG");
  // The frame has 10,000,000,000 pixels, more than 32 bits can count. The size limit has to be
  // tested before the data length, or the short buffer would be reported instead.
  EXPECT_EQ(
      raw_to_rgb(RawImage{"mono8", 100000, 100000, 100000, false, short_data}).error().message(),
      "100000×100000 frame is too large to convert");
}

TEST(ImageCodec, WideFramesAreScaledDownAndSmallCompressedOnesKeptAsTheyAre) {
  std::vector<std::uint8_t> rgb(1920 * 1080 * 3, 128);
  auto wide = web_image_from_raw(RawImage{"rgb8", 1920, 1080, 1920 * 3, false, rgb}, {});
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide.value().mime, "image/jpeg");
  // Width and height are both halved, so the 16:9 shape is kept.
  EXPECT_EQ(wide.value().width, 960u);
  EXPECT_EQ(wide.value().height, 540u);

  const auto png = tools::image_encode::png_from_rgb(std::vector<std::uint8_t>(8 * 6 * 3, 9), 8, 6);
  auto kept = web_image_from_compressed(png, {});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept.value().mime, "image/png");
  // Byte equality shows that the small PNG was passed on and not encoded again.
  EXPECT_EQ(kept.value().bytes, std::string(png.begin(), png.end()));
}

}  // namespace
}  // namespace vantrel::bag::image_codec
