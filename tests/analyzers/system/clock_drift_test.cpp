/*
 * Runs the drift and timestamp-reversal checks of ClockDriftDetector on synthetic message times.
 * Two generators make the times: one gives an exactly quadratic series whose drift is known to the
 * last bit, the other a seeded recording with jitter, losses, a gap and a burst, whose drift is
 * known within a tolerance. The times are then tagged with a sensor and passed to
 * check_sensor_timing, check_timestamp_reversals or detect, or go to estimate_drift_ppm through
 * drift_of. Records carry name ids, so the detector also gets the table from testing::test_names()
 * to print sensor names in its findings.
 */
#include "analyzers/system/clock_drift.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/analysis_builders.hpp"

namespace vantrel::analyzers {
namespace {

// A sensor whose interval changes linearly: intervals P + (2j − (N−1))·ε for j = 0 … N−1, so
// the times are exactly quadratic in the sample index and the drift is exactly 2·ε·N / P in
// relative terms. All values are dyadic, so the times are exact in 32 bits.
std::vector<float> quadratic_times(int intervals, double period, double epsilon, double start = 0) {
  std::vector<float> out;
  // The running sum stays in double and only the pushed copy is narrowed, so rounding one time to
  // 32 bits does not carry into the next.
  double t = start;
  out.push_back(static_cast<float>(t));
  // The offsets cancel over the whole run, so the last of the intervals + 1 times is start +
  // intervals · period: 20 intervals of 0.125 s from 10 s end at 12.5 s. A negative epsilon makes
  // the intervals shrink.
  for (int j = 0; j < intervals; ++j) {
    t += period + (2 * j - (intervals - 1)) * epsilon;
    out.push_back(static_cast<float>(t));
  }
  return out;
}

// A recorded sensor: nominal period lengthening linearly by `lengthening` over the recording,
// with jitter on each time (a fraction of the period), random losses, a 30 s gap from 60 s on
// and a burst of 10 messages 0.5 ms apart in the middle.
struct Recording {
  double rate_hz = 10;
  double seconds = 180;
  double jitter = 0;
  double loss = 0;
  bool gap = false;
  bool burst = false;
  double lengthening = 0;
  unsigned seed = 1;
};

// The interval after message k is period · (1 + lengthening · k / (n − 1)), so it grows from the
// plain period to period · (1 + lengthening). As n − 1 is the divisor, a recording should have at
// least two messages. The result need not be sorted: with jitter above 0.5 two neighbouring times
// can swap.
std::vector<float> recorded_times(const Recording& r) {
  std::mt19937 rng(r.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double period = 1.0 / r.rate_hz;
  const auto n = static_cast<std::size_t>(r.seconds * r.rate_hz);
  std::vector<float> out;
  double nominal = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double here = nominal;
    // The nominal clock moves on before a message can be dropped, so a loss or the gap leaves a
    // hole and does not shift the later messages.
    nominal += period * (1 + r.lengthening * static_cast<double>(k) / static_cast<double>(n - 1));
    // Both random draws are made for each message, even if it is then dropped, so one seed gives
    // the same jitter whatever the loss and gap settings are.
    const double offset = (unit(rng) * 2 - 1) * r.jitter * period;
    if (unit(rng) < r.loss) continue;
    if (r.gap && here >= 60 && here < 90) continue;
    out.push_back(static_cast<float>(here + offset));
    // The burst depends on the middle message: if that one was lost or fell in the gap, the loop
    // has already moved on and no burst is added. The last extra message comes 5 ms after the
    // middle one.
    if (r.burst && k == n / 2) {
      for (int j = 1; j <= 10; ++j) out.push_back(static_cast<float>(here + offset + j * 0.0005));
    }
  }
  return out;
}

// Keeps the order of the times, even where they run backward, because the reversal check depends
// on the order of the records.
std::vector<MessageTimestamp> records_of(const std::string& sensor, const std::vector<float>& ts) {
  std::vector<MessageTimestamp> out;
  for (float t : ts) out.push_back({testing::name_id(sensor), t});
  return out;
}

void append(std::vector<MessageTimestamp>& to, const std::vector<MessageTimestamp>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Calls the estimator directly, with the median of the intervals between 0 s and 1 s as the
// expected interval. The bounds keep ties, backward steps and the 30 s gap out of the median, but
// the estimator still gets the full list of times. The times must contain at least one such
// interval, as the median is an element of that list.
float drift_of(const std::vector<float>& times) {
  std::vector<float> accepted;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const float d = times[i] - times[i - 1];
    if (d > 0 && d < 1.0f) accepted.push_back(d);
  }
  // For an even count this is the upper of the two middle values: with 20 intervals, the one at
  // index 10.
  std::sort(accepted.begin(), accepted.end());
  return ClockDriftDetector::estimate_drift_ppm(times, accepted[accepted.size() / 2]);
}

// None of these recordings has any lengthening, so a slope found here can only come from jitter,
// losses, the gap or the burst, and must not lead to a finding.
TEST(ClockDriftDetector, OrdinaryRecordingsReportNoDrift) {
  struct Case {
    const char* name;
    Recording r;
  };
  const Case cases[] = {
      {"10 Hz steady", {}},
      {"10 Hz jitter", {.jitter = 0.2}},
      {"10 Hz loss", {.loss = 0.01}},
      {"10 Hz gap", {.gap = true}},
      {"10 Hz burst", {.burst = true}},
      {"10 Hz everything", {.jitter = 0.2, .loss = 0.01, .gap = true, .burst = true}},
      {"50 Hz everything",
       {.rate_hz = 50, .jitter = 0.2, .loss = 0.01, .gap = true, .burst = true}},
      {"1 Hz everything", {.rate_hz = 1, .jitter = 0.2, .loss = 0.01, .gap = true, .burst = true}},
      {"1 Hz jitter", {.rate_hz = 1, .jitter = 0.2}},
      // Receive times of a sender whose messages arrive in bursts: jitter close to the period,
      // so the median interval is not the period.
      {"50 Hz delivered in bursts", {.rate_hz = 50, .jitter = 0.7}},
      {"100 Hz delivered in bursts", {.rate_hz = 100, .jitter = 0.9, .loss = 0.01}},
  };
  for (const auto& c : cases) {
    // The seed changes jitter and losses only, so cases with neither repeat the same recording ten
    // times.
    for (unsigned seed = 1; seed <= 10; ++seed) {
      SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
      Recording r = c.r;
      r.seed = seed;
      const auto records = records_of("lidar", recorded_times(r));
      EXPECT_FALSE(
          ClockDriftDetector::check_sensor_timing(records, testing::test_names()).has_value());
    }
  }
}

// The intervals change by the fraction `lengthening` from start to end, so the expected drift is
// lengthening · 10⁶: 0.005 gives 5 000 ppm, and a negative value a negative drift. The tolerances
// in the table are 5 % of the expected value.
TEST(ClockDriftDetector, SteadyLengtheningGivesItsRelativeChange) {
  struct Case {
    const char* name;
    Recording r;
    float want_ppm;
    float tolerance_ppm;
  };
  const Case cases[] = {
      {"10 Hz +0.1 %", {.lengthening = 0.001}, 1000, 50},
      {"10 Hz +0.5 %", {.lengthening = 0.005}, 5000, 250},
      {"50 Hz +0.5 %", {.rate_hz = 50, .lengthening = 0.005}, 5000, 250},
      {"10 Hz -0.5 %", {.lengthening = -0.005}, -5000, 250},
      {"10 Hz +0.5 % with losses and a gap",
       {.loss = 0.01, .gap = true, .lengthening = 0.005},
       5000,
       250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(drift_of(recorded_times(c.r)), c.want_ppm, c.tolerance_ppm);
  }
  // With ±20 % jitter on each of 1 800 times the estimate carries its own noise.
  for (double lengthening : {0.001, 0.005}) {
    for (unsigned seed = 1; seed <= 10; ++seed) {
      SCOPED_TRACE("jittered " + std::to_string(lengthening) + " seed " + std::to_string(seed));
      const Recording r{.jitter = 0.2, .lengthening = lengthening, .seed = seed};
      // The 150 ppm are absolute: 15 % of the 1 000 ppm case, but 3 % of the 5 000 ppm one.
      EXPECT_NEAR(drift_of(recorded_times(r)), lengthening * 1e6, 150);
    }
  }
}

TEST(ClockDriftDetector, ThresholdIsStrictlyAbove500Ppm) {
  // P = 125/1024 s and N = 32: ε = 2⁻²⁰ gives exactly 500 ppm from exact 32-bit times. The
  // other rows need finer times than 32 bits hold, which moves them by a few hundredths of a ppm.
  const double period = 125.0 / 1024.0, epsilon = std::ldexp(1.0, -20);
  struct Case {
    const char* name;
    double epsilon;
    float want_ppm;
    float tolerance_ppm;
    bool reported;
  };
  // A tolerance of 0 demands exactly ±500 ppm, because the smallest rounding error could push the
  // value over the strict limit. The factors 1 ± 1/256 move the drift by 500 / 256 ≈ 1.95 ppm,
  // well outside the 0.2 ppm tolerance.
  const Case cases[] = {
      {"just below", epsilon * (1 - 1.0 / 256), 498.046875f, 0.2f, false},
      {"at", epsilon, 500.0f, 0.0f, false},
      {"just above", epsilon * (1 + 1.0 / 256), 501.953125f, 0.2f, true},
      {"slowing at", -epsilon, -500.0f, 0.0f, false},
      {"slowing just above", -epsilon * (1 + 1.0 / 256), -501.953125f, 0.2f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto times = quadratic_times(32, period, c.epsilon);
    const float ppm = drift_of(times);
    EXPECT_NEAR(ppm, c.want_ppm, c.tolerance_ppm);
    const auto finding =
        ClockDriftDetector::check_sensor_timing(records_of("imu", times), testing::test_names());
    ASSERT_EQ(finding.has_value(), c.reported);
    if (finding) {
      // Compared exactly, so the interval filter and median in drift_of must lead to the same
      // float as the detector's own path.
      EXPECT_EQ(finding->metrics.at("imu_drift_ppm"), ppm);
    }
  }
}

TEST(ClockDriftDetector, DriftFindingIsComplete) {
  // Intervals from 0.125 − 19ε to 0.125 + 19ε with ε = 2⁻¹²: mean 0.125, drift +78 125 ppm.
  const auto times = quadratic_times(20, 0.125, std::ldexp(1.0, -12), 10.0);
  const auto finding = ClockDriftDetector::check_sensor_timing(records_of("camera_front", times),
                                                               testing::test_names());
  ASSERT_TRUE(finding.has_value());
  const RealityGapFinding& f = *finding;
  EXPECT_EQ(f.domain, RealityDomain::System);
  EXPECT_EQ(f.category, "Temporal Synchronization");
  EXPECT_EQ(f.finding_type, "camera_front Clock Drift");
  EXPECT_EQ(f.severity, Severity::High);
  EXPECT_FLOAT_EQ(f.confidence, 0.9f);
  EXPECT_FLOAT_EQ(f.reality_gap_score, 0.92f);
  // The text rounds 78 125 to 78 130, while metrics, evidence and the simulation formula keep the
  // full value. One second of skew takes 10⁶ / 78 125 = 12.8 s.
  EXPECT_EQ(f.description,
            "Sensor camera_front clock running 78130 ppm fast. After 12.8 s, will be ~1.0 s out "
            "of sync.");
  ASSERT_EQ(f.evidence.size(), 1u);
  EXPECT_EQ(f.evidence[0].evidence_type, "message_interval_drift");
  EXPECT_FLOAT_EQ(f.evidence[0].value, 78125.0f);
  EXPECT_FLOAT_EQ(f.evidence[0].timestamp, 12.5f);
  EXPECT_FLOAT_EQ(f.evidence[0].confidence, 0.92f);
  // The whole map is compared with exact float equality, so an additional metric fails the test
  // too. The last entry is the 12.8 s in hours, about 0.00356.
  const std::map<std::string, float> want_metrics = {
      {"camera_front_drift_ppm", 78125.0f},
      {"camera_front_expected_interval_ms", 125.0f},
      {"camera_front_hours_to_1s_skew", 1e6f / (78125.0f * 3600.0f)},
  };
  EXPECT_EQ(f.metrics, want_metrics);
  EXPECT_EQ(f.sim_recreation, "Per-sensor clock model: time_camera_front(t) = t * (1 + 0.078125)");
  EXPECT_EQ(f.remediation,
            "1. Verify NTP (Network Time Protocol) is synchronized and working. 2. Check sensor "
            "hardware real-time clock (RTC) accuracy. 3. Increase time synchronization frequency "
            "(e.g., NTP update rate). 4. Consider using GPS-disciplined clock if available.");
  EXPECT_EQ(f.timestamp, std::optional<float>(12.5f));

  // With shrinking intervals the description gives the magnitude and the word "slow", while the
  // formula keeps the sign and so reads 1 + -0.078125.
  const auto slow = ClockDriftDetector::check_sensor_timing(
      records_of("imu", quadratic_times(20, 0.125, -std::ldexp(1.0, -12))), testing::test_names());
  ASSERT_TRUE(slow.has_value());
  EXPECT_EQ(slow->description,
            "Sensor imu clock running 78130 ppm slow. After 12.8 s, will be ~1.0 s out of sync.");
  EXPECT_EQ(slow->sim_recreation, "Per-sensor clock model: time_imu(t) = t * (1 + -0.078125)");

  // 1 000 ppm: 1 000 000 / 3 600 000 hours, 1 000 s.
  const auto thousand = ClockDriftDetector::check_sensor_timing(
      records_of("gps", quadratic_times(32, 125.0 / 1024.0, std::ldexp(1.0, -19))),
      testing::test_names());
  ASSERT_TRUE(thousand.has_value());
  EXPECT_EQ(thousand->description,
            "Sensor gps clock running 1000 ppm fast. After 16.7 min, will be ~1.0 s out of sync.");
}

TEST(ClockDriftDetector, MinimumCountsAndChoiceAmongSensors) {
  const double e = std::ldexp(1.0, -12);
  const auto strong = quadratic_times(20, 0.125, e);        // 78 125 ppm, 21 stamps
  const auto stronger = quadratic_times(20, 0.125, 2 * e);  // 156 250 ppm
  // n must not exceed the length of v, or resize would append zero stamps, which read as a jump
  // back to 0.
  auto first_n = [](std::vector<float> v, std::size_t n) {
    v.resize(n);
    return v;
  };

  struct Case {
    const char* name;
    std::vector<MessageTimestamp> records;
    std::optional<std::string> want_title;
  };
  std::vector<Case> cases;
  cases.push_back({"19 records in total", records_of("a", first_n(strong, 19)), std::nullopt});
  {
    // 20 records, but the drifting sensor has only 19 of them.
    auto r = records_of("a", first_n(strong, 19));
    // The single stamp of "b" lifts the total to 20, so only a limit on the stamps of each sensor
    // can hold back the finding for "a".
    append(r, records_of("b", {100.0f}));
    cases.push_back({"19 stamps of one sensor", r, std::nullopt});
  }
  cases.push_back({"20 stamps", records_of("a", first_n(strong, 20)), "a Clock Drift"});
  {
    // The sensor with the larger drift is listed second, so order alone cannot produce the
    // expected title.
    auto r = records_of("slow", strong);
    append(r, records_of("fast", stronger));
    cases.push_back({"larger magnitude wins", r, "fast Clock Drift"});
  }
  {
    auto r = records_of("first", strong);
    append(r, records_of("second", strong));
    cases.push_back({"equal magnitude: first sensor wins", r, "first Clock Drift"});
  }
  {
    // Interleaved: "late" has the larger drift but its first record comes after "early"'s.
    std::vector<MessageTimestamp> r;
    // Both sensors get the same stamps, so their drifts tie and the first record decides. The
    // records must be separated by sensor before intervals are taken, as each pair is 0 s apart.
    for (std::size_t i = 0; i < strong.size(); ++i) {
      r.push_back({testing::name_id("early"), strong[i]});
      r.push_back({testing::name_id("late"), strong[i]});
    }
    cases.push_back({"equal magnitude interleaved", r, "early Clock Drift"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = ClockDriftDetector::check_sensor_timing(c.records, testing::test_names());
    ASSERT_EQ(f.has_value(), c.want_title.has_value());
    if (f) {
      EXPECT_EQ(f->finding_type, *c.want_title);
    }
  }
}

TEST(ClockDriftDetector, TenAcceptedIntervalsAreNeeded) {
  // 20 stamps: a strongly lengthening run of `accepted` short intervals, then steps of 1.5 s.
  auto stamps = [](int accepted) {
    std::vector<float> out{0.0f};
    for (int j = 0; j < 19; ++j) {
      // For 10 accepted intervals the short steps run from 0.125 s to 0.125 + 9 · 0.0078125 =
      // 0.1953125 s. The 1.5 s steps are too long to be accepted but keep the count at 20 stamps,
      // so the two calls below differ only in the number of accepted intervals.
      out.push_back(out.back() + (j < accepted ? 0.125f + 0.0078125f * j : 1.5f));
    }
    return records_of("a", out);
  };
  EXPECT_FALSE(
      ClockDriftDetector::check_sensor_timing(stamps(9), testing::test_names()).has_value());
  EXPECT_TRUE(
      ClockDriftDetector::check_sensor_timing(stamps(10), testing::test_names()).has_value());
}

// A reversal is a record earlier than the one directly before it. Steps to and from NaN do not
// count, as comparisons with NaN are false, and the 1.0 and 0.5 on either side of it are not
// neighbours.
TEST(ClockDriftDetector, TimestampReversals) {
  struct Case {
    const char* name;
    std::vector<float> times;
    std::optional<float> want_count, want_time, want_evidence_time;
  };
  // In the first row time steps back twice, from 2.0 to 1.5 and from 3.0 to 2.5. The finding
  // carries the time before the first step back, 2.0, and the evidence the time where the last one
  // lands, 2.5.
  const Case cases[] = {
      {"two reversals", {1.0f, 2.0f, 1.5f, 3.0f, 2.5f}, 2.0f, 2.0f, 2.5f},
      {"one record", {5.0f}, std::nullopt, std::nullopt, std::nullopt},
      {"two records reversed", {5.0f, 4.0f}, 1.0f, 5.0f, 4.0f},
      {"never decreasing, with ties",
       {1.0f, 1.0f, 2.0f, 2.0f},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"NaN is no reversal", {1.0f, NAN, 0.5f, 2.0f}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = ClockDriftDetector::check_timestamp_reversals(records_of("s", c.times),
                                                                 testing::test_names());
    ASSERT_EQ(f.has_value(), c.want_count.has_value());
    if (!f) continue;
    EXPECT_EQ(f->metrics, (std::map<std::string, float>{{"reversal_count", *c.want_count}}));
    EXPECT_EQ(f->timestamp, c.want_time);
    ASSERT_EQ(f->evidence.size(), 1u);
    EXPECT_EQ(f->evidence[0].timestamp, *c.want_evidence_time);
    EXPECT_EQ(f->evidence[0].value, *c.want_count);
  }

  const auto f = ClockDriftDetector::check_timestamp_reversals(
      records_of("s", {1.0f, 2.0f, 1.5f, 3.0f, 2.5f}), testing::test_names());
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->domain, RealityDomain::System);
  EXPECT_EQ(f->category, "Temporal Synchronization");
  EXPECT_EQ(f->finding_type, "Timestamp Reversal");
  EXPECT_EQ(f->severity, Severity::Critical);
  EXPECT_FLOAT_EQ(f->confidence, 0.99f);
  EXPECT_FLOAT_EQ(f->reality_gap_score, 0.85f);
  EXPECT_EQ(f->description,
            "Timestamp reversals detected (2 occurrences). Indicates ROS bag corruption, clock "
            "reset, or time jump event.");
  EXPECT_EQ(f->evidence[0].evidence_type, "timestamp_reversals");
  EXPECT_FLOAT_EQ(f->evidence[0].confidence, 0.99f);
  EXPECT_EQ(f->sim_recreation,
            "Inject timestamp reversals in replay: randomly skip backward in time at specific "
            "indices.");
  EXPECT_EQ(f->remediation,
            "1. Regenerate ROS bag from source (may be corrupted). 2. Check for clock resets "
            "during bag recording. 3. Use bag filter/repair tools to fix timestamps. 4. Review "
            "system logs during mission for NTP issues.");
}

TEST(ClockDriftDetector, DetectAppendsDriftThenReversal) {
  MissionAnalysisData data;
  data.message_timestamps = records_of("imu", quadratic_times(20, 0.125, std::ldexp(1.0, -12)));
  // The imu stamps end at 2.5 s, so the gps record at 0.5 s is a step back in list order although
  // it belongs to another sensor. With one stamp, gps cannot have a drift finding itself.
  append(data.message_timestamps, records_of("gps", {0.5f}));
  data.names = testing::test_names();
  const auto findings = ClockDriftDetector{}.detect(data);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].finding_type, "imu Clock Drift");
  EXPECT_EQ(findings[1].finding_type, "Timestamp Reversal");

  // 19 records: the drift check does not run, the reversal check does.
  data.message_timestamps =
      records_of("imu", {3, 2, 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
  data.names = testing::test_names();
  const auto thin = ClockDriftDetector{}.detect(data);
  // The steps from 3 to 2 and from 2 to 1 are gathered in one finding.
  ASSERT_EQ(thin.size(), 1u);
  EXPECT_EQ(thin[0].finding_type, "Timestamp Reversal");
  EXPECT_TRUE(ClockDriftDetector{}.detect(MissionAnalysisData{}).empty());
}

}  // namespace
}  // namespace vantrel::analyzers
