/*
 * Tests the two checks of MechanicalDegradationDetector: joints that answer commands more and more
 * slowly, and wheels whose forward and backward speeds differ. Commands and joint states are
 * generated from lists of Answer values, matched into response samples and then judged as a trend,
 * and each of these stages has its own tests. The fast matching is compared with literal_scan(), a
 * plain version of the same rules, on fixed cases and on random input. The tests of complete
 * findings go through detect(), which reports the response time before the wheel slip.
 */
#include "analyzers/physical/mechanical_degradation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/analysis_builders.hpp"

namespace vantrel::analyzers {
namespace {

// One command and the time its joint takes to answer. The helpers below turn it into a
// ControlMessage at command_time and a JointState at command_time + delay, both in seconds.
struct Answer {
  float command_time;
  float delay;
};

// One target answering every command after the given delay; commands one second apart keep each
// answer ahead of the next command as long as delays stay under a second.
void add_one_target(const std::vector<Answer>& answers, std::vector<ControlMessage>& commands,
                    std::vector<JointState>& states) {
  // If a delay reached the next command, the state could be matched to that command as well. With
  // commands at 0 and 0.5 and delays of 0.5, the first answer falls exactly on the second command,
  // which then gets no sample.
  for (const auto& a : answers) {
    commands.push_back({testing::name_id("elbow"), a.command_time, 1.0f});
    states.push_back({testing::name_id("elbow"), a.command_time + a.delay, 0, 0, 0});
  }
}

// Each answer on a target of its own, so answers never interfere whatever their times.
void add_own_targets(const std::vector<Answer>& answers, std::vector<ControlMessage>& commands,
                     std::vector<JointState>& states) {
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // The index in the name gives each answer its own joint within one call. Cases with commands
    // 0.25 s apart and delays of 0.875 s need this.
    const NameId name = testing::name_id("joint" + std::to_string(i));
    commands.push_back({name, answers[i].command_time, 0.0f});
    states.push_back({name, answers[i].command_time + answers[i].delay, 0, 0, 0});
  }
}

// `count` answers at command times 0, step, 2·step, …, the last at `last_time`, delays `first`
// for the first `w`, `last` for the last `w` and `middle` for the rest.
std::vector<Answer> answers(std::size_t count, float step, float last_time, float first,
                            float middle, float last, std::size_t w = 1) {
  std::vector<Answer> out;
  for (std::size_t i = 0; i < count; ++i) {
    // The last time is set separately so that a case can choose its span without changing the
    // step. Ten answers with step 0.5 and last_time 5 run 0, 0.5 and so on to 4, then jump to 5.
    const float t = i + 1 == count ? last_time : static_cast<float>(i) * step;
    // The first group wins if the two groups overlap, so count should be at least 2·w for both to
    // have their full size.
    out.push_back({t, i < w ? first : (i + w >= count ? last : middle)});
  }
  return out;
}

// The first state of the name at or after each command, found by scanning from the start.
std::vector<ResponseSample> literal_scan(const std::vector<ControlMessage>& commands,
                                         const std::vector<JointState>& states) {
  std::vector<NameId> order;
  std::map<NameId, std::vector<float>> by_target;
  for (const auto& c : commands) {
    // The lookup must come before the next line, because operator[] there inserts the target. The
    // map sorts by id, so the order of first commands has to be kept separately.
    if (!by_target.count(c.target)) order.push_back(c.target);
    by_target[c.target].push_back(c.timestamp);
  }
  std::vector<ResponseSample> out;
  for (const auto& target : order) {
    for (const float t : by_target[target]) {
      for (const auto& s : states) {
        // Comparisons with NaN are false, so a NaN state is passed over and a NaN command runs
        // through the states without a match.
        if (s.joint_name == target && s.timestamp >= t) {
          const float delay = s.timestamp - t;
          if (delay > 0.0f && delay < 1.0f) out.push_back({t, delay});
          // The scan stops at the first match even when its delay was rejected. A state 5 s late
          // therefore uses up the command, although a later entry might lie only 0.5 s after it.
          break;
        }
      }
    }
  }
  return out;
}

// Pairs compare member by member and print in gtest failures. Equality is usable here because a
// NaN time cannot get into a sample.
std::vector<std::pair<float, float>> pairs(const std::vector<ResponseSample>& samples) {
  std::vector<std::pair<float, float>> out;
  for (const auto& s : samples) out.emplace_back(s.command_time, s.delay);
  return out;
}

// Each case runs through the real matcher and through literal_scan(), so the reference is itself
// held to the written expectations before the random test relies on it. A sample needs a delay
// strictly between 0 and 1 s.
TEST(MechanicalDegradationDetector, ResponseMatchRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const NameId a = testing::name_id("a"), b = testing::name_id("b");
  struct Case {
    const char* name;
    std::vector<ControlMessage> commands;
    std::vector<JointState> states;
    std::vector<std::pair<float, float>> want;
  };
  const Case cases[] = {
      {"no state of that name", {{a, 0.0f, 0}}, {{b, 0.5f, 0, 0, 0}}, {}},
      {"state at the same instant is the match and gives no sample",
       {{a, 1.0f, 0}},
       {{a, 1.0f, 0, 0, 0}, {a, 1.5f, 0, 0, 0}},
       {}},
      {"a full second later is too late", {{a, 0.0f, 0}}, {{a, 1.0f, 0, 0, 0}}, {}},
      {"just under a second counts", {{a, 0.0f, 0}}, {{a, 0.999f, 0, 0, 0}}, {{0.0f, 0.999f}}},
      {"earlier states and other joints are passed over",
       {{a, 0.25f, 0}},
       {{a, 0.125f, 0, 0, 0}, {b, 0.375f, 0, 0, 0}, {a, 0.5f, 0, 0, 0}},
       {{0.25f, 0.25f}}},
      {"first in input order, not the nearest in time",
       {{a, 0.25f, 0}},
       {{a, 0.75f, 0, 0, 0}, {a, 0.5f, 0, 0, 0}},
       {{0.25f, 0.5f}}},
      {"a late first match is not replaced by a closer later state",
       {{a, 0.0f, 0}},
       {{a, 5.0f, 0, 0, 0}, {a, 0.5f, 0, 0, 0}},
       {}},
      {"NaN state time never matches",
       {{a, 0.25f, 0}},
       {{a, nan, 0, 0, 0}, {a, 0.5f, 0, 0, 0}},
       {{0.25f, 0.25f}}},
      {"NaN command time matches nothing", {{a, nan, 0}}, {{a, 0.5f, 0, 0, 0}}, {}},
      {"targets in the order of their first command",
       {{b, 0.0f, 0}, {a, 1.0f, 0}, {b, 2.0f, 0}, {a, 3.0f, 0}},
       {{a, 1.25f, 0, 0, 0}, {a, 3.5f, 0, 0, 0}, {b, 0.5f, 0, 0, 0}, {b, 2.75f, 0, 0, 0}},
       {{0.0f, 0.5f}, {2.0f, 0.75f}, {1.0f, 0.25f}, {3.0f, 0.5f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pairs(MechanicalDegradationDetector::collect_response_samples(c.commands, c.states)),
              c.want);
    EXPECT_EQ(pairs(literal_scan(c.commands, c.states)), c.want);
  }
}

// Compares both matchers over 200 random rounds, reaching mixtures that the fixed cases do not
// list. The fixed seed lets a failing round be repeated with the same standard library.
TEST(MechanicalDegradationDetector, FastResponseMatchEqualsLiteralScan) {
  // Few names and coarse times give many ties, equal times and out-of-order states.
  std::mt19937 rng(20261215);
  const std::vector<NameId> names = {testing::name_id("a"), testing::name_id("b"),
                                     testing::name_id("c"), testing::name_id("d")};
  for (int round = 0; round < 200; ++round) {
    // Counts start at 0, so empty lists can occur too. Times are multiples of 0.125 s from 0 to 5,
    // exact in float, and about one in 31 is NaN.
    std::uniform_int_distribution<int> count(0, 60), name(0, 3), tick(0, 40), nan_roll(0, 30);
    auto time = [&] {
      return nan_roll(rng) == 0 ? std::numeric_limits<float>::quiet_NaN()
                                : static_cast<float>(tick(rng)) * 0.125f;
    };
    std::vector<ControlMessage> commands(static_cast<std::size_t>(count(rng)));
    // Values in a braced list are evaluated from left to right, so the name is drawn before the
    // time and the sequence of random numbers is well defined.
    for (auto& c : commands) c = {names[name(rng)], time(), 0.0f};
    std::vector<JointState> states(static_cast<std::size_t>(count(rng)));
    for (auto& s : states) s = {names[name(rng)], time(), 0, 0, 0};
    SCOPED_TRACE(round);
    ASSERT_EQ(pairs(MechanicalDegradationDetector::collect_response_samples(commands, states)),
              pairs(literal_scan(commands, states)));
  }
}

// The slope is the mean delay of the last window minus that of the first, divided by the span of
// command times, and must exceed 0.05. A rise from 0.0625 to 0.3125 over 5 s is exactly 0.05 and
// stays silent; ending at 0.31640625 gives 0.05078 and is reported. A window is a tenth of the
// samples, rounded down, so 25 samples use 2.
TEST(MechanicalDegradationDetector, ResponseTrendThresholds) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    bool own_targets;
    std::optional<std::pair<float, float>> want_initial_final_ms;
  };
  const Case cases[] = {
      {"9 samples are too few", answers(9, 0.5f, 4.0f, 0.0625f, 0.125f, 0.5f), true, std::nullopt},
      {"10 samples: windows of 1", answers(10, 0.5f, 4.5f, 0.0625f, 0.125f, 0.5f), true,
       std::pair{62.5f, 500.0f}},
      {"25 samples: windows of 2",
       [] {
         // The two edits make the values inside each window differ, so the result shows averaging:
         // (0.125 + 0.375) / 2 = 0.25 at the start and (0.75 + 0.875) / 2 = 0.8125 at the end.
         auto a = answers(25, 0.25f, 6.0f, 0.125f, 0.5f, 0.875f, 2);
         a[1].delay = 0.375f;
         a[23].delay = 0.75f;
         return a;
       }(),
       true, std::pair{250.0f, 812.5f}},
      {"0.05 s to 0.35 s over 5 s: slope 0.06", answers(10, 0.5f, 5.0f, 0.05f, 0.2f, 0.35f), true,
       std::pair{50.0f, 350.0f}},
      {"0.05 s to 0.35 s over 10 s: slope 0.03", answers(10, 1.0f, 10.0f, 0.05f, 0.2f, 0.35f),
       false, std::nullopt},
      {"slope exactly 0.05", answers(10, 0.5f, 5.0f, 0.0625f, 0.125f, 0.3125f), true, std::nullopt},
      {"slope just above 0.05", answers(10, 0.5f, 5.0f, 0.0625f, 0.125f, 0.31640625f), true,
       std::pair{62.5f, 316.40625f}},
      {"all at one command time: span 0", answers(10, 0.0f, 0.0f, 0.0625f, 0.125f, 0.5f), true,
       std::nullopt},
      {"falling delays", answers(10, 0.5f, 4.5f, 0.5f, 0.25f, 0.0625f), true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ControlMessage> commands;
    std::vector<JointState> states;
    (c.own_targets ? add_own_targets : add_one_target)(c.answers, commands, states);
    const auto f = MechanicalDegradationDetector::check_response_time_trend(commands, states);
    ASSERT_EQ(f.has_value(), c.want_initial_final_ms.has_value());
    if (!f) continue;
    // The delay is recovered by subtracting times, which loses digits. For 5.35 − 5 the error can
    // reach about 0.00024 ms, hence a tolerance where other tests compare exactly.
    EXPECT_NEAR(f->metrics.at("initial_response_time_ms"), c.want_initial_final_ms->first, 1e-3);
    EXPECT_NEAR(f->metrics.at("final_response_time_ms"), c.want_initial_final_ms->second, 1e-3);
  }
  std::vector<ControlMessage> commands;
  std::vector<JointState> states;
  add_one_target(answers(10, 1.0f, 9.0f, 0.0625f, 0.25f, 0.9375f), commands, states);
  // The same answers do give a finding in the next test, so the empty list is the cause of the
  // silence here.
  EXPECT_FALSE(MechanicalDegradationDetector::check_response_time_trend({}, states));
  EXPECT_FALSE(MechanicalDegradationDetector::check_response_time_trend(commands, {}));
}

// The delay grows by 875 ms over the 9 s between first and last command, which is 350000 ms per
// hour, or about 5.8 min per hour. The degradation factor is 937.5 / 62.5 = 15. With no wheel or
// motion data, detect() returns this finding alone.
TEST(MechanicalDegradationDetector, ResponseTimeFindingInFull) {
  MissionAnalysisData data;
  add_one_target(answers(10, 1.0f, 9.0f, 0.0625f, 0.25f, 0.9375f), data.control_messages,
                 data.joint_states);
  data.names = testing::test_names();
  const auto fs = MechanicalDegradationDetector{}.detect(data);
  ASSERT_EQ(fs.size(), 1u);
  const auto& f = fs[0];
  EXPECT_EQ(f.domain, RealityDomain::Physical);
  EXPECT_EQ(f.category, "Mechanical Degradation");
  EXPECT_EQ(f.finding_type, "Actuator Response Time Increasing");
  EXPECT_EQ(f.severity, Severity::Medium);
  EXPECT_EQ(f.confidence, 0.75f);
  EXPECT_EQ(f.reality_gap_score, 0.85f);
  EXPECT_EQ(f.description,
            "Joint response time increased from 62.5 ms to 938 ms over mission. Trend: +5.8 min "
            "per hour. Likely cause: mechanical wear or thermal effects.");
  ASSERT_EQ(f.evidence.size(), 1u);
  EXPECT_EQ(f.evidence[0].evidence_type, "joint_response_time");
  EXPECT_EQ(f.evidence[0].value, 937.5f);
  // This is the time of the last command, not of its answer at 9.9375.
  EXPECT_EQ(f.evidence[0].timestamp, 9.0f);
  EXPECT_EQ(f.evidence[0].confidence, 0.85f);
  const std::map<std::string, float> metrics = {{"initial_response_time_ms", 62.5f},
                                                {"final_response_time_ms", 937.5f},
                                                {"trend_slope_ms_per_hour", 350000.0f},
                                                {"degradation_factor", 15.0f}};
  EXPECT_EQ(f.metrics, metrics);
  EXPECT_EQ(f.sim_recreation,
            "Model actuator lag: latency(t) = base_latency + wear_factor * (t / "
            "mission_duration). Run Gazebo simulation with increasing joint lag over time.");
  EXPECT_EQ(f.remediation,
            "1. Verify actuator mechanical condition (lubrication, backlash). 2. Tune PID gains "
            "for current hardware state. 3. Consider preemptive maintenance if trend continues.");
  EXPECT_EQ(f.timestamp, std::optional<float>(9.0f));
}

// Readings come one second apart and alternate between left, for even positions, and right. The
// sign of a velocity is its direction.
std::vector<WheelReading> wheels(const std::vector<float>& velocities) {
  std::vector<WheelReading> out;
  for (std::size_t i = 0; i < velocities.size(); ++i) {
    out.push_back(
        {testing::name_id(i % 2 ? "right" : "left"), static_cast<float>(i), velocities[i]});
  }
  return out;
}

// The bias is the difference between the average forward and backward speeds, divided by the
// forward one, and must exceed 0.2. Speeds of 1.25 and 1.0 give 0.25 / 1.25 = 0.2 and no finding;
// 0.99 gives 0.208. The sign does not matter: 1.0 against 1.5 counts as 0.5.
TEST(MechanicalDegradationDetector, WheelSlipThresholds) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> velocities;
    std::optional<float> want_bias;
  };
  // The dead band includes its edges. If the readings at ±0.1 counted in the mixed case, the
  // averages would be about 0.55 and 0.3 at best and the bias would miss the expected 0.5.
  const Case cases[] = {
      {"all forward: no backward readings", {1.0f, 2.0f, 0.5f}, std::nullopt},
      {"forward 1.0, backward 0.75: bias 0.25", {1.0f, -0.75f}, 0.25f},
      {"forward 1.0, backward 0.8: bias 0.2", {1.0f, -0.8f}, std::nullopt},
      {"bias exactly 0.2", {1.25f, -1.0f}, std::nullopt},
      {"bias just above 0.2", {1.25f, -0.99f}, 0.208f},
      {"backward faster counts too", {1.0f, -1.5f}, 0.5f},
      {"dead band ±0.1 and NaN are ignored", {0.1f, -0.1f, 0.05f, nan, 1.0f, -0.5f}, 0.5f},
      {"only the dead band", {0.1f, -0.1f}, std::nullopt},
  };
  // The check needs at least one motion sample, so a single one lets the velocities decide. The
  // calls after the loop cover an empty list on either side.
  const std::vector<MotionSample> motion = {{0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = MechanicalDegradationDetector::check_wheel_slip(wheels(c.velocities), motion);
    ASSERT_EQ(f.has_value(), c.want_bias.has_value());
    if (f) {
      EXPECT_FLOAT_EQ(f->metrics.at("velocity_bias_factor"), *c.want_bias);
    }
  }
  EXPECT_FALSE(MechanicalDegradationDetector::check_wheel_slip(wheels({1.0f, -0.5f}), {}));
  EXPECT_FALSE(MechanicalDegradationDetector::check_wheel_slip({}, motion));
}

TEST(MechanicalDegradationDetector, BothFindingsResponseTimeFirst) {
  MissionAnalysisData data;
  add_one_target(answers(10, 1.0f, 9.0f, 0.0625f, 0.25f, 0.9375f), data.control_messages,
                 data.joint_states);
  // Forward speeds average (1 + 1) / 2 = 1 and the single backward one is 0.75, so the bias is
  // 0.25. The final 0.0 lies in the dead band and adds to neither average, yet its time, 3,
  // becomes the timestamp of the finding.
  data.wheel_readings = wheels({1.0f, -0.75f, 1.0f, 0.0f});
  data.motion_samples = {{0.0f}};
  data.names = testing::test_names();
  const auto fs = MechanicalDegradationDetector{}.detect(data);
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[0].finding_type, "Actuator Response Time Increasing");
  const auto& f = fs[1];
  EXPECT_EQ(f.domain, RealityDomain::Physical);
  EXPECT_EQ(f.category, "Mechanical Degradation");
  EXPECT_EQ(f.finding_type, "Wheel Slip Asymmetry");
  EXPECT_EQ(f.severity, Severity::Medium);
  EXPECT_EQ(f.confidence, 0.7f);
  EXPECT_EQ(f.reality_gap_score, 0.75f);
  EXPECT_EQ(f.description,
            "Wheel slip asymmetry detected: forward avg 1.00 m/s, backward avg 0.75 m/s. Bias: "
            "25%. Likely cause: uneven tire wear or wheel misalignment.");
  ASSERT_EQ(f.evidence.size(), 1u);
  EXPECT_EQ(f.evidence[0].evidence_type, "wheel_velocity_bias");
  EXPECT_EQ(f.evidence[0].value, 0.25f);
  EXPECT_EQ(f.evidence[0].timestamp, 3.0f);
  EXPECT_EQ(f.evidence[0].confidence, 0.7f);
  const std::map<std::string, float> metrics = {{"forward_avg_velocity", 1.0f},
                                                {"backward_avg_velocity", 0.75f},
                                                {"velocity_bias_factor", 0.25f}};
  EXPECT_EQ(f.metrics, metrics);
  EXPECT_EQ(f.sim_recreation,
            "Model wheel wear: friction_left = base_friction * (1.0 - wear_factor). Simulate with "
            "one wheel having 20% less friction than the other.");
  EXPECT_EQ(f.remediation,
            "1. Inspect tire tread depth (one wheel more worn than other). 2. Check wheel "
            "alignment. 3. Consider tire replacement.");
  EXPECT_EQ(f.timestamp, std::optional<float>(3.0f));
}

}  // namespace
}  // namespace vantrel::analyzers
