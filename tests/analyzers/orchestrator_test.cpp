/*
 * Checks three pieces that the detectors' results depend on: the run over a whole mission, the
 * ordering of findings and the small statistics helpers. The ordering test builds findings with
 * finding() and reduces the sorted result to titles, so a failure prints a readable list.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "analyzers/mod.hpp"
#include "analyzers/stats.hpp"

namespace vantrel::analyzers {
namespace {

RealityGapFinding finding(const char* title, Severity s, float confidence) {
  RealityGapFinding f;
  f.finding_type = title;
  f.severity = s;
  f.confidence = confidence;
  return f;
}

std::vector<std::string> titles(const std::vector<RealityGapFinding>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.finding_type);
  return out;
}

TEST(RealityGapDetector, EmptyInputGivesNoFindings) {
  MissionAnalysisData data;
  data.mission_id = "m";
  data.robot_id = "unknown";
  EXPECT_TRUE(RealityGapDetector::analyze_mission(data).empty());
}

// Higher severity comes first, then higher confidence, and equal findings keep their input order.
// A NaN confidence counts as a tie, so "n" stays ahead of "x".
TEST(OrderFindings, SeverityThenConfidenceStable) {
  struct Case {
    const char* name;
    std::vector<RealityGapFinding> in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"higher confidence first",
       {finding("a", Severity::High, 0.9f), finding("b", Severity::High, 0.99f)},
       {"b", "a"}},
      {"severity beats confidence",
       {finding("m", Severity::Medium, 0.99f), finding("h", Severity::High, 0.5f)},
       {"h", "m"}},
      {"ties keep collection order",
       {finding("physical", Severity::Critical, 0.8f), finding("system", Severity::Critical, 0.8f),
        finding("low", Severity::Low, 1.0f)},
       {"physical", "system", "low"}},
      {"NaN confidence keeps its place",
       {finding("n", Severity::High, NAN), finding("x", Severity::High, 0.7f)},
       {"n", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // order_findings sorts in place and the case is const, so it works on a copy.
    auto fs = c.in;
    order_findings(fs);
    EXPECT_EQ(titles(fs), c.want);
  }
  EXPECT_GT(Severity::Critical, Severity::High);
  EXPECT_GT(Severity::Medium, Severity::Low);
}

TEST(Stats, TableOfHelpers) {
  const std::vector<float> flat = {4, 4, 4}, rising = {1, 3, 5}, x = {0, 1, 2};
  EXPECT_FLOAT_EQ(stats::mean(rising), 3.0f);
  EXPECT_FLOAT_EQ(stats::mean({}), 0.0f);
  // The mean is 5 and the squared deviations add up to 32. Dividing by all 8 values gives 4 and a
  // root of 2; dividing by 7 would give about 2.14.
  EXPECT_FLOAT_EQ(stats::std_dev(std::vector<float>{2, 4, 4, 4, 5, 5, 7, 9}), 2.0f);
  EXPECT_FLOAT_EQ(stats::slope(x, flat), 0.0f);
  EXPECT_FLOAT_EQ(stats::slope(x, rising), 2.0f);
  // Equal x values leave no spread to divide by, and the result is defined as 0.
  EXPECT_FLOAT_EQ(stats::slope(std::vector<float>{7, 7, 7}, rising), 0.0f);
  const std::vector<float> with_nan = {NAN, 3, -1, NAN};
  EXPECT_FLOAT_EQ(stats::min_ignoring_nan(with_nan), -1.0f);
  EXPECT_FLOAT_EQ(stats::max_ignoring_nan(with_nan), 3.0f);
  struct R {
    float t;
    int id;
  };
  const auto sorted = stats::sorted_by_time(std::vector<R>{{2, 0}, {NAN, 1}, {1, 2}, {2, 3}},
                                            [](const R& r) { return r.t; });
  std::vector<int> ids;
  for (const auto& r : sorted) ids.push_back(r.id);
  // Equal times keep input order, so id 0 precedes id 3, and the NaN time goes last.
  EXPECT_EQ(ids, (std::vector<int>{2, 0, 3, 1}));
}

}  // namespace
}  // namespace vantrel::analyzers
