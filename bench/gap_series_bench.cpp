// `analyze --detect-gaps --decode` against `analyze --decode` on a robot's recording: 30 Hz
// JPEG camera frames (640x480), 200 Hz IMU and 100 Hz joint states. Prints the wall-time ratio
// and the peak memory of each command (run in a child process).
//
//   gap_series_bench   (VANTREL_GAP_BENCH_SECONDS: recorded seconds, default 120; 3600 = an hour)

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "bag_writer.hpp"
#include "cdr_writer.hpp"
#include "cli/commands.hpp"
#include "image_encode.hpp"
#include "report/statistics.hpp"
#include "ros_messages.hpp"
#include "support/process.hpp"
#include "support/ratio_reporter.hpp"
#include "support/scratch.hpp"

namespace {

namespace msgs = vantrel::tools::ros_messages;

// bench_bag() is the one place that fills and hands out this path, so every reader goes through it
// and finds the recording complete.
vantrel::bench::ScratchPath g_bag("vantrel_gap_series_bench.db3");

// atoi gives 0 for text that does not start with a number, so an unset, empty, zero or negative
// value all fall back to 120, while "90s" counts as 90. The variable is read again on each call:
// it must not change during a run, or the printed length would differ from the recording's.
int recorded_seconds() {
  const char* env = std::getenv("VANTREL_GAP_BENCH_SECONDS");
  const int s = env != nullptr ? std::atoi(env) : 0;
  return s > 0 ? s : 120;
}

// A 640x480 greyscale JPEG of soft stripes.
std::vector<std::uint8_t> jpeg_640x480() {
  std::vector<std::uint8_t> grey(640 * 480);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      // The wave stays within 128 - 100 and 128 + 100, that is 28 to 228, so the cast to a byte
      // cannot overflow.
      grey[y * 640 + x] =
          static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.07));
    }
  }
  return vantrel::tools::image_encode::jpeg_from_grey(grey, 640, 480, 85);
}

const std::string& bench_bag() {
  return g_bag.made_by([](const std::string& p) {
    vantrel::tools::BagWriter writer(p);
    const auto camera =
        writer.add_topic("/camera/image_raw/compressed", "sensor_msgs/msg/CompressedImage");
    const auto imu = writer.add_topic("/imu", "sensor_msgs/msg/Imu");
    const auto joints = writer.add_topic("/joint_states", "sensor_msgs/msg/JointState");
    // Encoded once ahead of the loop: every camera message carries the same bytes, and only the
    // stamp differs.
    const std::vector<std::uint8_t> jpeg = jpeg_640x480();
    const std::int64_t start = 1'765'800'000'000'000'000;
    // 600 is a common multiple of the three rates, so one counter drives them all: every 3rd tick
    // is an IMU message, every 6th a joint state, every 20th a frame. 120 s make 72,000 ticks,
    // hence 24,000, 12,000 and 3,600 messages.
    const std::int64_t ticks = static_cast<std::int64_t>(recorded_seconds()) * 600;  // 600 Hz
    for (std::int64_t i = 0; i < ticks; ++i) {
      // Multiplying before dividing keeps the rounding from adding up: tick 1 falls at 1,666,666
      // ns, yet tick 3 at exactly 5,000,000 ns. An hour's product, about 2.16e15, is far below the
      // 64-bit limit.
      const std::int64_t t = start + i * 1'000'000'000 / 600;
      if (i % 3 == 0) {
        msgs::Imu m;
        m.header = msgs::stamp_at(t, "imu_link");
        m.linear_acceleration = {0.1, 0, 9.81};
        writer.add_message(imu, t, msgs::imu(m));
      }
      if (i % 6 == 0) {
        // Seconds since the start. The velocities below are the derivatives of the positions: cos
        // for the arm's sin, and a constant 10 for wheels at ten times the phase.
        const double phase = static_cast<double>(i) / 600.0;
        writer.add_message(joints, t,
                           msgs::joint_state({msgs::stamp_at(t, ""),
                                              {"arm_joint", "gripper_joint", "wheel_left_joint",
                                               "wheel_right_joint"},
                                              {std::sin(phase), 0.1, phase * 10, phase * 10},
                                              {std::cos(phase), 0, 10, 10},
                                              {1.5, 0.2, 0.8, 0.8}}));
      }
      if (i % 20 == 0) {
        writer.add_message(camera, t,
                           msgs::compressed_image({msgs::stamp_at(t, "camera"), "jpeg", jpeg}));
      }
    }
    writer.finish();
  });
}

// Loads the recording afresh on each call, so both commands pay for loading and the ratio compares
// whole runs. The text goes to a string stream, which keeps terminal speed out of the timing. A
// failed load returns its error before anything is printed.
vantrel::core::Status run_analyze(bool detect_gaps) {
  auto mission = vantrel::cli::load_mission(bench_bag(), true);
  if (!mission) return mission.error();
  std::ostringstream out;
  if (detect_gaps) {
    vantrel::cli::args::Analyze options;
    options.bag_file = bench_bag();
    options.detect_gaps = true;
    options.decode = true;
    return vantrel::cli::run_gap_detection(mission.value(), options, out);
  }
  vantrel::report::print_statistics(mission.value(), out);
  return vantrel::core::ok();
}

void analyze(benchmark::State& state, bool detect_gaps) {
  // Asked for ahead of the loop, so that writing the recording is not timed.
  bench_bag();
  for (auto _ : state) {
    // A false status is a failure: its text becomes the benchmark's error, and the return leaves
    // the loop at once.
    if (auto s = run_analyze(detect_gaps); !s) {
      state.SkipWithError(s.error().text.c_str());
      return;
    }
  }
}

void BM_AnalyzeDecode(benchmark::State& state) { analyze(state, false); }
void BM_DetectGapsDecode(benchmark::State& state) { analyze(state, true); }
// The iteration count and real time become part of the reported name, as in
// "BM_AnalyzeDecode/iterations:2/real_time". Change them here and main's lookups must change too.
BENCHMARK(BM_AnalyzeDecode)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DetectGapsDecode)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Peak resident memory (MB) of one command run in a child process.
double peak_mb(bool detect_gaps) {
  // A process's peak memory never goes down again, so each command gets a child of its own;
  // otherwise the larger peak would hide the smaller.
  const auto child =
      vantrel::bench::run_forked([=] { return static_cast<bool>(run_analyze(detect_gaps)); });
  // KiB to MiB; -1 marks a child that could not be started.
  return child.started ? static_cast<double>(child.peak_kib) / 1024.0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
  vantrel::bench::RatioReporter reporter;
  if (!vantrel::bench::run_benchmarks(argc, argv, reporter)) return 1;
  const auto* plain = reporter.find("BM_AnalyzeDecode/iterations:2/real_time");
  const auto* gaps = reporter.find("BM_DetectGapsDecode/iterations:2/real_time");
  // Without both results there is no ratio, so the memory runs are skipped as well and the exit
  // code is still 0.
  if (plain != nullptr && gaps != nullptr) {
    std::printf(
        "\n%d s recorded; analyze --detect-gaps --decode / analyze --decode: %.2fx wall "
        "(%.3f s vs %.3f s)\n",
        recorded_seconds(), gaps->real_seconds / plain->real_seconds, gaps->real_seconds,
        plain->real_seconds);
    // The two calls may be evaluated in either order, which does not matter because each runs in
    // its own child.
    std::printf("peak memory: %.1f MB with gap detection, %.1f MB without\n", peak_mb(true),
                peak_mb(false));
  }
  return 0;
}
