/*
 * Feeds pixel buffers built in memory to from_raw and from_compressed and checks the sharpness and
 * entropy that come back. The first tests use patterns whose figures can be worked out by hand;
 * the middle ones show one picture in several layouts or codecs and compare it with a reference;
 * the last passes input that must give an empty optional. mono8 and scene_rgb build pixels, and
 * of_mono8 hands the result of mono8 to from_raw. Figures are compared exactly where the pixels
 * are the same and with a tolerance where JPEG changes them.
 */
#include "bag/image_stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image_encode.hpp"

namespace vantrel::bag::image_stats {
namespace {

using Pixels = std::vector<std::uint8_t>;
using GrayAt = std::function<std::uint8_t(std::uint32_t x, std::uint32_t y)>;

// Fills row by row with no padding, so a row is w bytes long. Widening to size_t before the
// multiplication keeps w * h and y * w from wrapping at 32 bits.
Pixels mono8(std::uint32_t w, std::uint32_t h, const GrayAt& at) {
  Pixels p(static_cast<std::size_t>(w) * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) p[static_cast<std::size_t>(y) * w + x] = at(x, y);
  }
  return p;
}

// The fourth argument of from_raw is the step, the bytes from one row to the next, which equals w
// for unpadded one-byte pixels.
std::optional<ImageStats> of_mono8(std::uint32_t w, std::uint32_t h, const GrayAt& at) {
  return from_raw("mono8", w, h, w, false, mono8(w, h, at));
}

// A colour scene with smooth gradients and sharp squares, so JPEG keeps it close to the original.
Pixels scene_rgb(std::uint32_t w, std::uint32_t h) {
  Pixels p(static_cast<std::size_t>(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* q = &p[(static_cast<std::size_t>(y) * w + x) * 3];
      // The squares are 16 pixels wide: at (0, 0) the sum is 0 and green is 200, at (16, 0) it is
      // 1 and green is 40.
      const bool square = (x / 16 + y / 16) % 2 == 0;
      // Red grows to the right and blue downwards. Dividing by w keeps the ramp below 255: with w
      // = 40 the last column gets 39 * 255 / 40 = 248.
      q[0] = static_cast<std::uint8_t>(x * 255 / w);
      q[1] = static_cast<std::uint8_t>(square ? 200 : 40);
      q[2] = static_cast<std::uint8_t>(y * 255 / h);
    }
  }
  return p;
}

TEST(ImageStats, FlatImageHasNoSharpnessAndNoEntropy) {
  struct Case {
    std::string encoding;
    std::uint32_t bytes_per_pixel;
  };
  for (const Case& c : std::vector<Case>{
           {"mono8", 1}, {"mono16", 2}, {"rgb8", 3}, {"bgr8", 3}, {"rgba8", 4}, {"bgra8", 4}}) {
    SCOPED_TRACE(c.encoding);
    // The parentheses matter: they ask for that many bytes of value 90, not for a list of two
    // values. Alpha is 90 as well.
    const Pixels data(12 * 9 * c.bytes_per_pixel, 90);
    const auto stats = from_raw(c.encoding, 12, 9, 12 * c.bytes_per_pixel, false, data);
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->sharpness, 0.0f);
    EXPECT_EQ(stats->entropy, 0.0f);
  }
}

TEST(ImageStats, CheckerboardAndTwoLevelImages) {
  // Every interior pixel of a 0/255 checkerboard has a Laplacian of ±1020, half each.
  const auto board = of_mono8(8, 8, [](auto x, auto y) { return (x + y) % 2 ? 255 : 0; });
  ASSERT_TRUE(board.has_value());
  // A black pixel between four white ones gives 4 * 255 = 1020 in size, a white one the opposite
  // sign. The 36 interior pixels split 18 to 18, so the mean is 0 and the variance is 1020 * 1020
  // = 1,040,400, which a float holds exactly.
  EXPECT_EQ(board->sharpness, 1020.0f * 1020.0f);
  EXPECT_EQ(board->entropy, 1.0f);

  const auto halves = of_mono8(10, 6, [](auto x, auto) { return x < 5 ? 10 : 200; });
  // Thirty pixels at each level make one bit. The Laplacian is non-zero (190 in size) just in
  // columns 4 and 5, beside the step, and the sharpness is merely required to be positive.
  ASSERT_TRUE(halves.has_value());
  EXPECT_EQ(halves->entropy, 1.0f);
  EXPECT_GT(halves->sharpness, 0.0f);

  // Four equally common levels: two bits.
  const auto quarters = of_mono8(8, 8, [](auto x, auto) { return x / 2 * 60; });
  // x / 2 * 60 divides first, so pairs of columns share the values 0, 60, 120 and 180, with 16
  // pixels at each level.
  ASSERT_TRUE(quarters.has_value());
  EXPECT_EQ(quarters->entropy, 2.0f);
}

TEST(ImageStats, TooSmallForALaplacianStillHasEntropy) {
  // With two columns no pixel has neighbours on all four sides, so the sharpness is 0 but the
  // result still has a value. Five pixels at each level give one bit.
  const auto thin = of_mono8(2, 5, [](auto x, auto) { return x == 0 ? 0 : 255; });
  ASSERT_TRUE(thin.has_value());
  EXPECT_EQ(thin->sharpness, 0.0f);
  EXPECT_EQ(thin->entropy, 1.0f);
}

TEST(ImageStats, WideImagesAreAveragedDownTo320Pixels) {
  // 2-pixel cells at 640 wide average to 1-pixel cells at 320 wide: the 8x8 board's figures.
  const auto coarse =
      of_mono8(640, 480, [](auto x, auto y) { return (x / 2 + y / 2) % 2 ? 255 : 0; });
  ASSERT_TRUE(coarse.has_value());
  EXPECT_EQ(coarse->sharpness, 1020.0f * 1020.0f);
  EXPECT_EQ(coarse->entropy, 1.0f);
  // 1-pixel cells average away to flat grey.
  const auto fine = of_mono8(640, 480, [](auto x, auto y) { return (x + y) % 2 ? 255 : 0; });
  ASSERT_TRUE(fine.has_value());
  // Each 2x2 block holds two 0s and two 255s, so the averages are equal however they are rounded,
  // and both figures are exactly zero.
  EXPECT_EQ(fine->sharpness, 0.0f);
  EXPECT_EQ(fine->entropy, 0.0f);
  // A width that is no multiple of 320 spreads pixels over two columns and keeps the range.
  const auto odd = of_mono8(500, 300, [](auto x, auto) { return x < 251 ? 0 : 255; });
  // Each output column covers 500 / 320 = 1.5625 source pixels. Column 160 spans 250 to 251.5625
  // and mixes black with white, so 160 black, one mixed and 159 white columns give about 1.03
  // bits, just above the one bit of an even split.
  ASSERT_TRUE(odd.has_value());
  EXPECT_GT(odd->entropy, 1.0f);
  EXPECT_LT(odd->entropy, 1.2f);
}

TEST(ImageStats, ChannelOrderPaddingAndEndiannessDoNotChangeTheFigures) {
  const std::uint32_t w = 40, h = 30;
  const Pixels rgb = scene_rgb(w, h);
  Pixels bgr = rgb, rgba_padded, bgra_padded;
  const std::uint32_t padded_step = w * 4 + 8;
  // Filling the whole buffer first leaves 0xee in the 8 bytes after each row, so reading on
  // without regard to the step would take padding for pixels.
  rgba_padded.assign(static_cast<std::size_t>(padded_step) * h, 0xee);
  bgra_padded = rgba_padded;
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
    std::swap(bgr[i * 3], bgr[i * 3 + 2]);
    // With a step of 168, pixel i = 41 is row 1, column 1, and starts at byte 168 + 4 = 172.
    const std::size_t at = (i / w) * padded_step + (i % w) * 4;
    for (int k = 0; k < 3; ++k) {
      rgba_padded[at + k] = rgb[i * 3 + k];
      bgra_padded[at + 2 - k] = rgb[i * 3 + k];
    }
    // rgb8 has no alpha, so the figures can agree only if this value stays out of the grey
    // conversion.
    rgba_padded[at + 3] = bgra_padded[at + 3] = 17;
  }
  const auto reference = from_raw("rgb8", w, h, w * 3, false, rgb);
  ASSERT_TRUE(reference.has_value());
  // Without this check the comparisons below would also pass if the sharpness came out as zero for
  // each layout.
  EXPECT_GT(reference->sharpness, 0.0f);
  for (const auto& [name, stats] : std::vector<std::pair<std::string, std::optional<ImageStats>>>{
           {"bgr8", from_raw("bgr8", w, h, w * 3, false, bgr)},
           {"rgba8", from_raw("rgba8", w, h, padded_step, false, rgba_padded)},
           {"bgra8", from_raw("bgra8", w, h, padded_step, false, bgra_padded)}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->sharpness, reference->sharpness);
    EXPECT_EQ(stats->entropy, reference->entropy);
  }

  // mono16 reads as mono8 at 257 times the value, in either byte order.
  const Pixels gray =
      mono8(w, h, [](auto x, auto y) { return static_cast<std::uint8_t>(x * 5 + y); });
  Pixels little(gray.size() * 2), big(gray.size() * 2);
  for (std::size_t i = 0; i < gray.size(); ++i) {
    // The factor 257 maps the 8-bit range exactly onto 16 bits: 255 * 257 = 65535. The grey values
    // themselves reach 39 * 5 + 29 = 224, so the cast that made them loses nothing.
    const unsigned v = gray[i] * 257u;
    little[2 * i] = big[2 * i + 1] = static_cast<std::uint8_t>(v & 0xff);
    little[2 * i + 1] = big[2 * i] = static_cast<std::uint8_t>(v >> 8);
  }
  const auto eight = from_raw("mono8", w, h, w, false, gray);
  const auto le = from_raw("mono16", w, h, w * 2, false, little);
  const auto be = from_raw("mono16", w, h, w * 2, true, big);
  ASSERT_TRUE(eight && le && be);
  EXPECT_EQ(le->sharpness, eight->sharpness);
  EXPECT_EQ(le->entropy, eight->entropy);
  EXPECT_EQ(be->sharpness, eight->sharpness);
  EXPECT_EQ(be->entropy, eight->entropy);
}

TEST(ImageStats, CompressedFramesRoundTrip) {
  const std::uint32_t w = 160, h = 120;
  const Pixels rgb = scene_rgb(w, h);
  const auto raw = from_raw("rgb8", w, h, w * 3, false, rgb);
  ASSERT_TRUE(raw.has_value());

  // PNG is lossless: the same figures exactly, whatever the format field says.
  const auto png = from_compressed("png", tools::image_encode::png_from_rgb(rgb, w, h));
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->sharpness, raw->sharpness);
  EXPECT_EQ(png->entropy, raw->entropy);

  // JPEG loses a little detail but keeps the figures close.
  const auto jpeg = from_compressed("rgb8; jpeg compressed bgr8",
                                    tools::image_encode::jpeg_from_rgb(rgb, w, h, 95));
  ASSERT_TRUE(jpeg.has_value());
  // Sharpness is in squared grey levels, so its tolerance is relative; entropy is in bits and gets
  // an absolute one.
  EXPECT_NEAR(jpeg->sharpness, raw->sharpness, raw->sharpness * 0.25f);
  EXPECT_NEAR(jpeg->entropy, raw->entropy, 0.5f);
}

TEST(ImageStats, WideJpegsMeasureAsTheirFullSizePixels) {
  // Wide JPEGs are decoded at a reduced scale (1/2 of the width for the first two, 1/4 for the
  // last); the figures stay within a percent of the full-size pixels averaged down. (Decoding the
  // 1000-pixel frame at 3/8 and averaging again moved its sharpness by 3.7 %.)
  const GrayAt scene = [](std::uint32_t x, std::uint32_t y) {
    const double waves = 50.0 * std::sin(x / 7.0) * std::cos(y / 9.0);
    // The sum stays within 128 ± 90, that is 38 to 218, so the cast to a byte cannot wrap.
    const double squares = (x / 24 + y / 24) % 2 ? 40.0 : -40.0;
    return static_cast<std::uint8_t>(128.0 + waves + squares);
  };
  for (const auto& [w, h] : {std::pair{640u, 480u}, {1000u, 700u}, {1280u, 960u}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Pixels grey = mono8(w, h, scene);
    const auto raw = from_raw("mono8", w, h, w, false, grey);
    // Quality 100 keeps the codec's own loss small, so the tight tolerances below mostly measure
    // the effect of decoding at a reduced scale.
    const auto jpeg = from_compressed("jpeg", tools::image_encode::jpeg_from_grey(grey, w, h, 100));
    ASSERT_TRUE(raw.has_value());
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_NEAR(jpeg->sharpness, raw->sharpness, raw->sharpness * 0.01f);
    EXPECT_NEAR(jpeg->entropy, raw->entropy, 0.05f);
  }
}

TEST(ImageStats, UnreadablePixelsGiveNothing) {
  const std::uint32_t w = 64, h = 48;
  const Pixels rgb = scene_rgb(w, h);
  const Pixels jpeg = tools::image_encode::jpeg_from_rgb(rgb, w, h);
  const Pixels png = tools::image_encode::png_from_rgb(rgb, w, h);
  // The fixed seed gives the same garbage on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  Pixels garbage(4096);
  for (auto& b : garbage) b = static_cast<std::uint8_t>(rng());
  // These three bytes are the FF D8 FF that open a JPEG, so a look at the signature alone would
  // accept the data.
  Pixels jpeg_header_then_garbage(jpeg.begin(), jpeg.begin() + 3);
  jpeg_header_then_garbage.insert(jpeg_header_then_garbage.end(), garbage.begin(), garbage.end());
  Pixels png_damaged = png;
  // The 8-byte PNG signature and the 25-byte IHDR chunk end at byte 33, so both stay whole and the
  // damage falls on what follows them.
  for (std::size_t i = 40; i < png_damaged.size(); i += 7) png_damaged[i] ^= 0x5a;

  struct Case {
    std::string name;
    std::optional<ImageStats> stats;
  };
  // The results are computed while the table is built. The short buffer holds 9215 of the 64 * 48
  // * 3 = 9216 bytes needed, and the short step is 191 where a row takes 192. The huge size claims
  // 1.6e19 bytes, more than a signed 64-bit count can hold, so it has to be refused from the
  // numbers alone.
  const std::vector<Case> cases = {
      {"jpeg cut in half",
       from_compressed("jpeg", Pixels(jpeg.begin(), jpeg.begin() + jpeg.size() / 2))},
      {"jpeg signature then garbage", from_compressed("jpeg", jpeg_header_then_garbage)},
      {"png cut in half",
       from_compressed("png", Pixels(png.begin(), png.begin() + png.size() / 2))},
      {"png damaged", from_compressed("png", png_damaged)},
      {"garbage", from_compressed("jpeg", garbage)},
      {"empty compressed", from_compressed("png", {})},
      {"raw too short", from_raw("rgb8", w, h, w * 3, false, Pixels(rgb.begin(), rgb.end() - 1))},
      {"step shorter than a row", from_raw("rgb8", w, h, w * 3 - 1, false, rgb)},
      {"unknown encoding", from_raw("yuv422", w, h, w * 2, false, rgb)},
      {"zero width", from_raw("mono8", 0, h, 0, false, rgb)},
      {"huge claimed size",
       from_raw("mono8", 4'000'000'000u, 4'000'000'000u, 4'000'000'000u, false, rgb)},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.stats.has_value()) << c.name;
}

}  // namespace
}  // namespace vantrel::bag::image_stats
