// Loading one recording of 1 M messages stored as .db3 and as .mcap (zstd chunks): the time of
// each through load_mission, and their ratio.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "bag/bag_reader.hpp"
#include "bag_writer.hpp"
#include "core/logging.hpp"
#include "mcap_writer.hpp"
#include "support/ratio_reporter.hpp"
#include "support/scratch.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int k_messages = 1'000'000;
constexpr std::size_t k_payload_bytes = 64;
constexpr std::int64_t k_start_ns = 1'700'000'000'000'000'000;

struct Topic {
  const char* name;
  const char* type;
  int every;  // one message of this topic in every `every` messages
};
constexpr Topic k_topics[] = {
    {"/imu", "sensor_msgs/msg/Imu", 2},    {"/scan", "sensor_msgs/msg/LaserScan", 4},
    {"/odom", "nav_msgs/msg/Odometry", 8}, {"/camera/image_raw", "sensor_msgs/msg/Image", 16},
    {"/tf", "tf2_msgs/msg/TFMessage", 1},
};

// The topic of message i: the first whose period divides it, /tf otherwise.
std::size_t topic_of(int i) {
  for (std::size_t t = 0; t < std::size(k_topics); ++t) {
    if (i % k_topics[t].every == 0) return t;
  }
  return std::size(k_topics) - 1;
}

vantrel::bench::ScratchPath g_dir(fmt::format("vantrel-mcap-bench-{}", ::getpid()));

// Both recordings of the same messages, written on first use.
fs::path data_dir() {
  return g_dir.made_by([](const fs::path& d) {
    fs::create_directories(d);
    std::vector<std::int64_t> db3_ids;
    std::vector<std::uint16_t> mcap_ids;
    vantrel::tools::BagWriter db3((d / "recording.db3").string());
    vantrel::tools::McapWriter mcap((d / "recording.mcap").string(), {.compression = "zstd"});
    for (const auto& t : k_topics) {
      db3_ids.push_back(db3.add_topic(t.name, t.type));
      mcap_ids.push_back(mcap.add_channel(t.name, t.type));
    }
    for (int i = 0; i < k_messages; ++i) {
      const std::size_t t = topic_of(i);
      const std::int64_t time = k_start_ns + std::int64_t{i} * 1'000'000;  // 1 kHz
      db3.add_message(db3_ids[t], time, k_payload_bytes);
      mcap.add_message(mcap_ids[t], time, k_payload_bytes);
    }
    db3.finish();
    mcap.finish();
  });
}

void load(benchmark::State& state, const char* file) {
  const std::string path = (data_dir() / file).string();
  for (auto _ : state) {
    auto mission = vantrel::bag::load_mission(path);
    if (!mission) {
      state.SkipWithError("load failed");
      return;
    }
    benchmark::DoNotOptimize(mission.value().events.size());
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(path));
  state.SetItemsProcessed(state.iterations() * k_messages);
}

void BM_LoadDb3(benchmark::State& state) { load(state, "recording.db3"); }
void BM_LoadMcapZstd(benchmark::State& state) { load(state, "recording.mcap"); }
BENCHMARK(BM_LoadDb3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadMcapZstd)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  std::ofstream quiet("/dev/null");  // the loader's log lines are not what is measured
  vantrel::core::logging::install_for_test(quiet);
  vantrel::bench::RatioReporter reporter;
  if (!vantrel::bench::run_benchmarks(argc, argv, reporter)) return 1;
  const auto* db3 = reporter.find("BM_LoadDb3/iterations:3");
  const auto* mcap = reporter.find("BM_LoadMcapZstd/iterations:3");
  if (db3 != nullptr && mcap != nullptr && db3->real_seconds > 0) {
    std::cout << fmt::format("mcap (zstd chunks) / db3 load time: {:.2f}\n",
                             mcap->real_seconds / db3->real_seconds);
  }
  return 0;
}
