// `analyze` with and without --decode on a bag of one million messages (the mix of a mobile
// robot: IMU, odometry, lidar, camera, pose). Prints the time ratio of decoding to the plain
// reading, and the decoding throughput in MB/s of payload.
//
//   decode_bench [--benchmark_...]   (the bag is written once to $TMPDIR, about 0.8 GB)

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "bag_writer.hpp"
#include "cli/commands.hpp"
#include "report/statistics.hpp"
#include "ros_messages.hpp"
#include "support/ratio_reporter.hpp"
#include "support/scratch.hpp"

namespace {

namespace msgs = vantrel::tools::ros_messages;

constexpr std::size_t k_messages = 1'000'000;
vantrel::bench::ScratchPath g_bag("vantrel_decode_bench.db3");
// Filled only as a side effect of writing the bag in bench_bag, so analyze and main must not read
// it before bench_bag has run. It counts the serialized messages alone, without what the database
// file adds around them.
std::size_t g_payload_bytes = 0;

// Each message type is serialized once and its blob reused for every message of that topic. Only
// the record time advances; the header stamps inside the payloads stay the same.
const std::string& bench_bag() {
  return g_bag.made_by([](const std::string& path) {
    vantrel::tools::BagWriter writer(path);
    const auto imu = writer.add_topic("/imu", "sensor_msgs/msg/Imu");
    const auto odom = writer.add_topic("/odom", "nav_msgs/msg/Odometry");
    const auto scan = writer.add_topic("/scan", "sensor_msgs/msg/LaserScan");
    const auto camera = writer.add_topic("/camera/image_raw", "sensor_msgs/msg/Image");
    const auto pose = writer.add_topic("/amcl_pose", "geometry_msgs/msg/PoseWithCovarianceStamped");
    const auto imu_blob =
        msgs::imu({{1, 2, "imu_link"}, {0, 0, 0.1, 0.99}, 0.01, {0, 0, 0.1}, {0.1, 0, 9.81}});
    const auto odom_blob = msgs::odometry(
        {{1, 2, "odom"}, "base_link", {1, 2, 0}, {0, 0, 0, 1}, {0.3, 0, 0}, {0, 0, 0.1}});
    msgs::LaserScan s{{1, 2, "base_scan"}, -3.14f, 3.14f, 0.0174f, 0, 0.1f, 0.12f, 30.0f, {}, {}};
    // The ranges swing between 1 and 3, inside the scan's own limits of 0.12 and 30.
    for (int i = 0; i < 360; ++i) s.ranges.push_back(2.0f + std::sin(i * 0.1f));
    s.intensities.assign(360, 100.0f);
    const auto scan_blob = msgs::laser_scan(s);
    // The row step of 96 is 32 pixels times 3 bytes, and the data holds 24 such rows, 2,304 bytes.
    // These numbers have to change together.
    msgs::Image img{
        {1, 2, "camera"}, 24, 32, "rgb8", 0, 96, std::vector<std::uint8_t>(32 * 24 * 3, 7)};
    const auto camera_blob = msgs::image(img);
    const auto pose_blob =
        msgs::pose_with_covariance_stamped({{1, 2, "map"}, {1, 2, 0}, {0, 0, 0, 1}});
    // 60 % IMU, 20 % odometry, 10 % lidar, 5 % camera, 5 % pose, interleaved as recorded.
    const std::pair<std::int64_t, const std::vector<std::uint8_t>*> cycle[20] = {
        {imu, &imu_blob},   {imu, &imu_blob},       {odom, &odom_blob}, {imu, &imu_blob},
        {scan, &scan_blob}, {imu, &imu_blob},       {imu, &imu_blob},   {odom, &odom_blob},
        {imu, &imu_blob},   {camera, &camera_blob}, {imu, &imu_blob},   {imu, &imu_blob},
        {odom, &odom_blob}, {imu, &imu_blob},       {scan, &scan_blob}, {imu, &imu_blob},
        {imu, &imu_blob},   {odom, &odom_blob},     {imu, &imu_blob},   {pose, &pose_blob}};
    const std::int64_t start = 1'765'800'000'000'000'000;
    // The steps are 2 ms in nanoseconds, so one cycle of 20 messages spans 40 ms and the million
    // messages about 2,000 s. The 12 IMU entries per cycle come to 300 Hz.
    for (std::size_t i = 0; i < k_messages; ++i) {
      const auto& [topic, blob] = cycle[i % 20];
      writer.add_message(topic, start + static_cast<std::int64_t>(i) * 2'000'000, *blob);
      g_payload_bytes += blob->size();
    }
    writer.finish();
  });
}

void analyze(benchmark::State& state, bool decode) {
  // Fetched before the timed loop, so generating the bag is not measured.
  const std::string& bag = bench_bag();
  for (auto _ : state) {
    auto mission = vantrel::cli::load_mission(bag, decode);
    if (!mission) {
      state.SkipWithError(mission.error().text.c_str());
      return;
    }
    // The report is rendered into memory, which puts formatting in the measured time but keeps
    // terminal output out of it.
    std::ostringstream out;
    vantrel::report::print_statistics(mission.value(), out);
    benchmark::DoNotOptimize(out.str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_payload_bytes));
  state.counters["messages"] = static_cast<double>(k_messages);
}

void BM_AnalyzePlain(benchmark::State& state) { analyze(state, false); }
void BM_AnalyzeDecode(benchmark::State& state) { analyze(state, true); }
// The fixed iteration count and the real-time setting become part of the reported name. Changing
// either here means changing the strings main looks up.
BENCHMARK(BM_AnalyzePlain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AnalyzeDecode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  vantrel::bench::RatioReporter reporter;
  if (!vantrel::bench::run_benchmarks(argc, argv, reporter)) return 1;
  const auto* plain = reporter.find("BM_AnalyzePlain/iterations:3/real_time");
  const auto* decode = reporter.find("BM_AnalyzeDecode/iterations:3/real_time");
  // A command-line filter can leave out one of the two runs, and then no comparison is printed.
  if (plain != nullptr && decode != nullptr) {
    const double mb = static_cast<double>(g_payload_bytes) / 1e6;
    std::printf(
        "\nanalyze --decode / analyze: %.2fx wall (%.3f s vs %.3f s), %.2fx CPU "
        "(%.3f s vs %.3f s)\n",
        decode->real_seconds / plain->real_seconds, decode->real_seconds, plain->real_seconds,
        decode->cpu_seconds / plain->cpu_seconds, decode->cpu_seconds, plain->cpu_seconds);
    // The last figure charges decoding only with the extra time over the plain run. For example,
    // 800 MB read in 2 s plain and 4 s decoded gives 200 MB/s with decoding and 400 MB/s for
    // decoding alone.
    std::printf(
        "payload: %.1f MB in %zu messages; read with decoding at %.1f MB/s, "
        "decoding alone (the difference) at %.1f MB/s\n",
        mb, k_messages, mb / decode->real_seconds,
        mb / (decode->real_seconds - plain->real_seconds));
  }
  return 0;
}
