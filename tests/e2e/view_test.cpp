// `vantrel view` through the binary: the page of the demo fleet with its findings, the default
// file name, the message samples against `vantrel cat --decode`, and the errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "demo_fleet.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

using testing::run_vantrel;
using testing::TempDir;

// Reads in binary mode so the bytes arrive unchanged. A file that cannot be opened gives an empty
// string, not an exception.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The JSON a page carries in its <script type="application/json" id="...">.
nlohmann::json embedded(const std::string& page, const std::string& id) {
  // The tag is matched byte for byte, so the page must keep this attribute order and quoting for
  // the block to be found.
  const std::string open = "<script type=\"application/json\" id=\"" + id + "\">";
  const auto from = page.find(open);
  // nullptr becomes a JSON null, which then fails the caller's is_object or is_array assertion.
  if (from == std::string::npos) return nullptr;
  const auto to = page.find("</script>", from);
  // from marks the start of the tag, not of the JSON, so the tag's length is added to the start
  // and taken off the length. With from 100, a 50-character tag and to 400, the JSON is the 250
  // characters from 150. Malformed JSON throws and fails the test.
  return nlohmann::json::parse(page.substr(from + open.size(), to - from - open.size()));
}

TEST(ViewCommand, DemoPageCarriesFindingsSamplesAndFrames) {
  TempDir dir;
  const std::string demo = dir.file("demo.db3");
  ASSERT_GT(tools::demo_fleet::write(demo, 60.0, 42), 0u);
  // The default page lands in the current folder, named after the bag.
  auto r = run_vantrel({"view", demo, "--detect-gaps", "--max-frames", "20"}, {"NO_COLOR=1"},
                       dir.path().string(), 300);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page_path = dir.file("demo.html");
  ASSERT_TRUE(std::filesystem::exists(page_path)) << r.out;
  EXPECT_NE(r.out.find("✅ Mission page written to: demo.html ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("📖 Open in browser: "), std::string::npos) << r.out;
  const std::string page = read_file(page_path);
  const auto data = embedded(page, "view-data");
  ASSERT_TRUE(data.is_object());
  const auto frames = embedded(page, "view-frames");
  ASSERT_TRUE(frames.is_array());

  // The findings are analyze's, at analyze's times.
  const auto report =
      nlohmann::json::parse(run_vantrel({"analyze", demo, "--detect-gaps", "--format", "json"}).out);
  // The sizes must agree before the loop, which indexes both lists with the same i; this also
  // holds the two commands to the same order of findings.
  ASSERT_EQ(data["findings"].size(), report["findings"].size());
  for (std::size_t i = 0; i < report["findings"].size(); ++i) {
    EXPECT_EQ(data["findings"][i]["title"], report["findings"][i]["finding_type"]);
    // A finding may have no numeric time, and then only its title is compared. The others may
    // differ by up to a millisecond.
    if (report["findings"][i]["time_s"].is_number()) {
      EXPECT_NEAR(data["findings"][i]["t"].get<double>(),
                  report["findings"][i]["time_s"].get<double>(), 1e-3);
    }
  }
  EXPECT_FALSE(data["lanes"].empty());
  // Without this, an empty frame list would pass the loop below with nothing checked.
  EXPECT_GT(frames.size(), 0u);
  for (const auto& f : frames) {
    EXPECT_LT(f["c"].get<std::size_t>(), data["cameras"].size());
    EXPECT_TRUE(f.contains("src")) << f.dump().substr(0, 200);
  }

  // Every sample of a lane is the "data" `vantrel cat --decode` prints for that message.
  for (const auto& lane : data["lanes"]) {
    // Lanes with no samples and camera lanes are passed over, so the comparison runs on the first
    // lane that has something to compare.
    if (lane["samples"].empty() || lane["kind"] == "camera") continue;
    const std::string topic = lane["topic"];
    const auto cat = run_vantrel({"cat", "-q", demo, "--decode", "--topic", topic});
    ASSERT_EQ(cat.status, 0) << cat.err;
    std::vector<nlohmann::json> lines;
    std::istringstream in(cat.out);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    for (const auto& sample : lane["samples"]) {
      const double t = sample[0];
      const nlohmann::json* match = nullptr;
      for (const auto& l : lines) {
        // Times are matched within 50 microseconds, not exactly, to allow for rounding: 1.2346
        // matches an offset of 1.23456 (0.00004 apart), while 1.2347 does not (0.00014 apart). The
        // first line close enough wins.
        if (std::abs(l["offset_s"].get<double>() - t) < 5e-5) {
          match = &l;
          break;
        }
      }
      ASSERT_NE(match, nullptr) << topic << " at " << t;
      if (sample[2] == "") {
        // The sample holds its message as JSON text inside a string. Parsing it first makes the
        // comparison one of values, so spacing and key order do not matter.
        EXPECT_EQ(nlohmann::json::parse(sample[1].get<std::string>()), (*match)["data"]);
      }
    }
    break;  // one topic through cat is enough; the source's tests cover the rest
  }
}

TEST(ViewCommand, ErrorsNameTheFileAndWriteNothing) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string want;
  };
  const std::string missing = dir.file("missing.db3");
  const std::string demo = dir.file("d.db3");
  ASSERT_GT(tools::demo_fleet::write(demo, 5.0, 1), 0u);
  // Status 1 goes with a recording that is not there, status 2 with arguments that are refused.
  // Each case except the one aimed at the recording has its own output name, so a page left behind
  // points to the case that wrote it.
  const Case cases[] = {
      {"missing bag", {"view", missing, "-o", dir.file("a.html")}, 1, missing},
      {"bad plot", {"view", demo, "--plot", "/odom", "-o", dir.file("b.html")}, 2,
       "invalid plot '/odom'"},
      {"over the recording", {"view", demo, "-o", demo}, 2,
       "refusing to write the page over the recording"},
      {"window outside", {"view", demo, "--start-time", "500", "-o", dir.file("c.html")}, 2,
       "is outside the mission"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_vantrel(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  for (const char* page : {"a.html", "b.html", "c.html"}) {
    EXPECT_FALSE(std::filesystem::exists(dir.file(page))) << page;
  }
  // The case that names the recording as its output must leave it in place: file_size throws if
  // the file is gone, and zero would mean it was truncated.
  EXPECT_GT(std::filesystem::file_size(demo), 0u);
}

// --open runs the desktop's opener with the page as one argument, no shell in between.
TEST(ViewCommand, OpenRunsTheOpenerWithThePagePath) {
  TempDir dir;
  const std::string demo = dir.file("d.db3");
  ASSERT_GT(tools::demo_fleet::write(demo, 5.0, 1), 0u);
  const std::string bin = dir.file("bin");
  std::filesystem::create_directory(bin);
  const std::string opener = bin + "/xdg-open";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/opened\"\n";
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  // The quote, the space and the $(...) would each be changed or split by a shell, so the name
  // arrives whole only if none handles it.
  const std::string page = dir.file("it's $(here).html");
  const auto r = testing::run_program(
      {VANTREL_BINARY, "view", demo, "-o", page, "--open"},
      {.env = {"PATH=" + bin + ":" + std::getenv("PATH")}, .unset = {"PATH"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(page));
  // One argument gives exactly one line. A path split at its space would give two.
  EXPECT_EQ(read_file(bin + "/opened"), page + "\n");
}

}  // namespace
}  // namespace vantrel
