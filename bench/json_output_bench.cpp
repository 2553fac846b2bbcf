// The mission summary over a large mission, against a bare pass over the same events (baseline):
// the summary should cost about one counting pass, whatever the mission size.
#include <benchmark/benchmark.h>

#include <array>
#include <sstream>

#include "core/event.hpp"
#include "report/mission_json.hpp"

namespace {

using namespace vantrel;

// Built on the first call and shared by all three benchmarks. Each asks for it before its loop, so
// building it is never timed.
const core::MissionRecord& big_mission() {
  static const core::MissionRecord mission = [] {
    auto m = core::MissionRecord::create("bench");
    const core::EventKind kinds[] = {core::EventKind::LidarScan, core::EventKind::CameraFrame,
                                     core::EventKind::ImuData, core::EventKind::OdometryUpdate,
                                     core::EventKind::RobotPose};
    m.events.reserve(1'000'000);
    for (std::int64_t i = 0; i < 1'000'000; ++i) {
      // The double remainder makes the mix uneven: i % 7 runs from 0 to 6, and 5 and 6 wrap to 0
      // and 1. Lidar and camera thus get two events in seven, the other kinds one. Events are 1 ms
      // apart.
      m.events.push_back(
          core::MissionEvent::with_defaults(kinds[i % 7 % 5], core::UtcTime{i * 1'000'000}));
    }
    return m;
  }();
  return mission;
}

void BM_BaselineCountKinds(benchmark::State& state) {
  const auto& m = big_mission();
  for (auto _ : state) {
    // Zeroed anew for each pass. The kind is used directly as the index, so its value must stay
    // below k_event_kind_count.
    std::array<std::uint64_t, core::k_event_kind_count> counts{};
    for (const auto& e : m.events) ++counts[static_cast<std::size_t>(e.kind())];
    benchmark::DoNotOptimize(counts);
  }
}

void BM_MissionSummary(benchmark::State& state) {
  const auto& m = big_mission();
  for (auto _ : state) {
    // A new stream for each pass, so the output does not pile up from one iteration to the next.
    std::ostringstream out;
    auto status = report::print_mission_json(m, out);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(out);
  }
}

void BM_SensorListJson(benchmark::State& state) {
  const auto& m = big_mission();
  for (auto _ : state) {
    std::ostringstream out;
    auto status = report::print_sensor_list_json(m, out);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_BaselineCountKinds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MissionSummary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SensorListJson)->Unit(benchmark::kMillisecond);

}  // namespace

// No ratio is worked out here: compare the summary's row with the baseline's.
BENCHMARK_MAIN();
