#include "report/camera_page.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/logging.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::report {
namespace {

using core::EventKind;
using core::MissionEvent;
using testing::on_path;
using testing::run_program;
using testing::TempDir;

constexpr std::int64_t k_t0 = 1'700'000'000'000'000'000;  // 2023-11-14T22:13:20Z

MissionEvent default_event(EventKind kind, std::int64_t offset_ns) {
  return MissionEvent::with_defaults(kind, core::UtcTime{k_t0 + offset_ns});
}

MissionEvent camera_event(std::int64_t offset_ns, std::string encoding, std::uint32_t width,
                          std::uint32_t height) {
  core::CameraFrame frame;
  frame.encoding = std::move(encoding);
  frame.width = width;
  frame.height = height;
  return MissionEvent(core::UtcTime{k_t0 + offset_ns},
                      std::make_shared<const core::EventPayload>(std::move(frame)));
}

core::MissionRecord mission_named(std::string name) {
  core::MissionRecord m;
  m.id = "5f0c6a52-3b7e-4c1d-9a2e-8f41d2c7b9e0";
  m.name = std::move(name);
  m.created_at = core::UtcTime{k_t0};
  return m;
}

// Camera frames between other events, with and without a fraction of a second.
core::MissionRecord interleaved_mission(std::string name = "run_42 (1700000000)") {
  auto m = mission_named(std::move(name));
  m.events.push_back(default_event(EventKind::LidarScan, 0));
  m.events.push_back(default_event(EventKind::CameraFrame, 0));
  m.events.push_back(default_event(EventKind::ImuData, 50'000'000));
  m.events.push_back(default_event(EventKind::LidarScan, 90'000'000));
  m.events.push_back(camera_event(100'000'000, "bgr8", 1920, 1080));
  m.events.push_back(camera_event(100'000'001, "mono16", 4, 2));
  return m;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CameraExport, ManifestCountsCameraFramesAndEveryEvent) {
  auto manifest = build_frame_manifest(interleaved_mission("café <b>\"x\"</b>"), std::nullopt);
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest_json(manifest.value()),
            R"({"mission_id":"5f0c6a52-3b7e-4c1d-9a2e-8f41d2c7b9e0",)"
            R"("mission_name":"café \u003cb>\"x\"\u003c/b>","total_frames":3,"fps":30.0,"frames":[)"
            R"({"index":0,"timestamp":"2023-11-14T22:13:20+00:00","width":640,"height":480,)"
            R"("encoding":"rgb8","event_index":1},)"
            R"({"index":1,"timestamp":"2023-11-14T22:13:20.100+00:00","width":1920,"height":1080,)"
            R"("encoding":"bgr8","event_index":4},)"
            R"({"index":2,"timestamp":"2023-11-14T22:13:20.100000001+00:00","width":4,"height":2,)"
            R"("encoding":"mono16","event_index":5}]})");
}

TEST(CameraExport, FpsIsWrittenInShortestFormWithPointZeroOnWholeNumbers) {
  struct Case {
    std::optional<float> frame_rate;
    const char* want;
  };
  const Case cases[] = {
      {std::nullopt, R"("fps":30.0,)"}, {15.0f, R"("fps":15.0,)"},  {29.97f, R"("fps":29.97,)"},
      {0.1f, R"("fps":0.1,)"},          {1e-3f, R"("fps":0.001,)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto manifest = build_frame_manifest(interleaved_mission(), c.frame_rate);
    ASSERT_TRUE(manifest);
    EXPECT_NE(manifest_json(manifest.value()).find(c.want), std::string::npos)
        << manifest_json(manifest.value());
  }
}

TEST(CameraExport, NoCameraFrameFailsAndCreatesNoFile) {
  TempDir dir;
  const std::string out = dir.file("page.html");
  auto m = mission_named("lidar only");
  m.events.push_back(default_event(EventKind::LidarScan, 0));
  m.events.push_back(default_event(EventKind::ImuData, 1));
  for (const auto& mission : {m, mission_named("empty")}) {
    auto written = export_camera_to_html(mission, out);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "No camera frames found in mission");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(CameraExport, MissionNameIsEscapedWhereverItStands) {
  // Braces too: a name must never be read back as a template slot.
  const std::string name = "</script><b>&'\"{{manifest}}";
  auto manifest = build_frame_manifest(interleaved_mission(name), std::nullopt);
  ASSERT_TRUE(manifest);
  const std::string page = camera_timeline_page(manifest.value());
  const std::string escaped = "&lt;/script&gt;&lt;b&gt;&amp;&#x27;&quot;{{manifest}}";
  EXPECT_NE(page.find("<title>Vantrel Camera Timeline - " + escaped + "</title>"),
            std::string::npos);
  EXPECT_NE(page.find("<strong>Mission:</strong> " + escaped + " |"), std::string::npos);
  EXPECT_NE(page.find("const manifest = " + manifest_json(manifest.value()) + ";"),
            std::string::npos);
  EXPECT_NE(manifest_json(manifest.value()).find(R"("\u003c/script>\u003cb>&'\"{{manifest}}")"),
            std::string::npos);
  // The only script end tag is the page's own.
  EXPECT_EQ(page.find("</script>"), page.rfind("</script>"));
  EXPECT_EQ(page.find("<b>"), std::string::npos);
}

TEST(CameraExport, PageCarriesTheFrameCountAndLastIndex) {
  struct Case {
    std::size_t frames;
    std::string last;
  };
  for (const Case& c : {Case{1, "0"}, Case{3, "2"}}) {
    auto m = mission_named("m");
    for (std::size_t i = 0; i < c.frames; ++i) {
      m.events.push_back(default_event(EventKind::CameraFrame, static_cast<std::int64_t>(i)));
    }
    const std::string page = camera_timeline_page(build_frame_manifest(m, std::nullopt).value());
    const std::string n = std::to_string(c.frames);
    SCOPED_TRACE(n);
    EXPECT_NE(page.find(R"(<div class="stat-value" id="totalFrames">)" + n + "</div>"),
              std::string::npos);
    EXPECT_NE(page.find(R"(<span id="currentFrame">1</span> / )" + n + "</div>"),
              std::string::npos);
    EXPECT_NE(page.find(R"(min="0" max=")" + c.last + R"(" value="0">)"), std::string::npos);
    EXPECT_NE(page.find(R"(<span id="frameCounter">1 / )" + n + "</span>"), std::string::npos);
    EXPECT_NE(page.find("<strong>Default FPS:</strong> 30\n"), std::string::npos);
    EXPECT_EQ(page.find("{{"), std::string::npos);
  }
}

TEST(CameraExport, ReplacesAnExistingFileWholeOrCreatesOneWithUmaskedMode0666) {
  TempDir dir;
  const std::string out = dir.file("page.html");
  std::ofstream(out) << std::string(200'000, 'x');
  std::filesystem::permissions(
      out, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto m = interleaved_mission();
  ASSERT_TRUE(export_camera_to_html(m, out));
  EXPECT_EQ(slurp(out), camera_timeline_page(build_frame_manifest(m, std::nullopt).value()));
  struct stat replaced {};
  ASSERT_EQ(::stat(out.c_str(), &replaced), 0);
  EXPECT_EQ(replaced.st_mode & 07777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);

  const std::string fresh = dir.file("fresh.html");
  const mode_t old_mask = ::umask(0022);
  const bool written = static_cast<bool>(export_camera_to_html(m, fresh));
  ::umask(old_mask);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(CameraExport, OpenErrorsCarryTheSystemMessage) {
  TempDir dir;
  struct Case {
    std::string path, want;
  };
  const Case cases[] = {
      {dir.file("missing/page.html"), "cannot write " + dir.file("missing/page.html") +
                                          ": No such file or directory (os error 2)"},
      {dir.path().string(),
       "cannot write " + dir.path().string() + ": Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto written = export_camera_to_html(interleaved_mission(), c.path);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), c.want);
  }
}

// ---- The page in a real browser -------------------------------------------------------------

// Five frames at 10 Hz; one of them claims an encoding made of markup.
core::MissionRecord browser_mission(std::string name) {
  auto m = mission_named(std::move(name));
  m.events.push_back(default_event(EventKind::LidarScan, 0));
  m.events.push_back(default_event(EventKind::CameraFrame, 0));
  m.events.push_back(camera_event(100'000'000, "bgr8", 1920, 1080));
  m.events.push_back(default_event(EventKind::ImuData, 150'000'000));
  m.events.push_back(camera_event(200'000'000, "<img src=x onerror=\"window.pwned=3\">", 8, 6));
  m.events.push_back(default_event(EventKind::CameraFrame, 300'000'000));
  m.events.push_back(default_event(EventKind::CameraFrame, 400'000'000));
  return m;
}

TEST(CameraPageInBrowser, PlayerWorksOverTheManifestAndNameStaysText) {
  const std::string chromium = "/usr/bin/chromium";
  if (::access(chromium.c_str(), X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  if (!on_path("node")) GTEST_SKIP() << "node is not installed";

  // Served over loopback from two folders: one with a mission file beside the page, one without.
  TempDir dir;
  const std::string hostile =
      "</script><script>window.pwned=1</script><img src=x onerror=\"window.pwned=2\">'&\"";
  for (const std::string sub : {"with", "without"}) {
    std::filesystem::create_directory(dir.path() / sub);
    ASSERT_TRUE(export_camera_to_html(browser_mission(hostile),
                                      (dir.path() / sub / "camera.html").string()));
  }
  std::ofstream(dir.file("with/mission.db3")) << "not really a bag";
  {
    auto one = mission_named("single");
    one.events.push_back(default_event(EventKind::CameraFrame, 0));
    std::filesystem::create_directory(dir.path() / "single");
    ASSERT_TRUE(export_camera_to_html(one, dir.file("single/camera.html")));
    std::ofstream(dir.file("single/test.bag")) << "x";
  }

  const std::filesystem::path artifacts =
      std::filesystem::path(VANTREL_BUILD_DIR) / "test-artifacts";
  std::filesystem::create_directories(artifacts);
  const auto r =
      run_program({"node", std::string(VANTREL_SOURCE_DIR) + "/tests/browser/camera_page_test.mjs",
                   chromium, dir.path().string(), (artifacts / "camera_timeline.png").string()},
                  {.timeout_seconds = 240});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::exists(artifacts / "camera_timeline.png"));
}

}  // namespace
}  // namespace vantrel::report
