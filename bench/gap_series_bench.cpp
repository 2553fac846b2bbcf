// `analyze --detect-gaps --decode` against `analyze --decode` on a robot's recording: 30 Hz
// JPEG camera frames (640x480), 200 Hz IMU and 100 Hz joint states. Prints the wall-time ratio
// and the peak memory of each command (run in a child process).
//
//   gap_series_bench   (VANTREL_GAP_BENCH_SECONDS: recorded seconds, default 120; 3600 = an hour)

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "bag_writer.hpp"
#include "cdr_writer.hpp"
#include "cli/commands.hpp"
#include "report/statistics.hpp"
#include "ros_messages.hpp"

namespace {

namespace msgs = vantrel::tools::ros_messages;
namespace fs = std::filesystem;

bool g_bag_written = false;

int recorded_seconds() {
  const char* env = std::getenv("VANTREL_GAP_BENCH_SECONDS");
  const int s = env != nullptr ? std::atoi(env) : 0;
  return s > 0 ? s : 120;
}

// A 640x480 greyscale JPEG, encoded with the system's libturbojpeg when it is there (loaded at run
// time so that the benchmark needs nothing at link time); empty otherwise.
std::vector<std::uint8_t> jpeg_640x480() {
  void* lib = dlopen("libturbojpeg.so.0", RTLD_NOW);
  if (lib == nullptr) return {};
  using Init = void* (*)();
  using Compress = int (*)(void*, const unsigned char*, int, int, int, int, unsigned char**,
                           unsigned long*, int, int, int);
  using Free = void (*)(unsigned char*);
  using Destroy = int (*)(void*);
  auto init = reinterpret_cast<Init>(dlsym(lib, "tjInitCompress"));
  auto compress = reinterpret_cast<Compress>(dlsym(lib, "tjCompress2"));
  auto release = reinterpret_cast<Free>(dlsym(lib, "tjFree"));
  auto destroy = reinterpret_cast<Destroy>(dlsym(lib, "tjDestroy"));
  std::vector<std::uint8_t> out;
  if (init != nullptr && compress != nullptr && release != nullptr && destroy != nullptr) {
    std::vector<unsigned char> grey(640 * 480);
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        grey[y * 640 + x] =
            static_cast<unsigned char>(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.07));
      }
    }
    void* handle = init();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    constexpr int k_gray_pixels = 6, k_gray_sampling = 3;
    if (handle != nullptr && compress(handle, grey.data(), 640, 640, 480, k_gray_pixels, &jpeg,
                                      &size, k_gray_sampling, 85, 0) == 0) {
      out.assign(jpeg, jpeg + size);
    }
    if (jpeg != nullptr) release(jpeg);
    if (handle != nullptr) destroy(handle);
  }
  dlclose(lib);
  return out;
}

const std::string& bench_bag() {
  static const std::string path = [] {
    const std::string p = (fs::temp_directory_path() / "vantrel_gap_series_bench.db3").string();
    vantrel::tools::BagWriter writer(p);
    const auto camera =
        writer.add_topic("/camera/image_raw/compressed", "sensor_msgs/msg/CompressedImage");
    const auto imu = writer.add_topic("/imu", "sensor_msgs/msg/Imu");
    const auto joints = writer.add_topic("/joint_states", "sensor_msgs/msg/JointState");
    const std::vector<std::uint8_t> jpeg = jpeg_640x480();
    const std::int64_t start = 1'765'800'000'000'000'000;
    const std::int64_t ticks = static_cast<std::int64_t>(recorded_seconds()) * 600;  // 600 Hz
    for (std::int64_t i = 0; i < ticks; ++i) {
      const std::int64_t t = start + i * 1'000'000'000 / 600;
      const auto sec = static_cast<std::int32_t>(t / 1'000'000'000);
      const auto nsec = static_cast<std::uint32_t>(t % 1'000'000'000);
      if (i % 3 == 0) {
        msgs::Imu m;
        m.header = {sec, nsec, "imu_link"};
        m.linear_acceleration = {0.1, 0, 9.81};
        writer.add_message(imu, t, msgs::imu(m));
      }
      if (i % 6 == 0) {
        const double phase = static_cast<double>(i) / 600.0;
        writer.add_message(joints, t,
                           msgs::joint_state({{sec, nsec, ""},
                                              {"arm_joint", "gripper_joint", "wheel_left_joint",
                                               "wheel_right_joint"},
                                              {std::sin(phase), 0.1, phase * 10, phase * 10},
                                              {std::cos(phase), 0, 10, 10},
                                              {1.5, 0.2, 0.8, 0.8}}));
      }
      if (i % 20 == 0) {
        writer.add_message(camera, t,
                           msgs::compressed_image({{sec, nsec, "camera"}, "jpeg", jpeg}));
      }
    }
    writer.finish();
    g_bag_written = true;
    return p;
  }();
  return path;
}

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
  bench_bag();
  for (auto _ : state) {
    if (auto s = run_analyze(detect_gaps); !s) {
      state.SkipWithError(s.error().text.c_str());
      return;
    }
  }
}

void BM_AnalyzeDecode(benchmark::State& state) { analyze(state, false); }
void BM_DetectGapsDecode(benchmark::State& state) { analyze(state, true); }
BENCHMARK(BM_AnalyzeDecode)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DetectGapsDecode)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Peak resident memory (MB) of one command run in a child process.
double peak_mb(bool detect_gaps) {
  const pid_t pid = fork();
  if (pid == 0) _exit(run_analyze(detect_gaps) ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) seconds_[r.benchmark_name()] = r.GetAdjustedRealTime() / 1e3;
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto plain = seconds_.find("BM_AnalyzeDecode/iterations:2/real_time");
    const auto gaps = seconds_.find("BM_DetectGapsDecode/iterations:2/real_time");
    if (plain == seconds_.end() || gaps == seconds_.end()) return;
    std::printf(
        "\n%d s recorded; analyze --detect-gaps --decode / analyze --decode: %.2fx wall "
        "(%.3f s vs %.3f s)\n",
        recorded_seconds(), gaps->second / plain->second, gaps->second, plain->second);
    std::printf("peak memory: %.1f MB with gap detection, %.1f MB without\n", peak_mb(true),
                peak_mb(false));
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (g_bag_written) {
    std::error_code ec;
    fs::remove(bench_bag(), ec);
  }
  return 0;
}
