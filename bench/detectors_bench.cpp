// Runs each gap detector over generated series of 10 k and 1 M samples and prints, per
// detector, how much longer the large input takes: about 100 means linear, about 120 n log n,
// and 10 000 would mean quadratic. Adding a detector is one entry in `k_detectors`.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "analyzers/coordination/control_loop_stall.hpp"
#include "analyzers/mission_data.hpp"
#include "analyzers/sensor/detection_robustness.hpp"
#include "analyzers/sensor/optical_contamination.hpp"
#include "analyzers/system/clock_drift.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using vantrel::analyzers::MissionAnalysisData;

// ---- Generated inputs: ordinary noise plus a real effect, so every check runs to the end. ----

// Ten sensors at 10 Hz, interleaved, with jitter and losses; one of them lengthens by 1 %.
void fill_message_timestamps(MissionAnalysisData& data, std::size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::size_t per_sensor = n / 10;
  for (std::size_t k = 0; k < per_sensor; ++k) {
    for (int s = 0; s < 10; ++s) {
      const double stretch = s == 3 ? 1.0 + 0.01 * static_cast<double>(k) / per_sensor : 1.0;
      const double t = 0.1 * static_cast<double>(k) * stretch + 0.01 * s + (unit(rng) - 0.5) * 0.01;
      if (unit(rng) < 0.01) continue;
      data.message_timestamps.push_back(
          {data.names.id("sensor_" + std::to_string(s)), static_cast<float>(t)});
    }
  }
}

// Four detections per frame, confidence falling over the mission, some of them low; every
// frame has a sharpness that follows the confidence loosely.
void fill_detections(MissionAnalysisData& data, std::size_t n) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const std::size_t frames = n / 4;
  for (std::size_t f = 0; f < frames; ++f) {
    const float progress = static_cast<float>(f) / static_cast<float>(frames);
    vantrel::analyzers::CameraFrameSample frame;
    frame.camera_id = data.names.id("front");
    frame.frame_index = f;
    frame.timestamp = static_cast<float>(f) * 0.05f;
    frame.sharpness = 1.0f - 0.5f * progress + 0.1f * unit(rng);
    data.camera_frames.push_back(frame);
    for (int d = 0; d < 4; ++d) {
      data.detections.push_back({f, frame.timestamp, 0.9f - 0.5f * progress * unit(rng) * 2,
                                 640 * unit(rng), 480 * unit(rng)});
    }
  }
}

// Commands every 10 ms with jitter and a 0.5 s stall every 1 000 commands.
void fill_control_messages(MissionAnalysisData& data, std::size_t n) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double t = 0;
  for (std::size_t i = 0; i < n; ++i) {
    data.control_messages.push_back({data.names.id("joint"), static_cast<float>(t), 0.0f});
    t += (i % 1000 == 999) ? 0.5 : 0.01 * (0.8 + 0.4 * unit(rng));
  }
  data.duration_seconds = static_cast<float>(t);
}

// Camera frames losing sharpness and detections in same-frame groups of three.
void fill_frames_and_grouped_detections(MissionAnalysisData& data, std::size_t n) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const float progress = static_cast<float>(i) / static_cast<float>(n);
    vantrel::analyzers::CameraFrameSample frame;
    frame.camera_id = data.names.id("front");
    frame.frame_index = i;
    frame.timestamp = static_cast<float>(i) * 0.05f;
    frame.sharpness = 1.0f - 0.4f * progress + 0.05f * unit(rng);
    data.camera_frames.push_back(frame);
    data.detections.push_back(
        {i, static_cast<float>(i / 3) * 0.05f + 0.001f * (i % 3), 0.9f - 0.3f * progress, 0, 0});
  }
}

// ---- The table ----

struct DetectorEntry {
  const char* name;
  void (*fill)(MissionAnalysisData&, std::size_t n);
  std::size_t (*run)(const MissionAnalysisData&);  // returns the number of findings
};

const DetectorEntry k_detectors[] = {
    {"clock_drift", fill_message_timestamps,
     [](const MissionAnalysisData& d) {
       return vantrel::analyzers::ClockDriftDetector{}.detect(d).size();
     }},
    {"detection_robustness", fill_detections,
     [](const MissionAnalysisData& d) {
       return vantrel::analyzers::DetectionRobustnessDetector{}.detect(d).size();
     }},
    {"control_loop_stall", fill_control_messages,
     [](const MissionAnalysisData& d) {
       return vantrel::analyzers::ControlLoopStallDetector{}.detect(d).size();
     }},
    {"optical_contamination", fill_frames_and_grouped_detections,
     [](const MissionAnalysisData& d) {
       return vantrel::analyzers::OpticalContaminationDetector{}.detect(d).size();
     }},
};

constexpr std::size_t k_small = 10'000;
constexpr std::size_t k_large = 1'000'000;

// Inputs are built once per detector and size, outside the timed loop.
const MissionAnalysisData& input_for(const DetectorEntry& entry, std::size_t n) {
  static std::map<std::pair<const DetectorEntry*, std::size_t>, MissionAnalysisData> cache;
  auto [it, inserted] = cache.try_emplace({&entry, n});
  if (inserted) entry.fill(it->second, n);
  return it->second;
}

std::string bench_name(const DetectorEntry& entry, std::size_t n) {
  return std::string(entry.name) + "/" + std::to_string(n);
}

// After the table: how much longer each detector took on the large input than on the small.
void print_ratios(const vantrel::bench::RatioReporter& reporter) {
  std::printf("\n%-24s %14s\n", "detector", "1M / 10k time");
  for (const auto& entry : k_detectors) {
    const auto* small = reporter.find(bench_name(entry, k_small));
    const auto* large = reporter.find(bench_name(entry, k_large));
    if (small == nullptr || large == nullptr || small->real_seconds <= 0) continue;
    std::printf("%-24s %14.1f\n", entry.name, large->real_seconds / small->real_seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& entry : k_detectors) {
    for (std::size_t n : {k_small, k_large}) {
      benchmark::RegisterBenchmark(bench_name(entry, n).c_str(), [&entry,
                                                                  n](benchmark::State& state) {
        const MissionAnalysisData& data = input_for(entry, n);
        std::size_t findings = 0;
        for (auto _ : state) {
          findings = entry.run(data);
          benchmark::DoNotOptimize(findings);
        }
        state.counters["findings"] = static_cast<double>(findings);
      })->Unit(benchmark::kMillisecond);
    }
  }
  vantrel::bench::RatioReporter reporter;
  if (!vantrel::bench::run_benchmarks(argc, argv, reporter)) return 1;
  print_ratios(reporter);
  return 0;
}
