/*
 * Checks how two missions are compared, from the timing of a single topic up to whole sets of
 * topics and findings. Receive times in nanoseconds become rates, periods and gaps; topics are
 * then paired by name after a namespace is removed, and differing rows get marks. Findings are
 * paired in a similar way, by title with the robot's name taken out. The inputs are evenly spaced
 * series built in memory, so the expected figures can be worked out by hand.
 */
#include "report/mission_comparison.hpp"

#include <gtest/gtest.h>

namespace vantrel::report {
namespace {

constexpr std::int64_t k_ms = 1'000'000;

// Gives n times starting at `from`, which is in nanoseconds although the period is in
// milliseconds. The series spans n - 1 periods: 11 times at 100 ms cover 1 s.
std::vector<std::int64_t> every_ms(std::size_t n, std::int64_t period_ms, std::int64_t from = 0) {
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(from + static_cast<std::int64_t>(i) * period_ms * k_ms);
  return out;
}

TEST(TopicTiming, FiguresOfReceiveTimes) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> times;
    std::uint64_t count;
    double rate_hz;
    std::optional<double> median_s, p99_s, gap_s;
    double late_share;
  };
  std::vector<std::int64_t> dropped = every_ms(101, 100);
  // The 100 messages left still span 10 s, so the rate is 99 / 10 = 9.9 Hz. The 200 ms gap is the
  // one counted as late, a share of 1/99.
  dropped.erase(dropped.begin() + 50);  // one message lost: one gap of 200 ms in 99
  std::vector<std::int64_t> unordered = {300 * k_ms, 0, 100 * k_ms, 200 * k_ms};
  // Fewer than two messages give no periods, so those figures are absent. Two at the same time do
  // have a period, of zero, and the rate is 0 instead of a division by zero. The even case has
  // gaps of 100 and 200 ms, hence a median of 150 ms.
  const Case cases[] = {
      {"empty", {}, 0, 0, std::nullopt, std::nullopt, std::nullopt, 0},
      {"one message", {5 * k_ms}, 1, 0, std::nullopt, std::nullopt, std::nullopt, 0},
      {"two at the same time", {0, 0}, 2, 0, 0.0, 0.0, 0.0, 0},
      {"steady 10 Hz", every_ms(11, 100), 11, 10, 0.1, 0.1, 0.1, 0},
      // With 99 gaps the nearest-rank p99 is the largest one.
      {"one dropped", dropped, 100, 99.0 / 10.0, 0.1, 0.2, 0.2, 1.0 / 99},
      {"even count takes the mean of the middle two",
       {0, 100 * k_ms, 300 * k_ms},
       3,
       2 / 0.3,
       0.15,
       0.2,
       0.2,
       0},
      {"any order", unordered, 4, 10, 0.1, 0.1, 0.1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TopicTiming t = compute_topic_timing(c.times, 0);
    EXPECT_EQ(t.count, c.count);
    EXPECT_NEAR(t.rate_hz, c.rate_hz, 1e-9);
    // Must be an assertion: if only one side had a value, the dereferences below would read an
    // empty optional.
    ASSERT_EQ(t.median_period_s.has_value(), c.median_s.has_value());
    if (c.median_s) {
      EXPECT_NEAR(*t.median_period_s, *c.median_s, 1e-9);
      EXPECT_NEAR(*t.p99_period_s, *c.p99_s, 1e-9);
      EXPECT_NEAR(*t.longest_gap_s, *c.gap_s, 1e-9);
    }
    EXPECT_NEAR(t.late_share, c.late_share, 1e-12);
  }
}

TEST(TopicTiming, FirstMessageIsSecondsAfterTheOrigin) {
  // The first message is at 2500 ms and the origin at 500 ms, so 2.0 s remain.
  EXPECT_DOUBLE_EQ(*compute_topic_timing(every_ms(3, 100, 2500 * k_ms), 500 * k_ms).first_s, 2.0);
}

TEST(MissionComparison, NamesInANamespace) {
  struct Case {
    const char* topic;
    const char* ns;
    std::optional<std::string> want;
  };
  // The namespace matches with or without its slashes, but only as a whole path segment: /robot1
  // must not claim /robot10. A topic equal to the namespace has no name left inside it and gives
  // no result. An empty namespace or a lone slash leaves names unchanged.
  const Case cases[] = {
      {"/robot1/scan", "/robot1", "/scan"},
      {"/robot1/scan", "robot1/", "/scan"},
      {"/robot10/scan", "/robot1", std::nullopt},
      {"/robot1", "/robot1", std::nullopt},
      {"/tf", "/robot1", std::nullopt},
      {"/tf", "", "/tf"},
      {"/tf", "/", "/tf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.topic) + " under " + c.ns);
    EXPECT_EQ(name_in_namespace(c.topic, c.ns), c.want);
  }
}

MissionTimes mission(std::vector<TopicTimes> topics) {
  MissionTimes m;
  m.name = "m";
  for (const auto& t : topics) {
    for (std::int64_t time : t.times) {
      ++m.messages;
      // On the first message the optional is empty, so value_or supplies that message's own time.
      // A mission without messages keeps both ends unset.
      m.start_ns = std::min(m.start_ns.value_or(time), time);
      m.end_ns = std::max(m.end_ns.value_or(time), time);
    }
  }
  m.topics = std::move(topics);
  return m;
}

std::vector<std::string> marks_of(const MissionComparison& c, const std::string& topic) {
  for (const auto& t : c.topics) {
    if (t.name == topic) return t.marks;
  }
  // A missing row returns this text rather than an empty list, which would look the same as a row
  // without marks.
  return {"(no row)"};
}

TEST(MissionComparison, MarksRowsBeyondTheThresholds) {
  std::vector<std::int64_t> jittered = every_ms(101, 100);
  // Only the gaps on either side change, to 150 and 50 ms. Of the 100 sorted gaps the 99th is
  // still 100 ms, so the nearest-rank p99 does not move.
  jittered[50] += 50 * k_ms;  // one message 50 ms late
  const MissionTimes a = mission({
      {"/same", "std_msgs/msg/String", every_ms(101, 100)},
      {"/rate_just_inside", "t", every_ms(101, 100)},
      {"/rate_beyond", "t", every_ms(101, 100)},
      {"/jitter", "t", every_ms(101, 100)},
      {"/type", "std_msgs/msg/String", every_ms(11, 100)},
      {"/only_a", "t", every_ms(3, 100)},
  });
  // /rate_just_inside has 109 intervals over 10.9 s, still 10 Hz, so its larger message count
  // alone must not earn a mark.
  const MissionTimes b = mission({
      {"/same", "std_msgs/msg/String", every_ms(101, 100)},
      {"/rate_just_inside", "t", every_ms(110, 100)},  // same rate over a longer span
      {"/rate_beyond", "t", every_ms(101, 89)},        // 11.2 Hz against 10 Hz
      {"/jitter", "t", jittered},
      {"/type", "std_msgs/msg/Int32", every_ms(11, 100)},
      {"/only_b", "t", every_ms(3, 100)},
  });
  auto c = compare_missions(a, b, {});
  ASSERT_TRUE(c) << c.error().text;
  EXPECT_EQ(marks_of(c.value(), "/same"), std::vector<std::string>{});
  EXPECT_EQ(marks_of(c.value(), "/rate_just_inside"), std::vector<std::string>{});
  EXPECT_EQ(marks_of(c.value(), "/rate_beyond"), std::vector<std::string>{"rate"});
  EXPECT_EQ(marks_of(c.value(), "/type"), std::vector<std::string>{"type"});
  EXPECT_EQ(marks_of(c.value(), "/only_a"), std::vector<std::string>{"only in A"});
  EXPECT_EQ(marks_of(c.value(), "/only_b"), std::vector<std::string>{"only in B"});
  // The jittered topic keeps its p99 (one late message in a hundred) but not its longest gap.
  EXPECT_EQ(marks_of(c.value(), "/jitter"), std::vector<std::string>{});
  // Largest difference first; the topic present on both sides without change last.
  EXPECT_EQ(c.value().topics.front().difference, 1);
  EXPECT_EQ(c.value().topics.back().name, "/same");
  EXPECT_TRUE(c.value().has_differences());
}

TEST(MissionComparison, NamespacesAndAlignment) {
  // The odom series starts at 1 s while this mission's earliest message is at 0. A first_s of 0
  // below therefore shows that times count from the alignment topic and not from the mission
  // start.
  const MissionTimes a = mission({{"/robot1/odom", "t", every_ms(11, 100, 1000 * k_ms)},
                                  {"/robot2/odom", "t", every_ms(11, 100)},
                                  {"/tf", "t", every_ms(2, 100)}});
  const MissionTimes b = mission({{"/odom", "t", every_ms(11, 100, 7000 * k_ms)}});
  CompareOptions options;
  options.namespace_a = "/robot1";
  options.align_topic = "/odom";
  auto c = compare_missions(a, b, options);
  ASSERT_TRUE(c) << c.error().text;
  ASSERT_EQ(c.value().topics.size(), 1u);
  EXPECT_EQ(c.value().topics[0].name, "/odom");
  // /robot2/odom and /tf lie outside /robot1, so they are counted as left out instead of appearing
  // as rows found only in A.
  EXPECT_EQ(c.value().left_out_a, 2u);
  EXPECT_EQ(c.value().topics[0].a->first_s, 0.0);
  EXPECT_EQ(c.value().topics[0].b->first_s, 0.0);
  EXPECT_EQ(c.value().topics[0].difference, 0);

  // Without the namespace the topic keeps its full name /robot1/odom, so mission A has no /odom to
  // align on and the comparison returns an error.
  options.namespace_a.clear();
  auto missing = compare_missions(a, b, options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "Alignment topic /odom has no messages in mission A (m)");
}

analyzers::RealityGapFinding finding(std::string title, analyzers::Severity severity) {
  analyzers::RealityGapFinding f;
  f.finding_type = std::move(title);
  f.severity = severity;
  return f;
}

TEST(MissionComparison, FindingsMatchByTitleWithoutTheRobot) {
  // Both the leading "robot1: " and the namespace in the topic are removed, and a topic written
  // without a leading slash stays without one. /xrobot1 merely contains the name and is left
  // alone, as is the whole title when the robot is empty.
  EXPECT_EQ(finding_key("robot1: /robot1/scan Clock Drift", "robot1"), "/scan Clock Drift");
  EXPECT_EQ(finding_key("robot1: robot1/ambient Thermal Drift", "robot1"), "ambient Thermal Drift");
  EXPECT_EQ(finding_key("/xrobot1/scan Clock Drift", "robot1"), "/xrobot1/scan Clock Drift");
  EXPECT_EQ(finding_key("robot1: Control Loop Stall", ""), "robot1: Control Loop Stall");

  using analyzers::Severity;
  const auto pairs = match_findings(
      {finding("robot1: Control Loop Stall", Severity::High),
       finding("robot1: /robot1/scan Clock Drift", Severity::Medium)},
      "robot1",
      {finding("/scan Clock Drift", Severity::Low), finding("Timestamp Reversal", Severity::High)},
      "");
  // Two findings on each side share one key, which makes three pairs. Severity is not part of the
  // match: the clock drift is Medium in A and Low in B and still pairs up. The two one-sided
  // findings are expected ahead of it.
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].key, "Control Loop Stall");
  EXPECT_FALSE(pairs[0].b);
  EXPECT_EQ(pairs[1].key, "Timestamp Reversal");
  EXPECT_FALSE(pairs[1].a);
  EXPECT_EQ(pairs[2].key, "/scan Clock Drift");
  EXPECT_EQ(pairs[2].a->severity, Severity::Medium);
  EXPECT_EQ(pairs[2].b->severity, Severity::Low);
}

}  // namespace
}  // namespace vantrel::report
