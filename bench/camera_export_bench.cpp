// The camera manifest writer against the plain way of writing the same JSON (one tree of all
// frames, dumped at once), over the same frames in the same run.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/time.hpp"
#include "report/camera_page.hpp"

namespace {

using vantrel::report::FrameManifest;
using vantrel::report::FrameMetadata;

FrameManifest manifest_of(std::size_t frames) {
  FrameManifest m;
  m.mission_id = "5f0c6a52-3b7e-4c1d-9a2e-8f41d2c7b9e0";
  m.mission_name = "run_42 (1700000000)";
  m.total_frames = frames;
  for (std::size_t i = 0; i < frames; ++i) {
    m.frames.push_back(
        FrameMetadata{i,
                      vantrel::core::format_rfc3339(vantrel::core::UtcTime{
                          1'700'000'000'000'000'000 + static_cast<std::int64_t>(i) * 33'333'333}),
                      640, 480, "rgb8", i * 7});
  }
  return m;
}

void BM_WholeTreeBaseline(benchmark::State& state) {
  const auto m = manifest_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    nlohmann::ordered_json frames = nlohmann::ordered_json::array();
    for (const auto& f : m.frames) {
      frames.push_back({{"index", f.index},
                        {"timestamp", f.timestamp},
                        {"width", f.width},
                        {"height", f.height},
                        {"encoding", f.encoding},
                        {"event_index", f.event_index}});
    }
    const nlohmann::ordered_json doc = {{"mission_id", m.mission_id},
                                        {"mission_name", m.mission_name},
                                        {"total_frames", m.total_frames},
                                        {"fps", 30.0},
                                        {"frames", std::move(frames)}};
    benchmark::DoNotOptimize(doc.dump());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ManifestJson(benchmark::State& state) {
  const auto m = manifest_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vantrel::report::manifest_json(m));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_WholeTreeBaseline)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManifestJson)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
