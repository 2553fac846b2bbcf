/*
 * Checks ControlLoopStallDetector on small synthetic command streams. `cadence` makes a list of
 * intervals, `commands` turns it into timestamped messages, and `detect_stalls` wraps those in a
 * mission and runs the detector. The tests fix the limits for reporting and for severity, the full
 * content of one finding, and that neither message order nor NaN times change the result. Interval
 * lengths are sums of powers of two, so medians, counts and gap lengths can be compared exactly.
 */
#include "analyzers/coordination/control_loop_stall.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::analyzers {
namespace {

// The one command stream of these tests, id 0 of the table `detect_stalls` makes.
constexpr NameId k_joint = 0;

std::vector<RealityGapFinding> detect_stalls(std::vector<ControlMessage> messages,
                                             float duration_seconds) {
  MissionAnalysisData data;
  // The messages already carry k_joint, so this must be the first name entered in the fresh table;
  // another name before it would take id 0.
  data.names.id("joint");
  data.control_messages = std::move(messages);
  data.duration_seconds = duration_seconds;
  return ControlLoopStallDetector{}.detect(data);
}

// Commands starting at `start`, one after each interval. Dyadic intervals keep the times exact.
std::vector<ControlMessage> commands(const std::vector<float>& intervals, float start = 10.0f) {
  // The first command stands at `start` itself, so n intervals give n + 1 messages. Interval i
  // lies between commands i and i + 1.
  std::vector<ControlMessage> out{{k_joint, start, 0.0f}};
  for (float d : intervals) out.push_back({k_joint, out.back().timestamp + d, 0.0f});
  return out;
}

// `n` intervals of `d`, with `gap` put in place of the intervals at the given positions.
std::vector<float> cadence(std::size_t n, float d, const std::map<std::size_t, float>& gaps = {}) {
  std::vector<float> out(n, d);
  // A gap replaces an interval and adds none, so the count stays `n`. Each position must be below
  // `n`, as the index isn't checked.
  for (const auto& [at, gap] : gaps) out[at] = gap;
  return out;
}

// The same with the last command one float step earlier, so the last gap is just below its
// nominal length.
std::vector<ControlMessage> last_one_step_early(std::vector<ControlMessage> messages) {
  // In the case that uses this, the last command moves from 14.25 s to the next float below it,
  // which makes the final gap slightly shorter than 1.25 s.
  messages.back().timestamp = std::nextafter(messages.back().timestamp, 0.0f);
  return messages;
}

TEST(ControlLoopStallDetector, CountsThresholdsAndSeverity) {
  struct Case {
    const char* name;
    std::vector<ControlMessage> messages;
    float duration;
    std::optional<Severity> want;
    float want_count = 0;
    float want_median = 0;
  };
  // Together the cases set these rules: at least 20 messages and 19 positive intervals are needed,
  // and a gap counts as a stall from 10 times the median upwards. Severity is High when the
  // longest stall exceeds a tenth of the duration, otherwise Medium at 4 stalls and Low at 3 or
  // fewer. For 2 s stalls, a duration of 20 s is just not exceeded, while 19.999998f, the float
  // below 20, gives High.
  const Case cases[] = {
      {"19 messages", commands(cadence(18, 0.125f, {{3, 5.0f}, {9, 7.0f}})), 0, std::nullopt},
      {"20 messages", commands(cadence(19, 0.125f, {{3, 5.0f}})), 0, Severity::High, 1, 0.125f},
      {"20 messages with one duplicate time", commands(cadence(19, 0.125f, {{0, 0.0f}, {5, 2.0f}})),
       0, std::nullopt},
      {"gap just below 10 x median",
       last_one_step_early(commands(cadence(25, 0.125f, {{24, 1.25f}}))), 100, std::nullopt},
      {"gap of exactly 10 x median", commands(cadence(25, 0.125f, {{24, 1.25f}})), 100,
       Severity::Low, 1, 0.125f},
      {"even count takes the upper middle", commands([] {
         // Gives 20 intervals: ten of 0.125, nine of 0.25 and one of 2.5. Sorted, index 10 holds
         // 0.25; the lower middle would be 0.125 and the average 0.1875, so the expected median
         // tells the three apart.
         auto v = cadence(10, 0.125f);
         v.insert(v.end(), 9, 0.25f);
         v.push_back(2.5f);
         return v;
       }()),
       100, Severity::Low, 1, 0.25f},
      {"3 stalls within a tenth of the duration",
       commands(cadence(30, 0.125f, {{3, 2.0f}, {10, 2.0f}, {20, 2.0f}})), 20, Severity::Low, 3,
       0.125f},
      {"4 stalls", commands(cadence(30, 0.125f, {{3, 2.0f}, {10, 2.0f}, {20, 2.0f}, {25, 2.0f}})),
       20, Severity::Medium, 4, 0.125f},
      {"longest just above a tenth", commands(cadence(30, 0.125f, {{3, 2.0f}})), 19.999998f,
       Severity::High, 1, 0.125f},
      {"no duration: any stall is High", commands(cadence(30, 0.125f, {{3, 2.0f}})), 0,
       Severity::High, 1, 0.125f},
      {"steady cadence", commands(cadence(30, 0.125f)), 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto findings = detect_stalls(c.messages, c.duration);
    // Stops the whole test on a mismatch, since the checks below read findings[0].
    ASSERT_EQ(findings.size(), c.want ? 1u : 0u);
    if (!c.want) continue;
    EXPECT_EQ(findings[0].severity, *c.want);
    EXPECT_EQ(findings[0].metrics.at("stall_count"), c.want_count);
    EXPECT_EQ(findings[0].metrics.at("median_interval_sec"), c.want_median);
  }
}

TEST(ControlLoopStallDetector, FindingIsComplete) {
  // Stalls of 1.5 s and 3 s among 0.125 s steps, and an equally long later stall of 3 s.
  const auto messages = commands(cadence(30, 0.125f, {{4, 1.5f}, {10, 3.0f}, {20, 3.0f}}));
  // With a duration of 100 s the longest stall, 3 s, stays below a tenth, and three stalls are too
  // few for Medium, hence Low.
  const auto findings = detect_stalls(messages, 100.0f);
  ASSERT_EQ(findings.size(), 1u);
  const RealityGapFinding& f = findings[0];
  const float stall_start = 10.0f + 8 * 0.125f + 1.5f + 0.125f;  // the earlier 3 s stall
  EXPECT_EQ(f.domain, RealityDomain::Coordination);
  EXPECT_EQ(f.category, "Control Loop Stability");
  EXPECT_EQ(f.finding_type, "Control Loop Stall");
  EXPECT_EQ(f.severity, Severity::Low);
  EXPECT_FLOAT_EQ(f.confidence, 0.7f);
  EXPECT_FLOAT_EQ(f.reality_gap_score, 0.55f);
  EXPECT_EQ(f.description,
            "Control command stream stalled 3 time(s) during the mission; the longest gap was "
            "3 s vs a typical inter-command interval of 125 ms (24x). Simulated control loops "
            "rarely stall this way — likely causes include scheduler contention, driver hangs, or "
            "(in multi-robot deployments) coordination backpressure that this single-robot data "
            "can't distinguish further.");
  ASSERT_EQ(f.evidence.size(), 1u);
  EXPECT_EQ(f.evidence[0].evidence_type, "control_message_gap");
  EXPECT_EQ(f.evidence[0].value, 3.0f);
  // The time is that of the last command before the gap: 10 + 9 × 0.125 + 1.5 = 12.625 s. The
  // second 3 s stall starts at 16.75 s, so this also shows that the earlier of two equal stalls is
  // kept.
  EXPECT_EQ(f.evidence[0].timestamp, stall_start);
  EXPECT_FLOAT_EQ(f.evidence[0].confidence, 0.7f);
  // The total adds up the stalls only, 1.5 + 3 + 3 = 7.5, without the regular intervals.
  const std::map<std::string, float> want_metrics = {{"stall_count", 3.0f},
                                                     {"longest_stall_sec", 3.0f},
                                                     {"total_stall_sec", 7.5f},
                                                     {"median_interval_sec", 0.125f}};
  EXPECT_EQ(f.metrics, want_metrics);
  EXPECT_EQ(f.sim_recreation,
            "Inject occasional control-loop scheduling jitter/stalls into the simulated control "
            "stack rather than assuming a perfectly regular command cadence.");
  EXPECT_EQ(f.remediation,
            "Correlate stall timestamps with system logs (CPU load, driver errors) to determine "
            "root cause; if this recurs across missions, consider control-loop watchdog/recovery "
            "logic.");
  EXPECT_EQ(f.timestamp, std::optional<float>(stall_start));
}

TEST(ControlLoopStallDetector, InputOrderAndNaNTimesDoNotMatter) {
  const auto sorted = commands(cadence(30, 0.125f, {{4, 1.5f}, {10, 3.0f}}));
  const auto want = detect_stalls(sorted, 100.0f);
  ASSERT_EQ(want.size(), 1u);

  auto reversed = sorted;
  std::reverse(reversed.begin(), reversed.end());
  auto shuffled = sorted;
  // A rotation alone leaves two sorted runs; the swap below breaks those up as well.
  std::rotate(shuffled.begin(), shuffled.begin() + 13, shuffled.end());
  std::swap(shuffled[2], shuffled[25]);
  auto with_nan = sorted;
  // NaN compares false with every time and so has no place in a sorted order. It is tried in the
  // middle, at the front and at the end.
  with_nan.insert(with_nan.begin() + 5, {k_joint, NAN, 0.0f});
  with_nan.insert(with_nan.begin(), {k_joint, NAN, 0.0f});
  with_nan.push_back({k_joint, NAN, 0.0f});

  for (const auto* input : {&reversed, &shuffled, &with_nan}) {
    const auto got = detect_stalls(*input, 100.0f);
    ASSERT_EQ(got.size(), 1u);
    // The description contains the stall count, longest gap, median and ratio, so comparing it
    // covers these as well.
    EXPECT_EQ(got[0].description, want[0].description);
    EXPECT_EQ(got[0].metrics, want[0].metrics);
    EXPECT_EQ(got[0].timestamp, want[0].timestamp);
  }

  // NaN times count as messages but form no interval.
  std::vector<ControlMessage> mostly_nan(25, {k_joint, NAN, 0.0f});
  // 25 messages are enough by count, but without a single interval there is no median to measure
  // against.
  EXPECT_TRUE(detect_stalls(mostly_nan, 10.0f).empty());
  // 17 intervals give 18 timed commands, and the two NaN ones bring the total to 20. The 5 s gap
  // still goes unreported, because the NaN messages add no intervals.
  auto nan_padded = commands(cadence(17, 0.125f, {{3, 5.0f}}));  // 18 positive intervals
  nan_padded.push_back({k_joint, NAN, 0.0f});
  nan_padded.push_back({k_joint, NAN, 0.0f});
  EXPECT_TRUE(detect_stalls(nan_padded, 10.0f).empty());
  EXPECT_TRUE(detect_stalls({}, 10.0f).empty());
}

}  // namespace
}  // namespace vantrel::analyzers
