#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyzers/finding.hpp"
#include "core/event.hpp"
#include "core/result.hpp"

namespace vantrel::report {

// ---- One mission, read once without payloads ----

// A topic's receive times in Unix nanoseconds, in time order.
struct TopicTimes {
  std::string name = {};
  std::string type = {};
  std::vector<std::int64_t> times = {};
  std::string robot = {};                    // the robot its events belong to
  std::optional<core::EventKind> kind = {};  // the events its messages make, if any
};

// What `compare` needs of one mission: its overview counts and every topic's receive times.
struct MissionTimes {
  std::string name;     // the file's stem, or the folder's own name
  std::string storage;  // "sqlite3", "mcap", or "sqlite3+mcap" for a folder mixing them
  std::optional<std::int64_t> start_ns, end_ns;
  std::uint64_t messages = 0;
  // Events as `load_mission` makes them: one per message of a recognised topic.
  std::uint64_t events = 0;
  // Events per sensor, in the order of core::k_sensor_names (as `list` counts them).
  std::array<std::uint64_t, 5> sensor_events{};
  std::vector<TopicTimes> topics;  // in order of first appearance, joined by name
};

// Reads the bag at `path` (any storage the reader accepts) in one pass without payloads. Fails
// like bag::load_mission: read_error for a path that cannot be inspected, invalid_format for
// another kind of file, parse_error for damaged data.
core::Result<MissionTimes> read_mission_times(const std::string& path);

// What one side of a comparison keeps: one robot's topics, and messages within [start, end]
// (Unix ns, both inclusive).
struct SideFilter {
  std::optional<std::string> robot;
  std::optional<std::int64_t> start_ns, end_ns;
  bool empty() const { return !robot && !start_ns && !end_ns; }
};

// Narrows `m` to what `filter` keeps and counts its overview again: other robots' topics leave,
// messages outside the window too (their topics stay, with the messages left).
void narrow_mission_times(MissionTimes& m, const SideFilter& filter);

// ---- Per-topic timing figures ----

// The timing of one topic's messages. Periods are inter-arrival times in seconds; they need two
// messages, and are absent with fewer.
struct TopicTiming {
  std::uint64_t count = 0;
  double rate_hz = 0;  // (count − 1) ÷ (last − first); 0 without a time span
  std::optional<double> median_period_s, p99_period_s, longest_gap_s;
  // The share (0..1) of inter-arrival times longer than 1.5 × the median period: messages that
  // came late or after a dropped one.
  double late_share = 0;
  std::optional<double> first_s;  // the first message, seconds after the mission's origin
};

// The figures of `times` (Unix nanoseconds, any order) seen from `origin_ns`. The 99th percentile
// is the nearest-rank one. Never fails.
TopicTiming compute_topic_timing(std::vector<std::int64_t> times, std::int64_t origin_ns);

// ---- Two missions side by side ----

// How topics are matched and where each mission's clock starts.
struct CompareOptions {
  // Topics under this namespace ("/robot1") are matched without it; topics outside it are left
  // out. Empty: every topic, by its full name.
  std::string namespace_a, namespace_b;
  // Matched topic name whose first message is each mission's origin; empty: the first message of
  // the mission. Messages before the origin are left out of the per-topic figures.
  std::string align_topic;
};

// "/robot1/scan" under "/robot1" is "/scan"; nothing for a topic outside the namespace. An empty
// or "/" namespace keeps every name.
std::optional<std::string> name_in_namespace(std::string_view topic, std::string_view ns);

struct MissionOverview {
  std::string name, storage;
  std::optional<std::int64_t> start_ns;
  std::optional<double> duration_s;
  std::uint64_t events = 0, messages = 0;
};

// Marks on a per-topic row beyond which the difference matters.
inline constexpr double k_rate_mark_fraction = 0.10;  // rate off by more than 10 %
inline constexpr double k_p99_mark_factor = 2.0;      // p99 period more than twice the other
// A late share differs in earnest when it is over twice the other side's and more than five
// percentage points above it: a recorder that loses 1-2 % of its messages is ordinary, and one
// side at 1.5 % against 0 % is no fault.
inline constexpr double k_late_mark_factor = 2.0;
inline constexpr double k_late_mark_share = 0.05;
// The longest gap matters when it is over three times the other side's and longer than a second.
inline constexpr double k_gap_mark_factor = 3.0;
inline constexpr double k_gap_mark_seconds = 1.0;

struct TopicComparison {
  std::string name;  // as matched
  std::string type_a, type_b;
  std::optional<TopicTiming> a, b;  // nothing: the topic is missing on that side
  // The largest symmetric relative difference of the figures (|b − a| ÷ max(|a|, |b|), the late
  // share as a plain difference), 0..1; 1 for a topic on one side only.
  double difference = 0;
  std::vector<std::string> marks;  // "only in A", "only in B", "type", "rate", "p99", "late",
                                   // "gap"
};

struct SensorComparison {
  std::string sensor;
  std::uint64_t a = 0, b = 0;
};

struct FindingSide {
  std::string title;  // as the detector wrote it
  analyzers::Severity severity = analyzers::Severity::Low;
  float score = 0;
  std::string robot;          // the robot it was found on; empty for the whole recording
  std::optional<float> time;  // seconds into the mission, when the finding has a moment
};

struct FindingComparison {
  std::string key;  // the title without the side's robot prefix and namespace
  std::optional<FindingSide> a, b;
};

struct MissionComparison {
  MissionOverview a, b;
  std::optional<std::int64_t> origin_a_ns, origin_b_ns;
  std::string namespace_a, namespace_b, align_topic;
  std::size_t left_out_a = 0, left_out_b = 0;  // topics outside the namespaces
  std::vector<TopicComparison> topics;         // largest difference first, then by name
  std::vector<SensorComparison> sensors;       // sensors present on either side, in kind order
  std::optional<std::vector<FindingComparison>> findings;  // with gap detection only

  // Whether any section shows a difference.
  bool has_differences() const;
};

// Compares two missions. Fails when the alignment topic is missing on a side (naming the side).
core::Result<MissionComparison> compare_missions(const MissionTimes& a, const MissionTimes& b,
                                                 const CompareOptions& options);

// The matching key of a finding title: without a leading "{robot}: " and with the robot's
// namespace taken out of topic names ("robot1: /robot1/scan Clock Drift" under robot "robot1" is
// "/scan Clock Drift"). An empty robot keeps the title.
std::string finding_key(std::string_view title, std::string_view robot);

// Pairs the findings of both sides by key: first those only in A, then only in B, then in both,
// each group in the order of its findings.
std::vector<FindingComparison> match_findings(const std::vector<analyzers::RealityGapFinding>& a,
                                              std::string_view robot_a,
                                              const std::vector<analyzers::RealityGapFinding>& b,
                                              std::string_view robot_b);

}  // namespace vantrel::report
