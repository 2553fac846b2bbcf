/*
 * Runs the vantrel binary on bags built in a temporary directory, checks exactly what `info`
 * prints as text and as JSON, and calls the mean-rate calculation directly for its boundary cases.
 * The later tests take recorded bags from disk, copy them and put them through several commands.
 * They compare the facts reported for sqlite3 and mcap copies of the same recordings. Tests that
 * need the recordings are skipped when their folder is absent. Generated bags must be closed
 * before the binary reads them, which is why the writers live in inner scopes.
 */
#include "report/info_report.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "bag_writer.hpp"
#include "mcap_writer.hpp"
#include "support/fixtures.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::report {
namespace {

namespace fs = std::filesystem;
using testing::run_vantrel;
using testing::TempDir;
using testing::without_log_lines;

constexpr std::int64_t k_second = 1'000'000'000;

// /scan: three messages half a second apart; /tf: one; /empty: none.
void fill(tools::BagWriter& b) {
  const auto scan = b.add_topic("/scan", "sensor_msgs/msg/LaserScan");
  const auto tf = b.add_topic("/tf", "tf2_msgs/msg/TFMessage");
  // This topic gets no messages, so the report has to take it from the topic list rather than from
  // messages. It still counts towards the total of 3 topics.
  b.add_topic("/empty", "std_msgs/msg/String");
  b.add_message(scan, 1700000000 * k_second, 10);
  b.add_message(tf, 1700000000 * k_second + 250'000'000, 10);
  b.add_message(scan, 1700000000 * k_second + 500'000'000, 10);
  b.add_message(scan, 1700000001 * k_second, 10);
}

TEST(InfoCommand, TextShowsFilesSpanCountsAndTopicsByName) {
  TempDir dir;
  const std::string bag = dir.file("run_1.db3");
  {
    // The writer is destroyed at the end of this block, before the file size is taken and the
    // binary opens the bag. Measured earlier, the size could differ from the one printed.
    tools::BagWriter b(bag);
    fill(b);
  }
  const auto size = fs::file_size(bag);
  const auto r = run_vantrel({"info", bag});
  EXPECT_EQ(r.status, 0) << r.err;
  // The rate column is intervals over span: /scan has 3 messages across 1 s, so 2 / 1 = 2.00 Hz.
  // /tf has one message and /empty none, so neither has an interval and both show a dash.
  EXPECT_EQ(r.out, "Bag:         " + bag + "\n" + "Files:       run_1.db3 (" +
                       std::to_string(size) + " bytes)\n" +
                       "Storage:     sqlite3\n"
                       "Duration:    1.000000000s\n"
                       "Start:       2023-11-14T22:13:20+00:00 (1700000000.000000000)\n"
                       "End:         2023-11-14T22:13:21+00:00 (1700000001.000000000)\n"
                       "Messages:    4\n"
                       "Topics:      3\n"
                       "\n"
                       "Topic   Type                       Count  Serialization  Mean rate\n"
                       "/empty  std_msgs/msg/String        0      cdr            -\n"
                       "/scan   sensor_msgs/msg/LaserScan  3      cdr            2.00 Hz\n"
                       "/tf     tf2_msgs/msg/TFMessage     1      cdr            -\n");
}

TEST(InfoCommand, JsonIsTheEnvelopeWithTheSameFacts) {
  TempDir dir;
  const std::string bag = dir.file("run_1.mcap");
  {
    tools::McapWriter w(bag);
    const auto scan = w.add_channel("/scan", "sensor_msgs/msg/LaserScan");
    // A time of -1 ns lies just before the Unix epoch. Its date must round down to second -1 with
    // 999999999 ns left over, giving 23:59:59.999999999 on the last day of 1969. Truncating
    // towards zero would put it in 1970.
    w.add_message(scan, -1, 4);
    w.add_message(scan, k_second - 1, 4);
  }
  const auto r = run_vantrel({"info", "--json", bag});
  ASSERT_EQ(r.status, 0) << r.err;
  // The ordered variant keeps keys as printed. The default nlohmann object sorts them, which would
  // hide a change in field order.
  const auto doc = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "data", "error", "timestamp"}));
  EXPECT_EQ(doc["success"], true);
  EXPECT_TRUE(doc["error"].is_null());
  // The wall-clock time differs on each run, so only its form is checked: a fraction of 3, 6 or 9
  // digits or none, and a +00:00 offset.
  EXPECT_TRUE(std::regex_match(
      doc["timestamp"].get<std::string>(),
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
  const auto& d = doc["data"];
  EXPECT_EQ(d["storage"], "mcap");
  EXPECT_TRUE(d["metadata_version"].is_null());
  EXPECT_TRUE(d["compression_mode"].is_null());
  EXPECT_EQ(d["files"][0]["name"], "run_1.mcap");
  EXPECT_EQ(d["files"][0]["size_bytes"], fs::file_size(bag));
  EXPECT_EQ(d["start"], "1969-12-31T23:59:59.999999999+00:00");
  EXPECT_EQ(d["start_unix_ns"], -1);
  EXPECT_EQ(d["end_unix_ns"], k_second - 1);
  EXPECT_EQ(d["duration_ns"], k_second);
  EXPECT_EQ(d["duration_sec"], 1.0);
  EXPECT_EQ(d["message_count"], 2);
  EXPECT_EQ(d["topics"][0]["name"], "/scan");
  EXPECT_EQ(d["topics"][0]["type"], "sensor_msgs/msg/LaserScan");
  EXPECT_EQ(d["topics"][0]["serialization_format"], "cdr");
  EXPECT_EQ(d["topics"][0]["mean_rate_hz"], 1.0);
  // Two-space indentation.
  EXPECT_EQ(r.out.rfind("{\n  \"success\": true,\n  \"data\": {\n    \"path\"", 0), 0u);
}

TEST(InfoCommand, EmptyBagAndErrors) {
  TempDir dir;
  { tools::BagWriter b(dir.file("empty.db3")); }
  // With no messages there is no first or last time, so both ends are null, while the duration is
  // still the number 0 and the topics an empty array rather than null.
  auto r = run_vantrel({"info", "--json", dir.file("empty.db3")});
  ASSERT_EQ(r.status, 0);
  const auto d = nlohmann::json::parse(r.out)["data"];
  EXPECT_TRUE(d["start"].is_null());
  EXPECT_TRUE(d["end_unix_sec"].is_null());
  EXPECT_EQ(d["duration_ns"], 0);
  EXPECT_EQ(d["topics"], nlohmann::json::array());

  r = run_vantrel({"info", dir.file("missing.db3")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(without_log_lines(r.err),
            "Error: Failed to read file: Bag file not found: " + dir.file("missing.db3") + "\n");
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // binary looks at it.
  std::ofstream(dir.file("notes.txt")) << "x";
  r = run_vantrel({"info", dir.file("notes.txt")});
  EXPECT_EQ(without_log_lines(r.err),
            "Error: Invalid format: Expected a .db3, .bag or .mcap file, or a bag folder with "
            "metadata.yaml\n");
  // Leaving out the path is a usage error with status 2, distinct from status 1 for a bag that
  // can't be found.
  r = run_vantrel({"info"});
  EXPECT_EQ(r.status, 2);
}

TEST(MeanRate, CountMinusOneIntervalsOverTheTopicsSpan) {
  bag::TopicSummary t;
  EXPECT_EQ(mean_rate_hz(t), std::nullopt);
  t.message_count = 1;
  t.first_ns = t.last_ns = 5;
  EXPECT_EQ(mean_rate_hz(t), std::nullopt);
  t.message_count = 2;
  EXPECT_EQ(mean_rate_hz(t), std::nullopt);  // zero span
  // Two messages make one interval, and 1 / 0.25 s = 4 Hz.
  t.last_ns = 5 + k_second / 4;
  EXPECT_EQ(mean_rate_hz(t), 4.0);
  t.message_count = 11;
  // The span from INT64_MIN to INT64_MAX doesn't fit in a signed 64-bit integer, so a plain
  // subtraction would overflow. The ten intervals over that span must still give a small positive
  // rate.
  t.first_ns = INT64_MIN;
  t.last_ns = INT64_MAX;
  EXPECT_GT(*mean_rate_hz(t), 0.0);
}

// ---- recorded bags ----

// Every bag folder and every data file of the recorded bags, relative to their root.
std::vector<std::string> recorded_inputs() {
  std::vector<std::string> out;
  const fs::path root = testing::recorded_bags();
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    // Skipping an entry doesn't stop the recursion below it, but paths under it contain the same
    // text and are skipped in turn.
    if (rel.rfind("msg_definitions", 0) == 0 || rel.find("target_metadata") != std::string::npos) {
      continue;
    }
    const auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".db3" || ext == ".mcap")) out.push_back(rel);
    if (e.is_directory()) {
      // A folder counts as a bag if it directly holds a data file or metadata.yaml. The break adds
      // it once however many such files it has; .db3 and .mcap files inside are also listed on
      // their own.
      for (const auto& f : fs::directory_iterator(e.path())) {
        const std::string name = f.path().filename().string();
        if (name.ends_with(".db3") || name.ends_with(".mcap") || name.ends_with(".zstd") ||
            name == "metadata.yaml") {
          out.push_back(rel);
          break;
        }
      }
    }
  }
  // Directory iteration has no specified order, so sorting keeps the run and its failure output
  // repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RecordedBagsThroughTheBinary, EveryBagLoadsThroughEveryCommand) {
  if (!fs::is_directory(testing::recorded_bags())) GTEST_SKIP() << "no recorded bags";
  const auto inputs = recorded_inputs();
  // Guards against the loop below passing merely because the walk found few or no inputs.
  EXPECT_GE(inputs.size(), 60u);
  for (const auto& rel : inputs) {
    TempDir dir;
    const std::string path = testing::copy_recorded(rel, dir);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"analyze", path},
                                                 {"list", path},
                                                 {"info", path},
                                                 {"info", "--json", path}}) {
      const auto r = run_vantrel(args);
      EXPECT_EQ(r.status, 0) << args[0] << " " << rel << ": " << r.err;
    }
  }
}

// The topic table of `info`: the same counts and spans whatever the storage.
std::string topic_facts(const std::string& path) {
  const auto r = run_vantrel({"info", "--json", path});
  EXPECT_EQ(r.status, 0) << r.err;
  auto d = nlohmann::json::parse(r.out)["data"];
  nlohmann::json facts;
  // Only facts that should not depend on storage are kept. Path, file sizes and the storage name
  // differ between twins and would make the comparison fail.
  for (const char* key : {"duration_ns", "start", "end", "message_count", "topics"}) {
    facts[key] = d[key];
  }
  return facts.dump();
}

TEST(RecordedBagsThroughTheBinary, SqliteAndMcapTwinsGiveTheSameInfo) {
  if (!fs::is_directory(testing::recorded_bags())) GTEST_SKIP() << "no recorded bags";
  for (const std::string twin : {"talker", "seek", "cdr_test", "wbag_split"}) {
    SCOPED_TRACE(twin);
    TempDir dir;
    EXPECT_EQ(topic_facts(testing::copy_recorded("rosbag2/" + twin + "_sqlite3", dir)),
              topic_facts(testing::copy_recorded("rosbag2/" + twin + "_mcap", dir)));
  }
}

}  // namespace
}  // namespace vantrel::report
