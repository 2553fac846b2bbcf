/*
 * Turns camera frames, raw or compressed, into 8-bit RGB and from there into bytes a browser can
 * show. Both web functions follow one path: decode to an RgbImage, scale it down if it is wider
 * than the limit, encode it as JPEG, and return the first failure as an error. Compressed frames
 * within the limit skip the last two steps and keep their own bytes. The size a frame claims is
 * checked before its pixel buffer is allocated. No state outlives a call, since codec handles and
 * buffers are local. compressed_image_size stands apart and reads header bytes only.
 */
#include "bag/image_codec.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

namespace vantrel::bag::image_codec {
namespace {

// Larger claims than this are refused before anything is allocated: a hostile header must not
// make us reserve gigabytes for one frame.
constexpr std::uint64_t k_max_pixels = 32ull * 1024 * 1024;

using TjHandle = std::unique_ptr<void, int (*)(tjhandle)>;

// The product is taken in 64 bits, so two 32-bit sizes cannot wrap round to a small number. The
// limit itself passes: 8192×4096 is exactly 33,554,432 pixels.
bool too_large(std::uint64_t width, std::uint64_t height) { return width * height > k_max_pixels; }

core::Error too_large_error(std::uint64_t width, std::uint64_t height) {
  return core::Error{std::to_string(width) + "×" + std::to_string(height) +
                     " frame is too large to convert"};
}

// Zero-filled, so pixels nobody writes are black; stretched and decode_png both rely on that. The
// width is widened first so that the byte count is not computed in 32 bits.
RgbImage blank(std::uint32_t width, std::uint32_t height) {
  RgbImage out;
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(width) * height * 3, 0);
  return out;
}

// Reads one 16-bit or 32-bit-float sample as a double; NaN for values that carry no reading.
double sample(const std::uint8_t* p, bool is_float, bool big_endian) {
  // The bytes 01 02 read as 258 when big-endian and as 513 when little-endian.
  if (!is_float) return big_endian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
  std::uint8_t b[4] = {p[0], p[1], p[2], p[3]};
  if (big_endian) std::reverse(b, b + 4);
  // Copied rather than cast, because a row may start at an address that is not aligned for a
  // float.
  float f;
  std::memcpy(&f, b, 4);
  return std::isfinite(f) ? f : std::numeric_limits<double>::quiet_NaN();
}

// Depth and 16-bit grey images stretched from their smallest to their largest valid value onto
// 0..255; zero and non-finite depths (no reading) stay black.
RgbImage stretched(const RawImage& in, std::uint32_t bytes_per_sample, bool is_float, bool depth) {
  // Starting with lo above hi marks "nothing valid seen yet"; the first valid sample sets both.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (std::uint32_t y = 0; y < in.height; ++y) {
    const std::uint8_t* row = in.data.data() + static_cast<std::size_t>(y) * in.step;
    for (std::uint32_t x = 0; x < in.width; ++x) {
      const double v =
          sample(row + static_cast<std::size_t>(x) * bytes_per_sample, is_float, in.big_endian);
      // Only depth images skip zero. In mono16 it is a real grey level and may become the low end
      // of the range.
      if (std::isnan(v) || (depth && v <= 0)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  RgbImage out = blank(in.width, in.height);
  // No sample was valid, so the image stays black.
  if (lo > hi) return out;
  // A flat image would divide by zero; with a span of 1 its samples all map to 0.
  const double span = hi > lo ? hi - lo : 1.0;
  for (std::uint32_t y = 0; y < in.height; ++y) {
    const std::uint8_t* row = in.data.data() + static_cast<std::size_t>(y) * in.step;
    std::uint8_t* dst = &out.pixels[static_cast<std::size_t>(y) * in.width * 3];
    for (std::uint32_t x = 0; x < in.width; ++x) {
      const double v =
          sample(row + static_cast<std::size_t>(x) * bytes_per_sample, is_float, in.big_endian);
      std::uint8_t g = 0;
      // This must be the same test as in the first pass, since lo and hi describe only the samples
      // that passed it. With a range of 1000 to 3000, a depth of 2000 gives 0.5 * 255 = 127.5,
      // which rounds to 128.
      if (!std::isnan(v) && !(depth && v <= 0)) {
        g = static_cast<std::uint8_t>(std::lround(std::clamp((v - lo) / span, 0.0, 1.0) * 255));
      }
      dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = g;
    }
  }
  return out;
}

// Bayer mosaics: each 2×2 cell gives its red, its two greens averaged and its blue to all four
// of its pixels; enough to see what the camera saw.
RgbImage demosaic(const RawImage& in, std::string_view pattern) {
  RgbImage out = blank(in.width, in.height);
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    return in.data[static_cast<std::size_t>(y) * in.step + x];
  };
  for (std::uint32_t y = 0; y < in.height; y += 2) {
    for (std::uint32_t x = 0; x < in.width; x += 2) {
      // On an odd width or height the last cell is clamped to the edge, so neither the reads here
      // nor the writes below go past the image.
      const std::uint32_t x1 = std::min(x + 1, in.width - 1), y1 = std::min(y + 1, in.height - 1);
      // The order is top left, top right, bottom left, bottom right, matching the four letters of
      // the pattern. With "rggb" and the values 200, 100, 120, 50 the cell becomes red 200, green
      // (100 + 120) / 2 = 110 and blue 50.
      const std::uint8_t cell[4] = {at(x, y), at(x1, y), at(x, y1), at(x1, y1)};
      int r = 0, g = 0, b = 0;
      for (int i = 0; i < 4; ++i) {
        switch (pattern[i]) {
          case 'r':
            r = cell[i];
            break;
          case 'b':
            b = cell[i];
            break;
          default:
            g += cell[i];
            break;
        }
      }
      for (std::uint32_t dy = y; dy <= y1; ++dy) {
        for (std::uint32_t dx = x; dx <= x1; ++dx) {
          std::uint8_t* p = &out.pixels[(static_cast<std::size_t>(dy) * in.width + dx) * 3];
          p[0] = static_cast<std::uint8_t>(r);
          p[1] = static_cast<std::uint8_t>(g / 2);
          p[2] = static_cast<std::uint8_t>(b);
        }
      }
    }
  }
  return out;
}

// Reads the header first, because the output buffer can only be sized, and an oversized claim
// refused, once the dimensions are known. The handle frees the decoder on every return path.
core::Result<RgbImage> decode_jpeg(std::span<const std::uint8_t> data) {
  TjHandle handle(tjInitDecompress(), tjDestroy);
  if (!handle) return core::Error{"JPEG decoder could not start"};
  int w = 0, h = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data.data(), static_cast<unsigned long>(data.size()), &w,
                          &h, &subsampling, &colorspace) != 0) {
    return core::Error{"JPEG header is damaged"};
  }
  if (w <= 0 || h <= 0) return core::Error{"JPEG has no pixels"};
  if (too_large(w, h)) return too_large_error(w, h);
  RgbImage out = blank(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  // A cut-short stream only raises a warning in libjpeg; the lower part of the frame would be
  // grey, so it counts as a failure.
  if (tjDecompress2(handle.get(), data.data(), static_cast<unsigned long>(data.size()),
                    out.pixels.data(), w, w * 3, h, TJPF_RGB, TJFLAG_STOPONWARNING) != 0) {
    return core::Error{"JPEG data is truncated or damaged"};
  }
  return out;
}

core::Result<RgbImage> decode_png(std::span<const std::uint8_t> data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, data.data(), data.size()) == 0) {
    return core::Error{"PNG header is damaged"};
  }
  // Frees libpng's read state on the returns between the header and the final read, where the size
  // is refused.
  struct Release {
    png_image* image;
    ~Release() { png_image_free(image); }
  } release{&image};
  if (image.width == 0 || image.height == 0) return core::Error{"PNG has no pixels"};
  if (too_large(image.width, image.height)) return too_large_error(image.width, image.height);
  // The format has to be set between the two read calls: the first fills in the file's own format,
  // and the second converts to whatever stands here.
  image.format = PNG_FORMAT_RGB;
  RgbImage out = blank(image.width, image.height);
  // With no background given, libpng blends transparent pixels onto what the buffer holds, so they
  // come out over black. A row stride of 0 means tightly packed rows, as RgbImage requires.
  if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
    return core::Error{"PNG data is truncated or damaged"};
  }
  return out;
}

bool is_jpeg(std::span<const std::uint8_t> d) {
  return d.size() >= 3 && d[0] == 0xff && d[1] == 0xd8 && d[2] == 0xff;
}

bool is_png(std::span<const std::uint8_t> d) {
  static constexpr std::uint8_t k_sig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return d.size() >= sizeof k_sig && std::equal(std::begin(k_sig), std::end(k_sig), d.begin());
}

}  // namespace

// Checks the encoding, the size and the buffer length before any pixel is read; stretched,
// demosaic and the copy loop below index the data without further checks.
core::Result<RgbImage> raw_to_rgb(const RawImage& in) {
  struct Layout {
    std::string_view name;
    std::uint32_t bytes_per_pixel;
  };
  static constexpr Layout k_layouts[] = {
      {"rgb8", 3},        {"bgr8", 3},        {"rgba8", 4}, {"bgra8", 4},       {"mono8", 1},
      {"mono16", 2},      {"16UC1", 2},       {"32FC1", 4}, {"bayer_rggb8", 1}, {"bayer_bggr8", 1},
      {"bayer_gbrg8", 1}, {"bayer_grbg8", 1}, {"8UC1", 1},  {"8UC3", 3}};
  const Layout* layout = nullptr;
  for (const Layout& l : k_layouts) {
    if (l.name == in.encoding) layout = &l;
  }
  if (layout == nullptr)
    return core::Error{"encoding \"" + std::string(in.encoding) + "\" is not supported"};
  // Zero sizes must be refused before the length check, where height - 1 would wrap round.
  if (in.width == 0 || in.height == 0) return core::Error{"frame has no pixels"};
  if (too_large(in.width, in.height)) return too_large_error(in.width, in.height);
  const std::uint64_t row_bytes = static_cast<std::uint64_t>(in.width) * layout->bytes_per_pixel;
  // The last row needs only its pixels, not its padding. An rgb8 frame of 4×2 with a step of 16
  // needs 1 * 16 + 12 = 28 bytes, not 32.
  if (in.step < row_bytes ||
      static_cast<std::uint64_t>(in.height - 1) * in.step + row_bytes > in.data.size()) {
    return core::Error{"pixel data is shorter than a " + std::to_string(in.width) + "×" +
                       std::to_string(in.height) + " " + std::string(in.encoding) + " frame"};
  }
  const std::string_view e = in.encoding;
  // The last argument says whether zero means "no reading": true for 16UC1, false for mono16.
  if (e == "mono16" || e == "16UC1") return stretched(in, 2, false, e == "16UC1");
  if (e == "32FC1") return stretched(in, 4, true, true);
  if (e.starts_with("bayer_")) return demosaic(in, e.substr(6, 4));

  // Byte offsets of red, green and blue in a pixel; grey images repeat their one byte.
  const bool bgr = e == "bgr8" || e == "bgra8" || e == "8UC3";
  const bool grey = layout->bytes_per_pixel == 1;
  // In bgra8 the offsets are 2, 1 and 0; the alpha byte at offset 3 is stepped over and never
  // read.
  const int r = grey ? 0 : (bgr ? 2 : 0), g = grey ? 0 : 1, b = grey ? 0 : (bgr ? 0 : 2);
  RgbImage out = blank(in.width, in.height);
  for (std::uint32_t y = 0; y < in.height; ++y) {
    const std::uint8_t* row = in.data.data() + static_cast<std::size_t>(y) * in.step;
    std::uint8_t* dst = &out.pixels[static_cast<std::size_t>(y) * in.width * 3];
    for (std::uint32_t x = 0; x < in.width; ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * layout->bytes_per_pixel;
      dst[3 * x] = p[r];
      dst[3 * x + 1] = p[g];
      dst[3 * x + 2] = p[b];
    }
  }
  return out;
}

// The signature picks the decoder, and bytes that match neither fail here without reaching a
// library.
core::Result<RgbImage> compressed_to_rgb(std::span<const std::uint8_t> data) {
  if (data.empty()) return core::Error{"compressed frame is empty"};
  if (is_jpeg(data)) return decode_jpeg(data);
  if (is_png(data)) return decode_png(data);
  return core::Error{"compressed frame is neither JPEG nor PNG"};
}

// Takes the image by value so that one already narrow enough is handed back without copying its
// pixels. A max_width of 0 means no limit.
RgbImage scale_to_width(RgbImage image, std::uint32_t max_width) {
  if (max_width == 0 || image.width <= max_width) return image;
  const std::uint32_t w = max_width;
  // The height follows the width's ratio, so 1920×1080 at 960 becomes 960×540. Very wide, flat
  // images would round to 0 rows, hence the minimum of 1.
  const std::uint32_t h = std::max<std::uint32_t>(
      1,
      static_cast<std::uint32_t>(std::lround(static_cast<double>(image.height) * w / image.width)));
  RgbImage out = blank(w, h);
  // Each output pixel averages the source pixels whose index falls in its share of the source.
  auto bounds = [](std::uint32_t i, std::uint32_t n_out, std::uint32_t n_in) {
    // Each share ends where the next begins, so no source pixel is skipped or counted twice. Going
    // from 1000 to 300 columns, the first three shares are 0..3, 3..6 and 6..10, with the end
    // excluded.
    const auto begin = static_cast<std::uint32_t>(static_cast<std::uint64_t>(i) * n_in / n_out);
    auto end = static_cast<std::uint32_t>(static_cast<std::uint64_t>(i + 1) * n_in / n_out);
    return std::pair{begin, std::max(end, begin + 1)};
  };
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(w) * 3);
  for (std::uint32_t oy = 0; oy < h; ++oy) {
    const auto [y0, y1] = bounds(oy, h, image.height);
    for (std::uint32_t ox = 0; ox < w; ++ox) {
      const auto [x0, x1] = bounds(ox, w, image.width);
      std::uint64_t s[3] = {0, 0, 0};
      for (std::uint32_t y = y0; y < y1; ++y) {
        const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x0) * 3];
        for (std::uint32_t x = x0; x < x1; ++x, p += 3) {
          s[0] += p[0];
          s[1] += p[1];
          s[2] += p[2];
        }
      }
      const std::uint64_t n = static_cast<std::uint64_t>(y1 - y0) * (x1 - x0);
      std::uint8_t* d = &out.pixels[(static_cast<std::size_t>(oy) * w + ox) * 3];
      // Adding half the count rounds to nearest instead of down: a sum of 7 over 2 pixels gives (7
      // + 1) / 2 = 4.
      for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] + n / 2) / n);
    }
  }
  return out;
}

core::Result<std::string> encode_jpeg(const RgbImage& image, int quality) {
  TjHandle handle(tjInitCompress(), tjDestroy);
  if (!handle) return core::Error{"JPEG encoder could not start"};
  // A null buffer makes TurboJPEG allocate the output itself, so it has to be released with
  // tjFree, on failure as well as after the copy.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle.get(), image.pixels.data(), static_cast<int>(image.width),
                  static_cast<int>(image.width) * 3, static_cast<int>(image.height), TJPF_RGB,
                  &buffer, &size, TJSAMP_420, quality, 0) != 0) {
    tjFree(buffer);
    return core::Error{"JPEG encoding failed"};
  }
  std::string out(reinterpret_cast<const char*>(buffer), size);
  tjFree(buffer);
  return out;
}

core::Result<WebImage> web_image_from_raw(const RawImage& image, const WebImageOptions& options) {
  auto rgb = raw_to_rgb(image);
  if (!rgb) return rgb.error();
  RgbImage scaled = scale_to_width(std::move(rgb.value()), options.max_width);
  auto jpeg = encode_jpeg(scaled, options.jpeg_quality);
  if (!jpeg) return jpeg.error();
  return WebImage{"image/jpeg", std::move(jpeg.value()), scaled.width, scaled.height};
}

// The result may be PNG or JPEG: kept bytes retain their type, while scaled frames become JPEG
// even if they arrived as PNG.
core::Result<WebImage> web_image_from_compressed(std::span<const std::uint8_t> data,
                                                 const WebImageOptions& options) {
  // Decoding even the frames kept as they are catches a truncated stream the browser would show
  // half grey.
  auto rgb = compressed_to_rgb(data);
  if (!rgb) return rgb.error();
  if (options.max_width == 0 || rgb.value().width <= options.max_width) {
    // Decoding succeeded, so the bytes carry one of the two signatures and anything that is not
    // PNG is JPEG.
    return WebImage{is_png(data) ? "image/png" : "image/jpeg",
                    std::string(reinterpret_cast<const char*>(data.data()), data.size()),
                    rgb.value().width, rgb.value().height};
  }
  RgbImage scaled = scale_to_width(std::move(rgb.value()), options.max_width);
  auto jpeg = encode_jpeg(scaled, options.jpeg_quality);
  if (!jpeg) return jpeg.error();
  return WebImage{"image/jpeg", std::move(jpeg.value()), scaled.width, scaled.height};
}

std::optional<ImageSize> compressed_image_size(std::span<const std::uint8_t> data) {
  // Neither reader checks bounds; the size tests before each use must cover the bytes they touch.
  const auto be16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(data[at] << 8 | data[at + 1]);
  };
  const auto be32 = [&](std::size_t at) { return be16(at) << 16 | be16(at + 2); };
  static constexpr std::uint8_t k_png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Width and height end at byte 24: 8 bytes of signature, 4 of chunk length, 4 of chunk type,
  // then 4 for each size.
  if (data.size() >= 24 && std::equal(std::begin(k_png), std::end(k_png), data.begin())) {
    return ImageSize{be32(16), be32(20)};  // IHDR follows the signature
  }
  if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
  // JPEG: walk the marker segments to the first start of frame.
  std::size_t at = 2;
  while (at + 4 <= data.size()) {
    if (data[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = data[at + 1];
    // A marker may be preceded by extra 0xFF fill bytes, so move on one byte and look again.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    // C0 to CF are start-of-frame markers except C4 (Huffman tables), C8 (reserved) and CC
    // (arithmetic coding conditioning).
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame) {
      if (at + 9 > data.size()) return std::nullopt;
      // After the marker come two length bytes and one precision byte, then the height at offset 5
      // and the width at offset 7, in that order.
      return ImageSize{be16(at + 7), be16(at + 5)};
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame header before the data
    // The length counts its own two bytes but not the marker's. A segment at 2 with length 16 puts
    // the next marker at 20.
    at += 2 + be16(at + 2);
  }
  return std::nullopt;
}

}  // namespace vantrel::bag::image_codec
