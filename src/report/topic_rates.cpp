/*
 * Measures how each topic's messages spread over a recording, in two passes. The first takes the
 * bag summary for the time range, names and counts; the second streams the messages to fill the
 * rate buckets and find the longest gaps. Bucket counts are then turned into rates, and the topics
 * are totalled per robot.
 */
#include "report/topic_rates.hpp"

#include <algorithm>
#include <map>

#include "bag/bag_reader.hpp"
#include "bag/decode.hpp"
#include "report/info_report.hpp"

namespace vantrel::report {

core::Result<MissionRates> compute_mission_rates(const std::string& path, std::size_t buckets) {
  auto summary = bag::summarize_bag(path);
  if (!summary) return summary.error();
  const bag::BagSummary& s = summary.value();
  // At least one bucket keeps the index clamp and the later rate_hz.back() valid when 0 is passed
  // in.
  buckets = std::max<std::size_t>(buckets, 1);

  MissionRates out;
  out.start_ns = s.start_ns.value_or(0);
  out.end_ns = s.end_ns.value_or(out.start_ns);
  std::vector<bag::decode::TopicInfo> infos;
  for (const auto& t : s.topics) infos.push_back({t.name, t.type});
  const auto robots = bag::decode::robot_ids_for(infos);
  std::map<std::string, std::size_t> by_name;
  for (std::size_t i = 0; i < s.topics.size(); ++i) {
    const auto& t = s.topics[i];
    TopicRates r;
    r.name = t.name;
    r.type = t.type;
    r.robot = robots[i];
    r.count = t.message_count;
    r.mean_hz = mean_rate_hz(t);
    r.rate_hz.assign(buckets, 0);
    by_name.emplace(t.name, i);
    out.topics.push_back(std::move(r));
  }

  // The second pass: bucket counts and the longest gap of each topic.
  const double span_ns = static_cast<double>(out.end_ns - out.start_ns);
  std::vector<std::optional<std::int64_t>> last(out.topics.size());
  // Maps the current file's topic numbers to indexes in out.topics. It is refilled for each file,
  // so it needs on_file first, then on_topic in the file's numbering order, and only then
  // on_message. The last times are kept across files, so a gap spanning two files counts too.
  std::vector<std::size_t> file_topics;
  bag::MessageHandler h;
  h.on_file = [&](const bag::DataFile&) {
    file_topics.clear();
    return core::ok();
  };
  h.on_topic = [&](const bag::BagTopic& t) {
    const auto it = by_name.find(t.name);
    // A topic missing from the summary gets an index one past the end, which on_message recognizes
    // and skips; it still takes a slot, so later topics keep their numbers.
    file_topics.push_back(it == by_name.end() ? out.topics.size() : it->second);
    return core::ok();
  };
  h.on_message = [&](std::size_t file_topic, std::int64_t time, std::string_view) {
    const std::size_t i = file_topics[file_topic];
    if (i >= out.topics.size()) return core::ok();
    TopicRates& r = out.topics[i];
    std::size_t b = 0;
    if (span_ns > 0) {
      b = static_cast<std::size_t>(static_cast<double>(time - out.start_ns) / span_ns *
                                   static_cast<double>(buckets));
    }
    // With a span of 60 s and 60 buckets, a message at 12.5 s falls in bucket 12. One exactly at
    // the end computes 60 and is clamped to 59.
    r.rate_hz[std::min(b, buckets - 1)] += 1;
    if (last[i]) {
      // Storage order need not be time order: the gap is between neighbours in time only when
      // the messages come in order, which recorders keep within a topic.
      r.longest_gap_s = std::max(r.longest_gap_s, static_cast<double>(time - *last[i]) / 1e9);
    }
    last[i] = time;
    return core::ok();
  };
  if (auto status = bag::read_messages(s.layout, h); !status) {
    return bag::parse_error(status.error().text);
  }
  // Without a time span all messages sit in bucket 0, and a nominal width of 1 s avoids a division
  // by zero.
  const double bucket_s = span_ns > 0 ? span_ns / 1e9 / static_cast<double>(buckets) : 1.0;
  for (TopicRates& r : out.topics) {
    for (double& v : r.rate_hz) v /= bucket_s;
    r.current_hz = r.rate_hz.back();
  }

  for (const TopicRates& r : out.topics) {
    // A linear search instead of a map keeps the robots in the order of their first topic.
    auto it = std::find_if(out.robots.begin(), out.robots.end(),
                           [&](const RobotTotals& t) { return t.robot == r.robot; });
    if (it == out.robots.end()) it = out.robots.insert(out.robots.end(), RobotTotals{r.robot});
    ++it->topics;
    it->messages += r.count;
  }
  return out;
}

}  // namespace vantrel::report
