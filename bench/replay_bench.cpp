// Time to build one replay frame over missions of 100, 1 M and 10 M events, with the selected
// sensor frequent ("imu", nine events in ten), rare ("camera", one event, the last) or absent
// ("costmap"), and while playing every event at 4x. A frame must cost the same whatever the
// mission's size, so the run ends with the ratio of each big mission's frame time to the 100-event
// mission's with the same selection. "every topic" draws the timeline of a recording's message
// index (four topics, sensors and others, 100 to 10 M messages) with a dozen findings marked.
//
//   build/replay_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/ratio_reporter.hpp"
#include "tui/cell_buffer.hpp"
#include "tui/replay_screen.hpp"

namespace {

using vantrel::core::EventKind;
using vantrel::core::MissionEvent;
using vantrel::core::MissionRecord;
using vantrel::core::UtcTime;
using vantrel::tui::ReplayState;

constexpr std::int64_t k_start_ns = 1'765'800'000'000'000'000;
constexpr int k_frame_width = 120;
constexpr int k_frame_height = 40;
constexpr std::int64_t k_timeline_span_ns = 10'000LL * 1'000'000'000LL;

// Events 1 ms apart: imu, with a lidar scan every tenth, and one camera frame at the very end.
MissionRecord make_mission(std::int64_t count) {
  MissionRecord m = MissionRecord::create("bench");
  m.events.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i + 1 < count; ++i) {
    const EventKind kind = i % 10 == 9 ? EventKind::LidarScan : EventKind::ImuData;
    m.events.push_back(MissionEvent::with_defaults(kind, UtcTime{k_start_ns + i * 1'000'000}));
  }
  m.events.push_back(
      MissionEvent::with_defaults(EventKind::CameraFrame, UtcTime{k_start_ns + count * 1'000'000}));
  return m;
}

// The state of the running benchmark, built once per mission size and selection and kept while
// that benchmark runs (10 M events take 240 MB, so only one is kept at a time).
ReplayState& state_for(std::int64_t count, const std::string& sensor) {
  static std::pair<std::int64_t, std::string> key;
  static std::unique_ptr<ReplayState> state;
  if (!state || key != std::pair{count, sensor}) {
    state.reset();
    std::optional<std::vector<std::string>> filter;
    if (!sensor.empty()) filter = std::vector<std::string>{sensor};
    state = std::make_unique<ReplayState>(ReplayState::create(make_mission(count), filter));
    key = {count, sensor};
  }
  state->current_index = state->mission.events.size() / 2;
  state->is_playing = false;
  return *state;
}

// A message index of `count` messages over four topics, spread over the same 10,000 s whatever
// their number (so every size draws texts of the same widths: "+5000.000 s"), and twelve findings.
ReplayState& timeline_state_for(std::int64_t count) {
  static std::int64_t key = -1;
  static std::unique_ptr<ReplayState> state;
  if (!state || key != count) {
    state.reset();
    vantrel::core::MessageIndex index;
    index.topics = {
        {.name = "/robot1/scan", .type = "sensor_msgs/msg/LaserScan", .kind = EventKind::LidarScan,
         .robot = "robot1"},
        {.name = "/robot1/cmd_vel", .type = "geometry_msgs/msg/Twist", .robot = "robot1"},
        {.name = "/robot1/joint_states", .type = "sensor_msgs/msg/JointState", .robot = "robot1"},
        {.name = "/rosout", .type = "rcl_interfaces/msg/Log", .robot = "robot_1"}};
    index.messages.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
      index.messages.push_back({k_start_ns + i * (k_timeline_span_ns / count),
                                static_cast<std::uint32_t>(i),
                                static_cast<std::uint16_t>(i % 4), 0});
    }
    MissionRecord m = MissionRecord::create("bench");
    m.first_message_time = UtcTime{k_start_ns};
    state = std::make_unique<ReplayState>(ReplayState::create(std::move(m), std::move(index)));
    std::vector<vantrel::tui::FindingMark> marks;
    for (int k = 0; k < 12; ++k) {
      marks.push_back({.time_ns = k_start_ns + k_timeline_span_ns / 12 * k,
                       .title = "Finding",
                       .severity = "HIGH",
                       .description = "A finding on the timeline",
                       .topic = static_cast<std::uint16_t>(k % 4)});
    }
    state->place_findings(std::move(marks));
    key = count;
  }
  state->current_index = state->row_count() / 2;
  return *state;
}

void BM_ReplayEveryTopicFrame(benchmark::State& bench) {
  const ReplayState& state = timeline_state_for(bench.range(0));
  for (auto _ : bench) {
    vantrel::tui::CellBuffer frame(k_frame_width, k_frame_height);
    state.draw_ui(frame);
    benchmark::DoNotOptimize(frame.at(1, 4).ch);
  }
}

void BM_ReplayFrame(benchmark::State& bench, const std::string& sensor) {
  const ReplayState& state = state_for(bench.range(0), sensor);
  for (auto _ : bench) {
    vantrel::tui::CellBuffer frame(k_frame_width, k_frame_height);
    state.draw_ui(frame);
    benchmark::DoNotOptimize(frame.at(1, 4).ch);
  }
}

// A frame while playing at 4x: the playback moves on by one 100 ms tick, then the frame is drawn.
// Back to the middle whenever the end is reached, so every tick moves.
void BM_ReplayPlayingFrame(benchmark::State& bench) {
  ReplayState& state = state_for(bench.range(0), "");
  const std::size_t middle = state.current_index;
  state.playback_speed = 4.0f;
  for (auto _ : bench) {
    if (!state.is_playing) {
      state.current_index = middle;
      state.play_clock_ns = state.mission.events[middle].timestamp().unix_ns;
      state.is_playing = true;
    }
    vantrel::tui::advance_playback(state, 100'000'000);
    vantrel::tui::CellBuffer frame(k_frame_width, k_frame_height);
    state.draw_ui(frame);
    benchmark::DoNotOptimize(frame.at(1, 4).ch);
  }
}

BENCHMARK_CAPTURE(BM_ReplayFrame, frequent, std::string("imu"))
    ->Arg(100)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReplayFrame, rare, std::string("camera"))
    ->Arg(100)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReplayFrame, absent, std::string("costmap"))
    ->Arg(100)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplayEveryTopicFrame)
    ->Arg(100)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplayPlayingFrame)
    ->Arg(100)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // CPU time, because wall time on a shared machine mostly measures the neighbours.
  vantrel::bench::RatioReporter reporter;
  if (!vantrel::bench::run_benchmarks(argc, argv, reporter)) return 1;

  std::printf("\nFrame CPU time against the 100-event mission (1.00 = no growth):\n");
  for (const char* selection : {"frequent", "rare", "absent", "playing", "every topic"}) {
    const std::string name = selection;
    const std::string base = name == "playing"       ? std::string("BM_ReplayPlayingFrame/")
                             : name == "every topic" ? std::string("BM_ReplayEveryTopicFrame/")
                                                     : "BM_ReplayFrame/" + name + "/";
    const auto* small = reporter.find(base + "100");
    if (small == nullptr) continue;
    for (const char* size : {"1000000", "10000000"}) {
      const auto* big = reporter.find(base + size);
      if (big == nullptr) continue;
      std::printf("  %-11s %8s events: %6.2f  (%.1f us per frame)\n", selection, size,
                  big->cpu_seconds / small->cpu_seconds, big->cpu_seconds * 1e6);
    }
  }
  return 0;
}
