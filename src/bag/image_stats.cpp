#include "bag/image_stats.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace vantrel::bag::image_stats {
namespace {

constexpr std::uint32_t k_max_width = 320;
// Larger claims than this are refused before anything is allocated: no camera sends 64 Mpx
// frames, and a hostile header must not make us reserve gigabytes.
constexpr std::uint64_t k_max_decoded_pixels = 64ull * 1024 * 1024;

// The nearest grey level to `v`, halves rounded up, as std::lround rounds non-negative values, and
// clamped to 0..255. Written out because the libm call, once per pixel, cost as much as the
// measure itself. `v - whole` is exact for every value a pixel can take.
std::uint8_t grey_level(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  auto whole = static_cast<std::uint32_t>(v);
  if (v - whole >= 0.5) ++whole;
  return static_cast<std::uint8_t>(whole);
}

// How source columns (or rows) spread over the downscaled ones: a source pixel covers the span
// [i/scale, (i+1)/scale) of output pixels, which touches at most two of them since scale >= 1.
struct Spread {
  std::uint32_t first = 0;
  float first_weight = 1;  // the share of the source pixel in `first`; the rest goes to first+1
};

std::vector<Spread> spreads(std::uint32_t source, std::uint32_t target) {
  std::vector<Spread> out(source);
  const double scale = static_cast<double>(source) / target;
  for (std::uint32_t i = 0; i < source; ++i) {
    const double begin = i / scale;
    const double end = (i + 1) / scale;
    auto first = static_cast<std::uint32_t>(begin);
    if (first >= target) first = target - 1;
    const double boundary = first + 1.0;
    Spread s{first, 1.0f};
    if (end > boundary && first + 1 < target) {
      s.first_weight = static_cast<float>((boundary - begin) / (end - begin));
    }
    out[i] = s;
  }
  return out;
}

// Collects grayscale rows and averages them by area into an image at most 320 pixels wide.
class Downscaler {
 public:
  Downscaler(std::uint32_t width, std::uint32_t height) {
    out_w_ = std::min(width, k_max_width);
    const double scale = static_cast<double>(width) / out_w_;
    out_h_ = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(height / scale)));
    out_h_ = std::min(out_h_, height);
    if (width % out_w_ == 0) block_ = width / out_w_;
    columns_ = spreads(width, out_w_);
    rows_ = spreads(height, out_h_);
    sum_.assign(static_cast<std::size_t>(out_w_) * out_h_, 0.0);
    weight_.assign(sum_.size(), 0.0);
    row_.assign(out_w_ * 2, 0.0);
  }

  // One source row of grayscale values, top to bottom.
  void add_row(std::uint32_t y, const float* gray) {
    // Spread the row horizontally first: row_[ox] holds sums, row_[out_w_ + ox] weights.
    if (block_ != 0) {
      add_blocks(gray);
    } else {
      spread_row(gray);
    }
    const Spread& r = rows_[y];
    accumulate(r.first, r.first_weight);
    if (r.first_weight < 1.0f) accumulate(r.first + 1, 1.0f - r.first_weight);
  }

  std::uint32_t width() const { return out_w_; }
  std::uint32_t height() const { return out_h_; }
  // The averaged image, rounded to 8-bit grey levels.
  std::vector<std::uint8_t> result() const {
    std::vector<std::uint8_t> out(sum_.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      const double v = weight_[i] > 0 ? sum_[i] / weight_[i] : 0.0;
      out[i] = grey_level(v);
    }
    return out;
  }

 private:
  // The width divides: every output column takes `block_` whole pixels, each with weight 1, so
  // the spreading reduces to sums (the same sums, in the same order, as spread_row's).
  void add_blocks(const float* gray) {
    for (std::uint32_t ox = 0; ox < out_w_; ++ox, gray += block_) {
      double sum = 0;
      for (std::uint32_t k = 0; k < block_; ++k) sum += gray[k];
      row_[ox] = sum;
      row_[out_w_ + ox] = block_;
    }
  }

  void spread_row(const float* gray) {
    std::fill(row_.begin(), row_.end(), 0.0);
    for (std::size_t x = 0; x < columns_.size(); ++x) {
      const Spread& c = columns_[x];
      row_[c.first] += gray[x] * c.first_weight;
      row_[out_w_ + c.first] += c.first_weight;
      if (c.first_weight < 1.0f) {
        row_[c.first + 1] += gray[x] * (1.0f - c.first_weight);
        row_[out_w_ + c.first + 1] += 1.0f - c.first_weight;
      }
    }
  }

  void accumulate(std::uint32_t oy, double wy) {
    double* sum = &sum_[static_cast<std::size_t>(oy) * out_w_];
    double* weight = &weight_[static_cast<std::size_t>(oy) * out_w_];
    for (std::uint32_t ox = 0; ox < out_w_; ++ox) {
      sum[ox] += row_[ox] * wy;
      weight[ox] += row_[out_w_ + ox] * wy;
    }
  }

  std::uint32_t out_w_ = 0, out_h_ = 0;
  std::uint32_t block_ = 0;  // source pixels per output column when the width divides, else 0
  std::vector<Spread> columns_, rows_;
  std::vector<double> sum_, weight_, row_;
};

ImageStats measure(std::span<const std::uint8_t> gray, std::uint32_t w, std::uint32_t h) {
  ImageStats stats;
  // Four histograms filled in turn: runs of equal pixels would otherwise wait on one counter.
  std::array<std::array<std::uint32_t, 256>, 4> partial{};
  const std::size_t quads = gray.size() / 4 * 4;
  for (std::size_t i = 0; i < quads; i += 4) {
    ++partial[0][gray[i]];
    ++partial[1][gray[i + 1]];
    ++partial[2][gray[i + 2]];
    ++partial[3][gray[i + 3]];
  }
  for (std::size_t i = quads; i < gray.size(); ++i) ++partial[0][gray[i]];
  std::array<std::uint64_t, 256> histogram{};
  for (std::size_t v = 0; v < 256; ++v) {
    histogram[v] = std::uint64_t{partial[0][v]} + partial[1][v] + partial[2][v] + partial[3][v];
  }
  double entropy = 0;
  const auto n = static_cast<double>(gray.size());
  for (std::uint64_t count : histogram) {
    if (count == 0) continue;
    const double p = static_cast<double>(count) / n;
    entropy -= p * std::log2(p);
  }
  stats.entropy = static_cast<float>(entropy);

  // Interior pixels only: the border has no full neighbourhood. The Laplacian is a small integer,
  // so whole-number sums give exactly what summing it as doubles would (every partial sum stays
  // far below 2^53) at a fraction of the cost.
  if (w >= 3 && h >= 3) {
    std::int64_t sum = 0, sum_sq = 0;
    for (std::uint32_t y = 1; y + 1 < h; ++y) {
      const std::uint8_t* row = &gray[static_cast<std::size_t>(y) * w];
      const std::uint8_t* above = row - w;
      const std::uint8_t* below = row + w;
      std::int32_t row_sum = 0, row_sq = 0;  // at most 320 pixels of |lap| <= 1020 a row
      for (std::uint32_t x = 1; x + 1 < w; ++x) {
        const std::int32_t lap = static_cast<std::int32_t>(row[x - 1]) + row[x + 1] + above[x] +
                                 below[x] - 4 * static_cast<std::int32_t>(row[x]);
        row_sum += lap;
        row_sq += lap * lap;
      }
      sum += row_sum;
      sum_sq += row_sq;
    }
    const double count = static_cast<double>(w - 2) * (h - 2);
    const double mean = static_cast<double>(sum) / count;
    stats.sharpness =
        static_cast<float>(std::max(0.0, static_cast<double>(sum_sq) / count - mean * mean));
  }
  return stats;
}

// The grey image that is measured, fed one source row at a time: the rows themselves, rounded to
// grey levels, when the image is no wider than 320 pixels (the downscale would copy them), else
// their area-averaged downscale.
class MeasuredImage {
 public:
  MeasuredImage(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {
    if (width > k_max_width) {
      down_.emplace(width, height);
    } else {
      grey_.resize(static_cast<std::size_t>(width) * height);
    }
  }

  void add_row(std::uint32_t y, const float* grey) {
    if (down_) {
      down_->add_row(y, grey);
      return;
    }
    std::uint8_t* out = &grey_[static_cast<std::size_t>(y) * width_];
    for (std::uint32_t x = 0; x < width_; ++x) out[x] = grey_level(grey[x]);
  }

  ImageStats stats() const {
    if (down_) return measure(down_->result(), down_->width(), down_->height());
    return measure(grey_, width_, height_);
  }

 private:
  std::uint32_t width_, height_;
  std::optional<Downscaler> down_;
  std::vector<std::uint8_t> grey_;
};

struct RawLayout {
  std::uint32_t bytes_per_pixel;
  int red, green, blue;  // byte offsets of the colour channels; -1 for grey images
  bool sixteen_bit;
};

std::optional<RawLayout> layout_of(std::string_view encoding) {
  if (encoding == "mono8") return RawLayout{1, -1, -1, -1, false};
  if (encoding == "mono16") return RawLayout{2, -1, -1, -1, true};
  if (encoding == "rgb8") return RawLayout{3, 0, 1, 2, false};
  if (encoding == "bgr8") return RawLayout{3, 2, 1, 0, false};
  if (encoding == "rgba8") return RawLayout{4, 0, 1, 2, false};
  if (encoding == "bgra8") return RawLayout{4, 2, 1, 0, false};
  return std::nullopt;
}

// ITU-R BT.601 luma, the weights JPEG uses for its grey channel.
float luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return 0.299f * r + 0.587f * g + 0.114f * b;
}

std::optional<ImageStats> from_gray8(const std::uint8_t* pixels, std::uint32_t w, std::uint32_t h) {
  // Narrow enough: the downscale would give the pixels back unchanged.
  if (w <= k_max_width) return measure({pixels, static_cast<std::size_t>(w) * h}, w, h);
  Downscaler down(w, h);
  std::vector<float> row(w);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* src = pixels + static_cast<std::size_t>(y) * w;
    for (std::uint32_t x = 0; x < w; ++x) row[x] = src[x];
    down.add_row(y, row.data());
  }
  return measure(down.result(), down.width(), down.height());
}

struct Size {
  int w, h;
};

// The size to decode a w x h JPEG at: the smallest of libjpeg's reduced scales 1/2, 1/4 and 1/8
// that is still at least 320 pixels wide. These average each 8x8 block down in the DCT, which
// gives almost the area average the measure takes anyway (sharpness within 0.2 % in our tests),
// while skipping most of the inverse transform and of our own downscale of the full-size rows.
// The other scales (3/8, 5/8, ...) are left out: their resampling, followed by ours, blurs enough
// to move the sharpness by several percent.
Size decoded_size(int w, int h) {
  Size best{w, h};
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  for (int i = 0; factors != nullptr && i < count; ++i) {
    const tjscalingfactor f = factors[i];
    if (f.num != 1 || f.denom < 2) continue;
    const int sw = TJSCALED(w, f), sh = TJSCALED(h, f);
    if (sw >= static_cast<int>(k_max_width) && sw < best.w) best = {sw, sh};
  }
  return best;
}

std::optional<ImageStats> from_jpeg(std::span<const std::uint8_t> data) {
  if (data.empty()) return std::nullopt;
  // One decompressor per thread, kept while it decodes well: making one per frame cost more than
  // decoding a small frame. A failure can leave it in a state that fails the next frame too, so
  // the next frame gets a fresh one.
  using Handle = std::unique_ptr<void, int (*)(tjhandle)>;
  thread_local Handle kept(nullptr, tjDestroy);
  Handle handle = std::move(kept);
  if (!handle) handle = Handle(tjInitDecompress(), tjDestroy);
  if (!handle) return std::nullopt;
  int w = 0, h = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data.data(), static_cast<unsigned long>(data.size()), &w,
                          &h, &subsampling, &colorspace) != 0) {
    return std::nullopt;
  }
  if (w <= 0 || h <= 0 || static_cast<std::uint64_t>(w) * h > k_max_decoded_pixels) {
    kept = std::move(handle);
    return std::nullopt;
  }
  const Size decoded = decoded_size(w, h);
  // Kept per thread like the decompressor, since a camera's frames are all one size; up to a
  // few megapixels, so one huge frame does not hold its memory for the rest of the run.
  constexpr std::size_t k_kept_pixels = 8u << 20;
  thread_local std::vector<std::uint8_t> kept_gray;
  std::vector<std::uint8_t> own_gray;
  const auto pixels = static_cast<std::size_t>(decoded.w) * static_cast<std::size_t>(decoded.h);
  std::vector<std::uint8_t>& gray = pixels <= k_kept_pixels ? kept_gray : own_gray;
  gray.resize(pixels);
  // A cut-short or damaged stream only raises a warning in libjpeg; it still means the pixels
  // are not what the camera saw, so warnings count as failures.
  if (tjDecompress2(handle.get(), data.data(), static_cast<unsigned long>(data.size()), gray.data(),
                    decoded.w, decoded.w, decoded.h, TJPF_GRAY, TJFLAG_STOPONWARNING) != 0) {
    return std::nullopt;
  }
  kept = std::move(handle);
  return from_gray8(gray.data(), static_cast<std::uint32_t>(decoded.w),
                    static_cast<std::uint32_t>(decoded.h));
}

std::optional<ImageStats> from_png(std::span<const std::uint8_t> data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, data.data(), data.size()) == 0) {
    return std::nullopt;
  }
  struct Release {
    png_image* image;
    ~Release() { png_image_free(image); }
  } release{&image};
  if (image.width == 0 || image.height == 0 ||
      static_cast<std::uint64_t>(image.width) * image.height > k_max_decoded_pixels) {
    return std::nullopt;
  }
  // Read as 8-bit RGB and take the same luma as for raw images, so a frame measures the same
  // whether it was sent raw or as PNG.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) return std::nullopt;
  const std::uint32_t w = image.width, h = image.height;
  MeasuredImage down(w, h);
  std::vector<float> row(w);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* src = &rgb[static_cast<std::size_t>(y) * w * 3];
    for (std::uint32_t x = 0; x < w; ++x) row[x] = luma(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
    down.add_row(y, row.data());
  }
  return down.stats();
}

}  // namespace

std::optional<ImageStats> from_raw(std::string_view encoding, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t step, bool big_endian,
                                   std::span<const std::uint8_t> data) {
  const auto layout = layout_of(encoding);
  if (!layout || width == 0 || height == 0) return std::nullopt;
  const std::uint64_t row_bytes = static_cast<std::uint64_t>(width) * layout->bytes_per_pixel;
  if (step < row_bytes) return std::nullopt;
  if (static_cast<std::uint64_t>(height - 1) * step + row_bytes > data.size()) {
    return std::nullopt;
  }
  MeasuredImage down(width, height);
  std::vector<float> row(width);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = data.data() + static_cast<std::size_t>(y) * step;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = src + static_cast<std::size_t>(x) * layout->bytes_per_pixel;
      if (layout->sixteen_bit) {
        const unsigned value = big_endian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
        row[x] = static_cast<float>(value) / 257.0f;  // 0..65535 onto 0..255
      } else if (layout->red < 0) {
        row[x] = p[0];
      } else {
        row[x] = luma(p[layout->red], p[layout->green], p[layout->blue]);
      }
    }
    down.add_row(y, row.data());
  }
  return down.stats();
}

std::optional<ImageStats> from_compressed([[maybe_unused]] std::string_view format,
                                          std::span<const std::uint8_t> data) {
  // The format field reads "jpeg", "png", or for image_transport "rgb8; jpeg compressed bgr8";
  // the bytes' own signature decides, so a mislabelled frame is still read right.
  static constexpr std::uint8_t k_png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (data.size() >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff) {
    return from_jpeg(data);
  }
  if (data.size() >= sizeof k_png_signature &&
      std::equal(std::begin(k_png_signature), std::end(k_png_signature), data.begin())) {
    return from_png(data);
  }
  return std::nullopt;
}

}  // namespace vantrel::bag::image_stats
