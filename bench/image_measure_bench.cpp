// Measuring one camera frame (sharpness and entropy, as the gap checks take them), sent as JPEG
// and sent raw, against the bare full-size grey decode of the JPEG with libturbojpeg. A ratio
// below 1 means the measure costs less than decoding the frame at full size would.
//
//   image_measure_bench [--benchmark_...]

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bag/image_stats.hpp"
#include "image_encode.hpp"
#include "support/ratio_reporter.hpp"

namespace {

// Benchmarks take an index into this table as their argument. The DenseRange(0, 1) registrations
// and main's loop to 2 must follow any change in its length.
constexpr std::pair<std::uint32_t, std::uint32_t> k_sizes[] = {{640, 480}, {1280, 720}};

// A camera-like frame: gradients, edges and sensor noise, as 8-bit RGB.
std::vector<std::uint8_t> frame_rgb(std::uint32_t w, std::uint32_t h) {
  // The fixed seed gives the same noise on every call, so the decode and the measure of one size
  // work on the same picture.
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 6.0);
  // Widened before multiplying, so the product is computed in size_t; 1280x720 needs 2,764,800
  // bytes.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Smooth waves plus a checkerboard of 48-pixel squares, which supplies the sharp edges: at x
      // = 50, y = 10 the sum 1 + 0 is odd and adds 25. Without noise the value lies between 25 and
      // 195.
      const double base = 110.0 + 60.0 * std::sin(x * 0.013) * std::cos(y * 0.021) +
                          ((x / 48 + y / 48) % 2 ? 25.0 : -25.0) + noise(rng);
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      // The noise has no bound, and converting a double outside a byte's range is undefined, hence
      // the clamp. A base of 100 gives the pixel 100, 90, 80.
      p[0] = static_cast<std::uint8_t>(std::clamp(base, 0.0, 255.0));
      p[1] = static_cast<std::uint8_t>(std::clamp(base * 0.9, 0.0, 255.0));
      p[2] = static_cast<std::uint8_t>(std::clamp(base * 0.8, 0.0, 255.0));
    }
  }
  return rgb;
}

// The same frame as a JPEG of quality 85.
std::vector<std::uint8_t> frame(std::uint32_t w, std::uint32_t h) {
  return vantrel::tools::image_encode::jpeg_from_rgb(frame_rgb(w, h), w, h, 85);
}

// The baseline. Frame, decoder handle and output buffer are made before the loop, so only the
// decode is timed; the unique_ptr destroys the handle on the early return too.
void BM_FullSizeDecode(benchmark::State& state) {
  const auto [w, h] = k_sizes[state.range(0)];
  const auto jpeg = frame(w, h);
  const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * h);
  for (auto _ : state) {
    // Grey output takes one byte per pixel, so the row pitch equals the width. Any nonzero result
    // counts as a failure.
    if (tjDecompress2(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                      grey.data(), static_cast<int>(w), static_cast<int>(w), static_cast<int>(h),
                      TJPF_GRAY, 0) != 0) {
      state.SkipWithError("the frame does not decode");
      return;
    }
    benchmark::DoNotOptimize(grey.data());
  }
}

// Takes the same JPEG bytes as the baseline, so whatever decoding the measure needs is part of its
// time.
void BM_Measure(benchmark::State& state) {
  const auto [w, h] = k_sizes[state.range(0)];
  const auto jpeg = frame(w, h);
  for (auto _ : state) {
    auto stats = vantrel::bag::image_stats::from_compressed("jpeg", jpeg);
    if (!stats) {
      state.SkipWithError("the frame does not measure");
      return;
    }
    benchmark::DoNotOptimize(stats);
  }
}

void BM_MeasureRaw(benchmark::State& state) {
  const auto [w, h] = k_sizes[state.range(0)];
  const auto rgb = frame_rgb(w, h);
  for (auto _ : state) {
    // Rows are packed without padding, so the step is three bytes per pixel: 1,920 for a width of
    // 640. These are the pixels from before JPEG compression.
    auto stats = vantrel::bag::image_stats::from_raw("rgb8", w, h, w * 3, false, rgb);
    if (!stats) {
      state.SkipWithError("the frame does not measure");
      return;
    }
    benchmark::DoNotOptimize(stats);
  }
}

// No fixed iterations or real time here, so the names stay as short as "BM_Measure/0", the form
// main looks up.
BENCHMARK(BM_FullSizeDecode)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Measure)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeasureRaw)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  vantrel::bench::RatioReporter reporter;
  if (!vantrel::bench::run_benchmarks(argc, argv, reporter)) return 1;
  std::printf("\n");
  for (int i = 0; i < 2; ++i) {
    const auto* decode = reporter.find("BM_FullSizeDecode/" + std::to_string(i));
    const auto* measure = reporter.find("BM_Measure/" + std::to_string(i));
    const auto* raw = reporter.find("BM_MeasureRaw/" + std::to_string(i));
    // A size lacking one of its three results is left out; the other is still printed.
    if (decode == nullptr || measure == nullptr || raw == nullptr) continue;
    // Both ratios divide by the same JPEG decode, in CPU time: a measure of 200 us against a
    // decode of 400 us prints 0.50x.
    std::printf(
        "%ux%u: JPEG measure / full-size grey decode: %.2fx (%.0f us vs %.0f us); "
        "raw rgb8 measure / that decode: %.2fx (%.0f us)\n",
        k_sizes[i].first, k_sizes[i].second, measure->cpu_seconds / decode->cpu_seconds,
        measure->cpu_seconds * 1e6, decode->cpu_seconds * 1e6,
        raw->cpu_seconds / decode->cpu_seconds, raw->cpu_seconds * 1e6);
  }
  return 0;
}
