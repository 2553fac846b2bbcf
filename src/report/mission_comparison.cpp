/*
 * Reads the receive times of two recordings and sets them side by side, topic by topic.
 * `read_mission_times` collects sorted times per topic, and `narrow_mission_times` may then cut a
 * mission down to one robot or time window. `compare_missions` strips namespaces, picks an origin
 * for each side, computes timing figures from there, and marks and ranks the rows. Both reading
 * and narrowing end in `count_overview`, which relies on each topic's times being sorted. Findings
 * are paired separately by `match_findings`; `compare_missions` leaves that section unset.
 */
#include "report/mission_comparison.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <system_error>
#include <unordered_map>

#include "bag/bag_reader.hpp"
#include "bag/decode.hpp"
#include "bag/topic_kind.hpp"
#include "core/event.hpp"

namespace vantrel::report {
namespace {

namespace fs = std::filesystem;

// Subtracts as integers before converting. Unix nanoseconds are around 1.7e18, where neighbouring
// doubles lie 256 ns apart, so converting first would round away short periods.
double seconds_between(std::int64_t from_ns, std::int64_t to_ns) {
  return static_cast<double>(to_ns - from_ns) / 1e9;
}

// |b − a| ÷ max(|a|, |b|): 0 when equal, 1 when one side is zero.
double relative_difference(double a, double b) {
  const double scale = std::max(std::fabs(a), std::fabs(b));
  // Two zeros would otherwise divide 0 by 0 and give NaN, which would upset the sort by
  // difference. For 10 and 8 the result is 2 ÷ 10 = 0.2.
  return scale == 0 ? 0 : std::fabs(b - a) / scale;
}

// A figure absent on both sides counts as equal; one absent on a single side counts as the full
// difference of 1.
double relative_difference(const std::optional<double>& a, const std::optional<double>& b) {
  if (!a && !b) return 0;
  if (!a || !b) return 1;
  return relative_difference(*a, *b);
}

// A ROS 1 file settles the answer at once. Otherwise anything that isn't MCAP counts as SQLite,
// and a layout with no files reads as SQLite too.
std::string storage_of(const bag::BagLayout& layout) {
  bool sqlite = false, mcap = false;
  for (const bag::DataFile& f : layout.files) {
    if (f.storage == bag::Storage::Ros1) return std::string(bag::storage_name(f.storage));
    (f.storage == bag::Storage::Mcap ? mcap : sqlite) = true;
  }
  if (sqlite && mcap) return "sqlite3+mcap";
  return std::string(bag::storage_name(mcap ? bag::Storage::Mcap : bag::Storage::Sqlite3));
}

std::string name_of(const std::string& path, const bag::BagLayout& layout) {
  if (layout.is_folder) return bag::folder_stem(path);
  const std::string stem = fs::path(path).stem().string();
  return stem.empty() ? path : stem;
}

// The topics of one side under its namespace, by matched name.
std::map<std::string, const TopicTimes*> matched_topics(const MissionTimes& m,
                                                        const std::string& ns,
                                                        std::size_t& left_out) {
  // The map points into `m.topics`, so `m` must outlive it and its topic list must not change
  // meanwhile. If two topics end up with the same matched name, `emplace` keeps the first. The
  // map's name order later decides ties between rows.
  std::map<std::string, const TopicTimes*> out;
  for (const TopicTimes& t : m.topics) {
    auto name = name_in_namespace(t.name, ns);
    if (!name) {
      ++left_out;
      continue;
    }
    out.emplace(std::move(*name), &t);
  }
  return out;
}

// Without an alignment topic the origin is the mission's start, which is absent for a mission
// without messages. With one, a topic that is present but has no messages fails just like a
// missing topic, as can happen after narrowing to a time window.
core::Result<std::optional<std::int64_t>> origin_of(
    const MissionTimes& m, const std::map<std::string, const TopicTimes*>& topics,
    const std::string& align_topic, std::string_view side) {
  if (align_topic.empty()) return m.start_ns;
  auto it = topics.find(align_topic);
  if (it == topics.end() || it->second->times.empty()) {
    return core::Error{fmt::format("Alignment topic {} has no messages in mission {} ({})",
                                   align_topic, side, m.name)};
  }
  return std::optional<std::int64_t>(
      *std::min_element(it->second->times.begin(), it->second->times.end()));
}

// Keeps messages at or after the origin, so the alignment message itself stays in; with no origin
// everything is kept.
std::vector<std::int64_t> times_from(const std::vector<std::int64_t>& times,
                                     std::optional<std::int64_t> origin) {
  std::vector<std::int64_t> out;
  out.reserve(times.size());
  for (std::int64_t t : times) {
    if (!origin || t >= *origin) out.push_back(t);
  }
  return out;
}

// Fills `marks` and `difference` independently: marks use the fixed thresholds, while the score is
// the largest single difference. A row can therefore score above 0 and carry no mark.
void mark_and_score(TopicComparison& row) {
  if (!row.a || !row.b) {
    row.difference = 1;
    row.marks.push_back(row.a ? "only in A" : "only in B");
    return;
  }
  const TopicTiming& a = *row.a;
  const TopicTiming& b = *row.b;
  if (row.type_a != row.type_b) row.marks.push_back("type");
  // The tolerance is taken from A's rate, so swapping the sides can change the result: 10 Hz
  // against 11.05 Hz is marked (1.05 > 1.0), but 11.05 against 10 is not (1.05 < 1.105).
  if (std::fabs(b.rate_hz - a.rate_hz) > k_rate_mark_fraction * a.rate_hz ||
      (a.rate_hz == 0) != (b.rate_hz == 0)) {
    row.marks.push_back("rate");
  }
  if (a.p99_period_s && b.p99_period_s &&
      (*b.p99_period_s > k_p99_mark_factor * *a.p99_period_s ||
       *a.p99_period_s > k_p99_mark_factor * *b.p99_period_s)) {
    row.marks.push_back("p99");
  }
  const double late_lo = std::min(a.late_share, b.late_share);
  const double late_hi = std::max(a.late_share, b.late_share);
  // Both conditions must hold. Shares of 0.02 and 0.08 are marked (four times, 0.06 apart); 0 and
  // 0.04 are not, being only 0.04 apart.
  if (late_hi > k_late_mark_factor * late_lo && late_hi - late_lo > k_late_mark_share) {
    row.marks.push_back("late");
  }
  if (a.longest_gap_s && b.longest_gap_s) {
    const double gap_lo = std::min(*a.longest_gap_s, *b.longest_gap_s);
    const double gap_hi = std::max(*a.longest_gap_s, *b.longest_gap_s);
    // Gaps of 0.2 s and 0.9 s stay unmarked because the longer is under a second; 0.4 s and 1.5 s
    // are marked.
    if (gap_hi > k_gap_mark_factor * gap_lo && gap_hi > k_gap_mark_seconds) {
      row.marks.push_back("gap");
    }
  }
  row.difference =
      std::max({relative_difference(static_cast<double>(a.count), static_cast<double>(b.count)),
                relative_difference(a.rate_hz, b.rate_hz),
                relative_difference(a.median_period_s, b.median_period_s),
                relative_difference(a.p99_period_s, b.p99_period_s),
                relative_difference(a.longest_gap_s, b.longest_gap_s),
                std::fabs(b.late_share - a.late_share), row.type_a != row.type_b ? 1.0 : 0.0});
}

// The overview counts of `m` from its topics: messages, events as the mission makes them (one per
// message of a topic of a recognised kind), events per sensor, and the time span.
void count_overview(MissionTimes& m) {
  // Everything is reset first so that the count can be repeated after topics or messages have been
  // removed.
  m.messages = m.events = 0;
  m.sensor_events = {};
  m.start_ns.reset();
  m.end_ns.reset();
  for (const TopicTimes& t : m.topics) {
    m.messages += t.times.size();
    if (t.kind) {
      m.events += t.times.size();
      const auto k = static_cast<std::size_t>(*t.kind);
      // The event kind serves directly as the index into the per-sensor array; a kind beyond its
      // end still counts as an event but for no sensor.
      if (k < m.sensor_events.size()) m.sensor_events[k] += t.times.size();
    }
    if (t.times.empty()) continue;
    // Looks only at the first and last time of each topic, which is right only while `times` is
    // sorted.
    m.start_ns = std::min(m.start_ns.value_or(t.times.front()), t.times.front());
    m.end_ns = std::max(m.end_ns.value_or(t.times.back()), t.times.back());
  }
}

}  // namespace

core::Result<MissionTimes> read_mission_times(const std::string& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec || path.empty()) return bag::read_error("Bag file not found: " + path);
  auto layout = bag::read_layout(path);
  if (!layout) return layout.error();

  MissionTimes m;
  m.name = name_of(path, layout.value());
  m.storage = storage_of(layout.value());
  std::unordered_map<std::string, std::size_t> index_of_name;
  // Maps the topic number used within the current file to an index in `m.topics`. A folder's files
  // may number the same topic differently, so this list starts anew with each file while
  // `index_of_name` joins topics across all of them.
  std::vector<std::size_t> file_topics;

  bag::MessageHandler handler;
  handler.on_file = [&](const bag::DataFile&) {
    file_topics.clear();
    return core::ok();
  };
  handler.on_topic = [&](const bag::BagTopic& t) {
    // A name seen again keeps the type and kind of its first appearance.
    auto [it, fresh] = index_of_name.try_emplace(t.name, m.topics.size());
    if (fresh) {
      TopicTimes topic{t.name, t.type, {}};
      topic.kind = bag::classify_topic(t.name, t.type);
      m.topics.push_back(std::move(topic));
    }
    // Added for repeated names as well; skipping one would shift the numbers of the topics after
    // it in this file.
    file_topics.push_back(it->second);
    return core::ok();
  };
  handler.on_message = [&](std::size_t topic, std::int64_t time, std::string_view) {
    m.topics[file_topics[topic]].times.push_back(time);
    return core::ok();
  };
  if (auto s = bag::read_messages(layout.value(), handler); !s) {
    return bag::parse_error(s.error().text);
  }
  // Robot ids are worked out from the whole topic list, so this waits until reading is done.
  // `infos` follows the order of `m.topics`, which lets `robots[i]` line up with topic i.
  std::vector<bag::decode::TopicInfo> infos;
  for (const TopicTimes& t : m.topics) infos.push_back({t.name, t.type});
  const auto robots = bag::decode::robot_ids_for(infos);
  for (std::size_t i = 0; i < m.topics.size(); ++i) {
    TopicTimes& t = m.topics[i];
    t.robot = robots[i];
    if (!std::is_sorted(t.times.begin(), t.times.end())) std::sort(t.times.begin(), t.times.end());
  }
  count_overview(m);
  return m;
}

// Discards data for good: a later call with a wider filter can't bring anything back. The overview
// is recounted last, from what remains.
void narrow_mission_times(MissionTimes& m, const SideFilter& filter) {
  if (filter.empty()) return;
  if (filter.robot) {
    std::erase_if(m.topics, [&](const TopicTimes& t) { return t.robot != *filter.robot; });
  }
  for (TopicTimes& t : m.topics) {
    std::erase_if(t.times, [&](std::int64_t time) {
      return (filter.start_ns && time < *filter.start_ns) ||
             (filter.end_ns && time > *filter.end_ns);
    });
  }
  count_overview(m);
}

// Takes the times by value because it may sort them. No messages gives only a count of 0, and a
// single one adds `first_s`; every other figure needs two.
TopicTiming compute_topic_timing(std::vector<std::int64_t> times, std::int64_t origin_ns) {
  TopicTiming out;
  out.count = times.size();
  if (times.empty()) return out;
  if (!std::is_sorted(times.begin(), times.end())) std::sort(times.begin(), times.end());
  out.first_s = seconds_between(origin_ns, times.front());
  if (times.size() < 2) return out;
  const double span_s = seconds_between(times.front(), times.back());
  // Messages that all share one timestamp have no span, so the rate stays 0 rather than dividing
  // by zero.
  if (span_s > 0) out.rate_hz = static_cast<double>(times.size() - 1) / span_s;

  std::vector<std::int64_t> gaps(times.size() - 1);
  for (std::size_t i = 1; i < times.size(); ++i) gaps[i - 1] = times[i] - times[i - 1];
  const std::int64_t longest = *std::max_element(gaps.begin(), gaps.end());
  const std::size_t mid = gaps.size() / 2;
  std::nth_element(gaps.begin(), gaps.begin() + mid, gaps.end());
  double median = static_cast<double>(gaps[mid]);
  // With an even number of gaps, the lower middle is the largest of those `nth_element` left
  // before `mid`. Gaps of 1, 2, 3 and 10 give `mid` 2, values 3 and 2, and a median of 2.5.
  if (gaps.size() % 2 == 0) {
    median =
        (median + static_cast<double>(*std::max_element(gaps.begin(), gaps.begin() + mid))) / 2;
  }
  // Nearest rank: the smallest gap with at least 99 % of the gaps at or below it.
  const std::size_t rank = (99 * gaps.size() + 99) / 100;  // ⌈0.99 n⌉ without rounding error
  // The rank lies between 1 and the number of gaps, so `rank - 1` is a valid index: 1 gap gives
  // 198 / 100 = 1, 10 give 10 (the longest) and 200 give 198.
  std::nth_element(gaps.begin(), gaps.begin() + (rank - 1), gaps.end());
  const std::int64_t p99 = gaps[rank - 1];
  std::size_t late = 0;
  for (std::int64_t g : gaps) {
    if (static_cast<double>(g) > 1.5 * median) ++late;
  }
  out.median_period_s = median / 1e9;
  out.p99_period_s = static_cast<double>(p99) / 1e9;
  out.longest_gap_s = static_cast<double>(longest) / 1e9;
  out.late_share = static_cast<double>(late) / static_cast<double>(gaps.size());
  return out;
}

std::optional<std::string> name_in_namespace(std::string_view topic, std::string_view ns) {
  while (!ns.empty() && ns.back() == '/') ns.remove_suffix(1);
  if (ns.empty()) return std::string(topic);
  std::string prefix(ns);
  if (prefix.front() != '/') prefix.insert(prefix.begin(), '/');
  // The character after the prefix must be a slash, which keeps "/robot10/scan" out of "/robot1".
  // A topic named exactly like the namespace is outside it as well.
  if (topic.size() <= prefix.size() || topic.substr(0, prefix.size()) != prefix ||
      topic[prefix.size()] != '/') {
    return std::nullopt;
  }
  return std::string(topic.substr(prefix.size()));
}

bool MissionComparison::has_differences() const {
  for (const TopicComparison& t : topics) {
    if (t.difference != 0 || !t.marks.empty()) return true;
  }
  for (const SensorComparison& s : sensors) {
    if (s.a != s.b) return true;
  }
  // These totals cover the whole mission, so they can reveal a difference in topics that the
  // namespaces left out of the rows.
  if (a.events != b.events || a.messages != b.messages) return true;
  if (findings) {
    for (const FindingComparison& f : *findings) {
      // A finding present on both sides counts as the same, even if its severity or score differs.
      if (!f.a || !f.b) return true;
    }
  }
  return false;
}

// Namespaces and origins shape only the per-topic rows; the overviews and sensor counts describe
// each mission as passed in. Both origins are settled before any row is built, so a failed
// alignment returns no partial result.
core::Result<MissionComparison> compare_missions(const MissionTimes& a, const MissionTimes& b,
                                                 const CompareOptions& options) {
  MissionComparison out;
  out.namespace_a = options.namespace_a;
  out.namespace_b = options.namespace_b;
  out.align_topic = options.align_topic;
  const auto overview = [](const MissionTimes& m) {
    MissionOverview o{m.name, m.storage, m.start_ns, std::nullopt, m.events, m.messages};
    if (m.start_ns && m.end_ns) o.duration_s = seconds_between(*m.start_ns, *m.end_ns);
    return o;
  };
  out.a = overview(a);
  out.b = overview(b);

  const auto topics_a = matched_topics(a, options.namespace_a, out.left_out_a);
  const auto topics_b = matched_topics(b, options.namespace_b, out.left_out_b);
  auto origin_a = origin_of(a, topics_a, options.align_topic, "A");
  if (!origin_a) return origin_a.error();
  auto origin_b = origin_of(b, topics_b, options.align_topic, "B");
  if (!origin_b) return origin_b.error();
  out.origin_a_ns = origin_a.value();
  out.origin_b_ns = origin_b.value();

  std::map<std::string, TopicComparison> rows;
  const auto add_side = [&](const std::map<std::string, const TopicTimes*>& topics,
                            std::optional<std::int64_t> origin, bool side_a) {
    for (const auto& [name, t] : topics) {
      // Creates the row on first sight and finds it again for the other side, so `rows` ends up as
      // the union of both topic sets. A topic whose messages all precede the origin still gets a
      // timing with count 0 and isn't taken for missing.
      TopicComparison& row = rows[name];
      row.name = name;
      (side_a ? row.type_a : row.type_b) = t->type;
      (side_a ? row.a : row.b) =
          compute_topic_timing(times_from(t->times, origin), origin.value_or(0));
    }
  };
  add_side(topics_a, out.origin_a_ns, true);
  add_side(topics_b, out.origin_b_ns, false);
  for (auto& [name, row] : rows) {
    mark_and_score(row);
    out.topics.push_back(std::move(row));
  }
  // Rows arrive from the map in name order, and the stable sort keeps that order among equal
  // differences.
  std::stable_sort(out.topics.begin(), out.topics.end(),
                   [](const TopicComparison& x, const TopicComparison& y) {
                     return x.difference > y.difference;
                   });

  for (std::size_t k = 0; k < core::k_sensor_names.size(); ++k) {
    // The same index is used for names and counts, so `sensor_events` needs an entry for every
    // name in `k_sensor_names`.
    if (a.sensor_events[k] == 0 && b.sensor_events[k] == 0) continue;
    out.sensors.push_back(
        {std::string(core::k_sensor_names[k]), a.sensor_events[k], b.sensor_events[k]});
  }
  return out;
}

std::string finding_key(std::string_view title, std::string_view robot) {
  std::string key(title);
  if (robot.empty()) return key;
  const std::string prefix = std::string(robot) + ": ";
  if (key.rfind(prefix, 0) == 0) key.erase(0, prefix.size());
  // "robot1/ambient" and "/robot1/scan" lose the robot's segment.
  const std::string segment = std::string(robot) + "/";
  // The search resumes at the same position after an erase, so a repeated segment goes too.
  for (std::size_t at = key.find(segment); at != std::string::npos; at = key.find(segment, at)) {
    // Only a segment at the start of a name is removed: "/robot1/scan" matches at 1 after a slash
    // and becomes "/scan", while "myrobot1/scan" is left alone.
    if (at == 0 || key[at - 1] == ' ' || key[at - 1] == '/') {
      key.erase(at, segment.size());
    } else {
      at += segment.size();
    }
  }
  return key;
}

std::vector<FindingComparison> match_findings(const std::vector<analyzers::RealityGapFinding>& a,
                                              std::string_view robot_a,
                                              const std::vector<analyzers::RealityGapFinding>& b,
                                              std::string_view robot_b) {
  std::vector<FindingComparison> pairs;
  // Holds positions rather than pointers, since `pairs` may move its elements as it grows. They
  // are valid only until the sort below.
  std::unordered_map<std::string, std::size_t> index_of_key;
  const auto side = [](const analyzers::RealityGapFinding& f) {
    return FindingSide{f.finding_type, f.severity, f.reality_gap_score, f.robot_id, f.timestamp};
  };
  for (const auto& f : a) {
    std::string key = finding_key(f.finding_type, robot_a);
    if (!index_of_key.try_emplace(key, pairs.size()).second) continue;  // first one counts
    pairs.push_back(FindingComparison{std::move(key), side(f), std::nullopt});
  }
  for (const auto& f : b) {
    std::string key = finding_key(f.finding_type, robot_b);
    auto [it, fresh] = index_of_key.try_emplace(key, pairs.size());
    if (fresh) {
      pairs.push_back(FindingComparison{std::move(key), std::nullopt, side(f)});
    } else if (!pairs[it->second].b) {
      pairs[it->second].b = side(f);
    }
  }
  // Ranks only in A as 0, only in B as 1 and both as 2; the stable sort then keeps the order of
  // arrival inside each group.
  const auto group = [](const FindingComparison& f) { return f.a && f.b ? 2 : f.a ? 0 : 1; };
  std::stable_sort(
      pairs.begin(), pairs.end(),
      [&](const FindingComparison& x, const FindingComparison& y) { return group(x) < group(y); });
  return pairs;
}

}  // namespace vantrel::report
