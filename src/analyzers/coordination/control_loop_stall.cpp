/*
 * Looks for silences in the command stream that are long compared with its usual pace, and turns
 * them into at most one finding. check_stalls sorts the message times, takes the median of the
 * positive gaps as the pace, collects the gaps that reach a multiple of it, and grades them by
 * length and number. detect then names the streams involved. All targets share one timeline, so a
 * target that falls silent while others keep receiving commands shows no gap.
 */
#include "analyzers/coordination/control_loop_stall.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "analyzers/stats.hpp"
#include "core/format.hpp"

namespace vantrel::analyzers {
namespace {

constexpr std::size_t k_min_messages = 20;
// Twenty messages give at most 19 intervals, so at the minimum count a single repeated or NaN time
// is enough to end the check.
constexpr std::size_t k_min_intervals = 19;
constexpr float k_stall_factor = 10.0f;
constexpr float k_high_duration_fraction = 0.1f;
constexpr std::size_t k_medium_stall_count = 3;
constexpr float k_finding_confidence = 0.7f;
constexpr float k_gap_score = 0.55f;
constexpr float k_evidence_confidence = 0.7f;
// The stalls a finding lists, longest first.
constexpr std::size_t k_listed_stalls = 3;
// More command streams than this are counted rather than named.
constexpr std::size_t k_named_streams = 3;

constexpr FindingText k_stall_text{
    .domain = RealityDomain::Coordination,
    .category = "Control Loop Stability",
    .title = "Control Loop Stall",
    .sim_recreation =
        "Inject occasional control-loop scheduling jitter/stalls into the simulated control stack "
        "rather than assuming a perfectly regular command cadence.",
    .remediation =
        "Correlate stall timestamps with system logs (CPU load, driver errors) to determine root "
        "cause; if this recurs across missions, consider control-loop watchdog/recovery logic.",
};

// start is the time of the last command before the silence, gap the seconds until the next one.
struct Stall {
  float start = 0.0f;
  float gap = 0.0f;
};

// Ascending, NaN last: a NaN time then only meets other NaNs or the last finite time, and every
// difference it takes part in is NaN, which no comparison below accepts.
std::vector<float> sorted_times(const std::vector<ControlMessage>& messages) {
  std::vector<float> times;
  times.reserve(messages.size());
  for (const auto& m : messages) times.push_back(m.timestamp);
  // NaN is handled apart: under a plain < it would be equivalent to every number, which is no
  // strict weak order and makes std::sort undefined.
  std::sort(times.begin(), times.end(), [](float a, float b) {
    if (std::isnan(a)) return false;
    return std::isnan(b) || a < b;
  });
  return times;
}

std::optional<RealityGapFinding> check_stalls(const std::vector<ControlMessage>& messages,
                                              float duration_seconds) {
  if (messages.size() < k_min_messages) return std::nullopt;
  const std::vector<float> times = sorted_times(messages);

  std::vector<float> intervals;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const float d = times[i] - times[i - 1];
    // Repeated times would add zeros and pull down the median, and the threshold with it. NaN
    // differences fail this test too.
    if (d > 0.0f) intervals.push_back(d);
  }
  if (intervals.size() < k_min_intervals) return std::nullopt;
  const float median = stats::upper_median(intervals);
  if (!(median > 0.0f)) return std::nullopt;
  const float threshold = median * k_stall_factor;

  std::vector<Stall> stalls;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const float gap = times[i] - times[i - 1];
    // With a median of 0.1 s the threshold is 1 s, so neighbouring commands at 4.0 s and 6.5 s
    // record the stall {4.0, 2.5}. A gap exactly at the threshold counts.
    if (gap >= threshold) stalls.push_back({times[i - 1], gap});
  }
  if (stalls.empty()) return std::nullopt;

  Stall longest{stalls.front().start, 0.0f};
  float total = 0.0f;
  for (const Stall& s : stalls) {
    // Strictly greater, so of equal gaps the earliest is kept.
    if (s.gap > longest.gap) longest = s;
    total += s.gap;
  }

  Severity severity = Severity::Low;
  // Length outranks number: in a 60 s mission one gap above about 6 s is High, while shorter gaps
  // need at least four stalls for Medium.
  if (longest.gap > duration_seconds * k_high_duration_fraction) {
    severity = Severity::High;
  } else if (stalls.size() > k_medium_stall_count) {
    severity = Severity::Medium;
  }

  RealityGapFinding f = make_finding(
      k_stall_text, severity, k_finding_confidence, k_gap_score,
      "Control command stream stalled " + std::to_string(stalls.size()) +
          " time(s) during the mission; the longest gap was " + core::format_duration(longest.gap) +
          " vs a typical inter-command interval of " + core::format_duration(median) + " (" +
          core::format_significant(longest.gap / median, 3) +
          "x). Simulated control loops rarely stall this way \u2014 likely causes include "
          "scheduler "
          "contention, driver hangs, or (in multi-robot deployments) coordination backpressure "
          "that "
          "this single-robot data can't distinguish further.");
  f.evidence.push_back({"control_message_gap", longest.gap, longest.start, k_evidence_confidence});
  f.metrics["stall_count"] = static_cast<float>(stalls.size());
  f.metrics["longest_stall_sec"] = longest.gap;
  f.metrics["total_stall_sec"] = total;
  f.metrics["median_interval_sec"] = median;
  f.timestamp = longest.start;
  std::vector<Stall> listed = stalls;
  // Stable, so equal gaps stay in time order and the first occurrence listed is the same stall as
  // longest.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Stall& a, const Stall& b) { return a.gap > b.gap; });
  if (listed.size() > k_listed_stalls) listed.resize(k_listed_stalls);
  for (const Stall& s : listed) f.occurrences.push_back({"", s.start, s.gap});
  return f;
}

}  // namespace

std::vector<RealityGapFinding> ControlLoopStallDetector::detect(
    const MissionAnalysisData& data) const {
  std::vector<RealityGapFinding> out;
  if (auto f = check_stalls(data.control_messages, data.duration_seconds)) {
    // Grouping by target only fills the subject; the stalls were measured on the merged stream.
    // Three streams are listed by name, four become "4 command streams".
    const auto streams = stats::group_in_first_seen_order(
        data.control_messages, [](const ControlMessage& m) { return m.target; });
    if (streams.size() > k_named_streams) {
      f->subject = std::to_string(streams.size()) + " command streams";
    } else {
      for (const auto& s : streams)
        f->subject += (f->subject.empty() ? "" : ", ") + data.names[s.front()->target];
    }
    out.push_back(std::move(*f));
  }
  return out;
}

}  // namespace vantrel::analyzers
