// Physical and environmental detectors on 10 k and 1 M samples. After the usual table it prints,
// per detector, the time at 1 M over the time at 10 k: about 100 for linear work, a little more
// for n log n, and about 10 000 for work that grows with the square of the input.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "analyzers/environmental/lighting_variability.hpp"
#include "analyzers/environmental/thermal_drift.hpp"
#include "analyzers/physical/mechanical_degradation.hpp"
#include "analyzers/physical/structural_dynamics.hpp"
#include "analyzers/physical/thermal_effects.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace vantrel::analyzers;

constexpr std::int64_t k_small = 10'000;
constexpr std::int64_t k_large = 1'000'000;

std::string name_of(const char* prefix, std::size_t i, std::size_t groups) {
  return prefix + std::to_string(i % groups);
}

// Commands to 16 joints, each answered by a state of its joint a little later, so every command
// is matched; plus wheel readings both ways.
MissionAnalysisData mechanical_input(std::size_t n) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> delay(0.01f, 0.5f), speed(-2.0f, 2.0f);
  MissionAnalysisData data;
  for (std::size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) * 0.001f;
    const NameId joint = data.names.id(name_of("joint", i, 16));
    data.control_messages.push_back({joint, t, 1.0f});
    data.joint_states.push_back({joint, t + delay(rng), 0, 0, 0});
    data.wheel_readings.push_back({data.names.id(name_of("wheel", i, 4)), t, speed(rng)});
  }
  data.motion_samples = {{0.0f}};
  return data;
}

MissionAnalysisData thermal_effects_input(std::size_t n) {
  MissionAnalysisData data;
  for (std::size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i);
    data.motor_readings.push_back({data.names.id("drive"), t, i < n / 2 ? 10.0f : 20.0f});
    data.thermal_readings.push_back(
        {data.names.id("motor"), t, 40.0f + 20.0f * t / static_cast<float>(n)});
  }
  data.joint_states = {{data.names.id("elbow"), 0.0f, 0, 0, 0}};
  return data;
}

MissionAnalysisData structural_input(std::size_t n) {
  MissionAnalysisData data;
  for (std::size_t i = 0; i < n; ++i) {
    // A stop every 50 records, then a swing; the crossings all come at the very end, so the scan
    // covers the whole series.
    const bool stopping = i + 200 > n && i % 50 == 0;
    data.joint_states.push_back({data.names.id("wrist"), static_cast<float>(i) * 0.01f,
                                 i % 2 ? 0.05f : -0.05f, stopping ? 0.5f : 0.0f, 0});
  }
  return data;
}

MissionAnalysisData lighting_input(std::size_t n) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> entropy(2.0f, 8.0f);
  MissionAnalysisData data;
  for (std::size_t i = 0; i < n; ++i) {
    data.camera_frames.push_back({data.names.id(name_of("camera", i, 8)), std::nullopt,
                                  entropy(rng), i, static_cast<float>(i) * 0.03f});
  }
  return data;
}

// Eight sensors whose readings arrive out of time order, so every group needs a real sort.
MissionAnalysisData thermal_drift_input(std::size_t n) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> time(0.0f, 3600.0f);
  MissionAnalysisData data;
  for (std::size_t i = 0; i < n; ++i) {
    const float t = time(rng);
    data.thermal_readings.push_back(
        {data.names.id(name_of("sensor", i, 8)), t, 20.0f + t / 360.0f});
  }
  return data;
}

void BM_MechanicalDegradation(benchmark::State& state) {
  const auto data = mechanical_input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(MechanicalDegradationDetector{}.detect(data));
}

void BM_ThermalEffects(benchmark::State& state) {
  const auto data = thermal_effects_input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ThermalEffectsDetector{}.detect(data));
}

void BM_StructuralDynamics(benchmark::State& state) {
  const auto data = structural_input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(StructuralDynamicsDetector{}.detect(data));
}

void BM_LightingVariability(benchmark::State& state) {
  const auto data = lighting_input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(LightingVariabilityDetector{}.detect(data));
}

void BM_ThermalDrift(benchmark::State& state) {
  const auto data = thermal_drift_input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ThermalDriftDetector{}.detect(data));
}

BENCHMARK(BM_MechanicalDegradation)->Arg(k_small)->Arg(k_large)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThermalEffects)->Arg(k_small)->Arg(k_large)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StructuralDynamics)->Arg(k_small)->Arg(k_large)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LightingVariability)->Arg(k_small)->Arg(k_large)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThermalDrift)->Arg(k_small)->Arg(k_large)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  vantrel::bench::RatioReporter reporter;
  if (!vantrel::bench::run_benchmarks(argc, argv, reporter)) return 1;
  const std::string small = "/" + std::to_string(k_small), large = "/" + std::to_string(k_large);
  std::printf("\nTime at 1 M samples / time at 10 k samples (linear = 100):\n");
  std::printf("  %-26s %8s %8s\n", "", "real", "cpu");
  for (const char* name : {"BM_MechanicalDegradation", "BM_ThermalEffects", "BM_StructuralDynamics",
                           "BM_LightingVariability", "BM_ThermalDrift"}) {
    const auto* s = reporter.find(name + small);
    const auto* l = reporter.find(name + large);
    if (s == nullptr || l == nullptr || s->real_seconds <= 0 || s->cpu_seconds <= 0) continue;
    std::printf("  %-26s %8.1f %8.1f\n", name, l->real_seconds / s->real_seconds,
                l->cpu_seconds / s->cpu_seconds);
  }
  return 0;
}
