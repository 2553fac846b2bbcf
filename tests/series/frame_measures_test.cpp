#include "series/frame_measures.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "demo_fleet.hpp"
#include "report/gap_report.hpp"
#include "series/series_builder.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::series {
namespace {

// The gap report (JSON) of the bag at `path` with frames measured by `workers` threads.
std::string gap_report(const std::string& path, unsigned workers,
                       std::vector<analyzers::MissionAnalysisData>& robots) {
  auto built = build_series_from_bag(path, "m", SeriesOptions{.threads = workers});
  EXPECT_TRUE(built) << (built ? "" : built.error().text);
  if (!built) return {};
  robots = std::move(built.value());
  report::GapReportInput input;
  input.findings = analyze_robots(robots);
  input.robots = &robots;
  input.recording.bag = path;
  input.recording.mission_id = "m";
  return report::render_gap_report(input, "json", /*detail=*/true);
}

// Frames measured on several threads land in recording order, and the series built on a thread of
// their own see the messages in the same order (also across the files of a folder): the series and
// the report are the same as when everything happens on the reading thread.
TEST(FrameMeasures, ReportIsTheSameWithOneAndManyWorkers) {
  testing::TempDir dir;
  const std::string single = dir.file("demo.db3");
  ASSERT_GT(tools::demo_fleet::write(single, 20.0, 7), 0u);
  const std::string folder = dir.file("split");
  std::filesystem::create_directory(folder);
  ASSERT_GT(tools::demo_fleet::write(folder + "/a.db3", 8.0, 8), 0u);
  ASSERT_GT(tools::demo_fleet::write(folder + "/b.db3", 8.0, 9), 0u);
  for (const std::string& path : {single, folder}) {
    SCOPED_TRACE(path);
    std::vector<analyzers::MissionAnalysisData> alone, shared;
    const std::string one = gap_report(path, 1, alone);
    ASSERT_FALSE(one.empty());
    for (unsigned workers : {2u, 5u}) {
      SCOPED_TRACE(workers);
      EXPECT_EQ(gap_report(path, workers, shared), one);
      ASSERT_EQ(shared.size(), alone.size());
      std::size_t measured = 0;
      for (std::size_t r = 0; r < alone.size(); ++r) {
        const auto& a = alone[r].camera_frames;
        const auto& b = shared[r].camera_frames;
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
          const std::string& camera = alone[r].names[a[i].camera_id];
          EXPECT_EQ(camera, shared[r].names[b[i].camera_id]) << i;
          EXPECT_EQ(a[i].sharpness, b[i].sharpness) << camera << " frame " << i;
          EXPECT_EQ(a[i].entropy, b[i].entropy) << camera << " frame " << i;
          if (b[i].sharpness) ++measured;
        }
      }
      EXPECT_GT(measured, 100u);  // the demo's cameras: 5 Hz, compressed and raw
    }
  }
}

// A frame that cannot be read stays unmeasured in its own slot, whatever arrives around it.
TEST(FrameMeasures, UnreadableFrameKeepsItsSlot) {
  for (unsigned workers : {1u, 3u}) {
    SCOPED_TRACE(workers);
    FrameMeasures measures(workers);
    const std::vector<std::uint8_t> not_a_jpeg = {0xff, 0xd8, 0xff, 0x00};
    for (int i = 0; i < 20; ++i) {
      bag::decode::MessageValue empty;  // no schema: no data field
      EXPECT_EQ(measures.add(std::move(empty), not_a_jpeg, /*compressed=*/true),
                static_cast<std::uint32_t>(i));
    }
    const auto results = measures.finish();
    ASSERT_EQ(results.size(), 20u);
    for (const auto& r : results) EXPECT_FALSE(r.has_value());
  }
}

}  // namespace
}  // namespace vantrel::series
