// A fleet of 10,000 missions over 90 days and 40 robots, imported from JSON Lines (no bags): the
// text report stays a screenful or two and the page stays narrower than a wide window, in a real
// browser too. Before, the text ran to 18,701 lines and the day chart to 55,206 px. A fleet of a
// single day draws its day chart around that day (it had stretched from 2026 to 2028).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "support/browser_pages.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"
#include "synthetic_fleet.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::run_vantrel;
using testing::TempDir;

constexpr std::size_t k_missions = 10'000;
constexpr std::size_t k_max_text_lines = 200;
constexpr long k_max_page_px = 2000;

// The index of the 10,000 missions, imported once for every test here.
class FleetAtScale : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    tools::synthetic_fleet::write_jsonl(dir_->file("part.jsonl"), {});
    const auto r = run_vantrel({"fleet", "import", dir_->file("part.jsonl"), "--index", index()},
                               {"NO_COLOR=1"}, "", 600);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, "Fleet import: 10000 missions read, 10000 recorded, 0 already in the index\n");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string index() { return dir_->file("fleet.db"); }
  static TempDir* dir_;
};
TempDir* FleetAtScale::dir_ = nullptr;

TEST_F(FleetAtScale, TheTextReportStaysUnderTwoHundredLines) {
  const auto r = run_vantrel({"fleet", "report", "--index", index()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  EXPECT_LT(lines, k_max_text_lines) << r.out;
  EXPECT_NE(r.out.find("Fleet report: 10000 missions, 9990 analysed, 10 failed, 5 damaged"),
            std::string::npos);
  // Every failed and damaged mission is there, whatever the size.
  EXPECT_NE(r.out.find("/data/amr-09/"), std::string::npos);
  EXPECT_NE(r.out.find("By week (from Monday, UTC"), std::string::npos);
  EXPECT_EQ(r.out.find("\nBy day:"), std::string::npos);
  // The worst missions give each finding's moment and the command that replays it.
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex(R"(    CRITICAL \w+ \(amr-\d\d\) at \d+\.\d\d s: vantrel replay )"
                        R"(/data/amr-\d\d/\d+/run_\d{5}\.db3 --start-time \+\d+\.\d)")))
      << r.out;
  // --by-day gives each day's lines (the long form, on request).
  const auto by_day = run_vantrel({"fleet", "report", "--index", index(), "--by-day"});
  EXPECT_GT(std::count(by_day.out.begin(), by_day.out.end(), '\n'), 1000) << by_day.err;
}

TEST_F(FleetAtScale, ThePageForcesNoWidthOverTwoThousandPixels) {
  const std::string page = dir_->file("fleet.html");
  const auto r =
      run_vantrel({"fleet", "report", "--index", index(), "--format", "html", "--output", page});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string html = testing::slurp(page);
  // No element is given a width in pixels above the limit: the chart sizes itself to its box.
  const std::regex width(R"~((?:width|min-width)\s*[:=]\s*"?(\d+)(?:px)?)~");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), width);
       it != std::sregex_iterator(); ++it) {
    EXPECT_LE(std::stol((*it)[1].str()), k_max_page_px) << (*it)[0].str();
  }
  // One chart, on a time axis, ten robots in colours of their own and the 30 others as one.
  const auto at = html.find("<script type=\"application/json\" id=\"chart-data\">");
  ASSERT_NE(at, std::string::npos);
  const auto begin = html.find('>', at) + 1;
  const auto charts =
      nlohmann::json::parse(html.substr(begin, html.find("</script>", begin) - begin));
  ASSERT_EQ(charts.size(), 1u);
  EXPECT_TRUE(charts[0]["x"]["time"].get<bool>());
  ASSERT_EQ(charts[0]["series"].size(), 11u);
  EXPECT_EQ(charts[0]["series"][10]["label"], "others (30 robots)");
  std::set<std::string> colours;
  for (const auto& s : charts[0]["series"]) colours.insert(s["colour"].get<std::string>());
  EXPECT_EQ(colours.size(), 11u);
}

// The page in a real browser: no wider than the window at 1400 and 800 px, its chart drawn and
// working, and WCAG AA (the checks of tests/browser/gap_page_test.mjs).
TEST_F(FleetAtScale, ThePageFitsTheWindowInABrowser) {
  if (const std::string missing = testing::browser_pages_missing(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  const std::string chromium = testing::find_chromium();
  const fs::path tests = testing::browser_tests_dir();
  const std::string page = dir_->file("fleet-browser.html");
  ASSERT_EQ(
      run_vantrel({"fleet", "report", "--index", index(), "--format", "html", "--output", page})
          .status,
      0);
  const nlohmann::json cases = {{{"name", "fleet_report_10000"},
                                 {"page", page},
                                 {"expect", {{"verdict", "10000 missions"}, {"charts", 1}}}}};
  std::ofstream(dir_->file("cases.json")) << cases.dump();
  const fs::path artifacts = fs::path(VANTREL_BUILD_DIR) / "test-artifacts";
  const auto r = testing::run_program({"node", (tests / "gap_page_test.mjs").string(), chromium,
                                       dir_->file("cases.json"), artifacts.string()},
                                      {.timeout_seconds = 300});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(FleetOfOneDay, TheDayChartSpansDaysNotYears) {
  if (const std::string missing = testing::browser_pages_missing(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempDir dir;
  tools::synthetic_fleet::write_jsonl(
      dir.file("day.jsonl"), {.missions = 12, .robots = 3, .days = 1, .failed = 0, .damaged = 0});
  const std::string index = dir.file("fleet.db");
  ASSERT_EQ(run_vantrel({"fleet", "import", dir.file("day.jsonl"), "--index", index}).status, 0);
  const std::string page = dir.file("fleet-day.html");
  ASSERT_EQ(run_vantrel({"fleet", "report", "--index", index, "--format", "html", "--output", page})
                .status,
            0);
  const nlohmann::json cases = {
      {{"name", "fleet_report_one_day"},
       {"page", page},
       {"expect", {{"verdict", "12 missions"}, {"charts", 1}, {"xSpanAtMost", 3 * 86400}}}}};
  std::ofstream(dir.file("cases.json")) << cases.dump();
  const fs::path artifacts = fs::path(VANTREL_BUILD_DIR) / "test-artifacts";
  const auto r =
      testing::run_program({"node", (testing::browser_tests_dir() / "gap_page_test.mjs").string(),
                            testing::find_chromium(), dir.file("cases.json"), artifacts.string()},
                           {.timeout_seconds = 300});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
}  // namespace vantrel
