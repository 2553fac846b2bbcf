/*
 * Exercises the loading of ROS 2 bags from folders: parsing the metadata, choosing and ordering
 * the data files, merging split files into one event list, and reading compressed and
 * write-protected bags. Small bags are written on the spot into a TempDir with BagWriter and
 * McapWriter, while the tests on recorded bags work on copies and are skipped when the fixture
 * folder is absent. Where storages are compared, events_of reduces a loaded mission to (type,
 * time) pairs, so .db3 and .mcap bags can be checked against the same list.
 */
#include "bag/bag_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "bag/bag_reader.hpp"
#include "bag/sqlite.hpp"
#include "bag_writer.hpp"
#include "mcap_writer.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::bag {
namespace {

namespace fs = std::filesystem;
using bag::BagSummary;
using testing::TempDir;

// Maps success to "ok", so a single EXPECT_EQ covers either outcome and prints the error text when
// a load fails unexpectedly.
std::string error_text(const core::Result<core::MissionRecord>& r) {
  if (!r) return r.error().text;
  return "ok";
}

// (type, time) of every event: what "identical events" means for missions of different storage.
std::vector<std::pair<std::string, std::int64_t>> events_of(const std::string& path) {
  const auto r = load_mission(path);
  // A failed load is reported here with its path but does not end the test. The function then
  // returns an empty list, so a comparison with expected events fails as well.
  EXPECT_EQ(error_text(r), "ok") << path;
  std::vector<std::pair<std::string, std::int64_t>> out;
  if (r) {
    for (const auto& e : r.value().events) out.emplace_back(e.event_type(), e.timestamp().unix_ns);
  }
  return out;
}

void write_file(const std::string& path, const std::string& text) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the caller goes on to read it.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Metadata, VersionsOneToNine) {
  struct Case {
    const char* name;
    std::string yaml;
    std::vector<std::string> want_files;
    std::vector<Storage> want_storage;
    Compression want_compression = Compression::None;
  };
  // The rows differ in where the file list and the storage come from. The v5 row has no
  // relative_file_paths, so the names are taken from the files list. In the last row old/a_0 has
  // no extension, so the storage identifier has to decide. In the v9 row the nested QoS profile
  // and the custom data around the list must not disturb it.
  const Case cases[] = {
      {"v1 with topic_and_type",
       "rosbag2_bagfile_information:\n  version: 1\n  storage_identifier: sqlite3\n"
       "  relative_file_paths:\n    - cdr_test.db3\n  topics_with_message_count:\n"
       "    - topic_and_type:\n        name: /t\n        type: a/B\n      message_count: 3\n",
       {"cdr_test.db3"},
       {Storage::Sqlite3}},
      {"v5 with only a files list",
       "rosbag2_bagfile_information:\n  version: 5\n  storage_identifier: mcap\n  files:\n"
       "    - path: run_0.mcap\n      message_count: 1\n    - path: run_1.mcap\n",
       {"run_0.mcap", "run_1.mcap"},
       {Storage::Mcap, Storage::Mcap}},
      {"v9 with structured QoS and custom data",
       "rosbag2_bagfile_information:\n  version: 9\n  storage_identifier: mcap\n"
       "  topics_with_message_count:\n    - topic_metadata:\n        name: /scan\n"
       "        type: sensor_msgs/msg/LaserScan\n        serialization_format: cdr\n"
       "        offered_qos_profiles:\n          - history: keep_last\n            depth: 10\n"
       "            reliability: reliable\n            durability: volatile\n"
       "            deadline:\n              sec: 9223372036\n              nsec: 854775807\n"
       "            liveliness: automatic\n        type_description_hash: RIHS01_ab\n"
       "      message_count: 2\n  relative_file_paths:\n    - scan_0.mcap\n"
       "  custom_data: {robot: r2}\n  ros_distro: jazzy\n",
       {"scan_0.mcap"},
       {Storage::Mcap}},
      {"file compression",
       "rosbag2_bagfile_information:\n  version: 4\n  storage_identifier: sqlite3\n"
       "  relative_file_paths: [a_0.db3.zstd]\n  compression_format: zstd\n"
       "  compression_mode: FILE\n",
       {"a_0.db3.zstd"},
       {Storage::Sqlite3},
       Compression::File},
      {"message compression, storage from the identifier",
       "rosbag2_bagfile_information:\n  version: 8\n  storage_identifier: sqlite3\n"
       "  relative_file_paths: [old/a_0]\n  compression_format: zstd\n"
       "  compression_mode: MESSAGE\n",
       {"old/a_0"},
       {Storage::Sqlite3},
       Compression::Message},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto layout = parse_metadata(c.yaml, "/bags/run");
    ASSERT_TRUE(layout) << layout.error().text;
    std::vector<std::string> names;
    std::vector<Storage> storage;
    for (const auto& f : layout.value().files) {
      names.push_back(f.name);
      storage.push_back(f.storage);
      // The folder passed to parse_metadata is put in front of the listed name, subfolders
      // included: old/a_0 becomes /bags/run/old/a_0.
      EXPECT_EQ(f.path, "/bags/run/" + f.name);
      // Only compression of whole files shows in the name. The FILE row ends in .zstd and sets
      // zstd_file; the MESSAGE row must leave it false, although its compression_format is zstd
      // too.
      EXPECT_EQ(f.zstd_file, f.name.ends_with(".zstd"));
    }
    EXPECT_EQ(names, c.want_files);
    EXPECT_EQ(storage, c.want_storage);
    EXPECT_EQ(layout.value().compression, c.want_compression);
  }
}

TEST(Metadata, RejectsWhatItCannotRead) {
  const std::string head =
      "rosbag2_bagfile_information:\n  version: 4\n  storage_identifier: sqlite3\n";
  struct Case {
    std::string yaml;
    std::string want;
  };
  // Listed paths have to stay inside the bag folder, so both a path that climbs out with .. and an
  // absolute one are refused, and the text repeats the path as listed. For x.bag neither the
  // extension nor the identifier gives a known storage, so the error names both.
  const Case cases[] = {
      {head + "  relative_file_paths: [../other/x.db3]\n",
       "metadata.yaml lists a file outside the bag folder: ../other/x.db3"},
      {head + "  relative_file_paths: [/etc/x.db3]\n",
       "metadata.yaml lists a file outside the bag folder: /etc/x.db3"},
      {head + "  relative_file_paths: []\n", "metadata.yaml lists no data files"},
      {head +
           "  relative_file_paths: [x.db3]\n  compression_format: lz4\n  compression_mode: FILE\n",
       "metadata.yaml names an unsupported compression format \"lz4\""},
      {"rosbag2_bagfile_information:\n  version: 4\n  storage_identifier: rosbag_v2\n"
       "  relative_file_paths: [x.bag]\n",
       "cannot tell the storage of x.bag (storage \"rosbag_v2\")"},
      {"other: 1\n", "metadata.yaml has no rosbag2_bagfile_information section"},
  };
  for (const auto& c : cases) {
    const auto layout = parse_metadata(c.yaml, "/bags/run");
    ASSERT_FALSE(layout) << c.yaml;
    EXPECT_EQ(layout.error().text, c.want);
  }
  const auto broken = parse_metadata("a: [", "/bags/run");
  ASSERT_FALSE(broken);
  // rfind with position 0 tests for a prefix; the parser detail that follows it is not compared.
  EXPECT_EQ(broken.error().text.rfind("metadata.yaml is not valid: ", 0), 0u);
}

TEST(BagFolder, WithoutMetadataFilesAreReadInNameOrder) {
  TempDir dir;
  const std::string bag = dir.file("run");
  fs::create_directory(bag);
  {
    // The inner block destroys the writer before the folder is read. b_1 is written before a_0, so
    // reading the files in order of creation would not give the order expected below.
    tools::BagWriter b(bag + "/b_1.db3");
    b.add_message(b.add_topic("/scan", "sensor_msgs/msg/LaserScan"), 5, 1);
  }
  {
    tools::McapWriter m(bag + "/a_0.mcap");
    m.add_message(m.add_channel("/imu", "sensor_msgs/msg/Imu"), 5, 1);
  }
  // Neither a file with another extension nor a directory whose name ends in .db3 counts as a data
  // file; the expected size of 2 checks both.
  write_file(bag + "/notes.txt", "not a bag");
  fs::create_directory(bag + "/sub.db3");
  const auto layout = read_folder(bag);
  ASSERT_TRUE(static_cast<bool>(layout));
  const auto& files = layout.value().files;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "a_0.mcap");
  EXPECT_EQ(files[1].name, "b_1.db3");
  // Equal times: /imu (first file, first topic) before /scan.
  const std::vector<std::pair<std::string, std::int64_t>> want = {{"imu_data", 5},
                                                                  {"lidar_scan", 5}};
  EXPECT_EQ(events_of(bag), want);
}

TEST(BagFolder, ExpectedMessageCountComesFromSummariesAndRowIds) {
  TempDir dir;
  // Builds a bag of three messages in an .mcap file and two in a .db3 file, and returns the
  // expected count. Each call needs its own name, because the folders share one TempDir.
  const auto folder = [&](const std::string& name, bool mcap_summary) {
    const std::string bag = dir.file(name);
    fs::create_directory(bag);
    {
      tools::McapWriter m(bag + "/a_0.mcap", {.summary = mcap_summary});
      const auto imu = m.add_channel("/imu", "sensor_msgs/msg/Imu");
      for (int i = 0; i < 3; ++i) m.add_message(imu, 5 + i, 1);
    }
    {
      tools::BagWriter b(bag + "/b_1.db3");
      const auto scan = b.add_topic("/scan", "sensor_msgs/msg/LaserScan");
      for (int i = 0; i < 2; ++i) b.add_message(scan, 5 + i, 1);
    }
    const auto layout = read_folder(bag);
    EXPECT_TRUE(static_cast<bool>(layout));
    // 99 is neither of the values expected below, so a folder that fails to read cannot pass as
    // the full total or as the 0 for an unknown one.
    return layout ? expected_message_count(layout.value()) : 99;
  };
  // Three messages from the MCAP summary and two from the .db3 file.
  EXPECT_EQ(folder("summarised", true), 5u);
  // Without a summary the MCAP file cannot say, and a partial total would mislead.
  EXPECT_EQ(folder("unsummarised", false), 0u);
}

TEST(BagFolder, FolderErrors) {
  TempDir dir;
  fs::create_directory(dir.file("empty"));
  fs::create_directory(dir.file("listed"));
  // This metadata parses and names a file that does not exist, so the error can only come from
  // looking for the data file. In "bad" the YAML itself is broken.
  write_file(dir.file("listed") + "/metadata.yaml",
             "rosbag2_bagfile_information:\n  version: 5\n  storage_identifier: sqlite3\n"
             "  relative_file_paths: [gone_0.db3]\n");
  fs::create_directory(dir.file("bad"));
  write_file(dir.file("bad") + "/metadata.yaml", "rosbag2_bagfile_information: [");
  struct Case {
    std::string path;
    std::string want;
  };
  // The start of the text tells the causes apart: a folder with nothing to load, a listed file
  // that is absent and, after the loop, metadata that does not parse.
  const Case cases[] = {
      {dir.file("empty"),
       "Invalid format: Expected a bag folder with metadata.yaml, .db3 or .mcap files"},
      {dir.file("listed"),
       "Failed to read file: Bag file not found: " + dir.file("listed") + "/gone_0.db3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(load_mission(c.path)), c.want);
  }
  EXPECT_EQ(error_text(load_mission(dir.file("bad")))
                .rfind("Failed to parse data: metadata.yaml is not valid: ", 0),
            0u);
}

// One recording, split in two files, with equal-time ties inside and across files; the second
// file lists its topics in another order and adds one.
struct SplitMessage {
  int file;
  const char* topic;
  std::int64_t time;
};
// The rows are in writing order, which is not time order: 12 comes before 11 in file 0, and 20
// before 15 in file 1. Time 20 occurs four times, once in file 0 and three times in file 1.
const SplitMessage k_split[] = {
    {0, "/imu", 10},  {0, "/scan", 10}, {0, "/scan", 12}, {0, "/imu", 11},  {0, "/scan", 20},
    {1, "/scan", 20}, {1, "/imu", 20},  {1, "/odom", 20}, {1, "/odom", 15}, {1, "/imu", 30},
};
// Indexed by file number. /imu is first in file 0 and second in file 1, so a topic's position in
// one file says nothing about the other, and topics have to be matched by name.
const std::vector<std::vector<std::pair<const char*, const char*>>> k_split_topics = {
    {{"/imu", "sensor_msgs/msg/Imu"}, {"/scan", "sensor_msgs/msg/LaserScan"}},
    {{"/scan", "sensor_msgs/msg/LaserScan"},
     {"/imu", "sensor_msgs/msg/Imu"},
     {"/odom", "nav_msgs/msg/Odometry"}},
};

// Writes k_split as a folder with two data files and the metadata that lists them, so the same
// messages can be read back from either storage.
void write_split(const std::string& folder, Storage storage) {
  fs::create_directory(folder);
  const std::string ext = storage == Storage::Mcap ? ".mcap" : ".db3";
  for (int f = 0; f < 2; ++f) {
    const std::string path = folder + "/split_" + std::to_string(f) + ext;
    // Each writer hands out its own ids, so the map starts empty for each file; an id from the
    // previous file could put a message on the wrong topic.
    std::map<std::string, std::int64_t> ids;
    if (storage == Storage::Mcap) {
      // The chunk size is set below what the five messages of a file take: an MCAP message record
      // has 22 bytes of fixed fields before its payload, so five need more than 110 bytes.
      tools::McapWriter w(path, {.chunk_bytes = 60});
      for (const auto& [topic, type] : k_split_topics[f]) ids[topic] = w.add_channel(topic, type);
      for (const auto& m : k_split) {
        if (m.file == f) w.add_message(static_cast<std::uint16_t>(ids[m.topic]), m.time, 3);
      }
    } else {
      tools::BagWriter w(path);
      for (const auto& [topic, type] : k_split_topics[f]) ids[topic] = w.add_topic(topic, type);
      for (const auto& m : k_split) {
        if (m.file == f) w.add_message(ids[m.topic], m.time, 3);
      }
    }
  }
  // The listed names must match those built in the loop, including the extension that goes with
  // the storage.
  write_file(folder + "/metadata.yaml",
             "rosbag2_bagfile_information:\n  version: 5\n  storage_identifier: " +
                 std::string(storage_name(storage)) + "\n  relative_file_paths:\n    - split_0" +
                 ext + "\n    - split_1" + ext + "\n");
}

TEST(BagFolder, SplitBagsGiveTheEventsOfOneBag) {
  TempDir dir;
  write_split(dir.file("split_db3"), Storage::Sqlite3);
  write_split(dir.file("split_mcap"), Storage::Mcap);
  {
    // The same recording in one .db3 file, topics in order of first appearance.
    tools::BagWriter one(dir.file("one.db3"));
    std::map<std::string, std::int64_t> ids;
    ids["/imu"] = one.add_topic("/imu", "sensor_msgs/msg/Imu");
    ids["/scan"] = one.add_topic("/scan", "sensor_msgs/msg/LaserScan");
    ids["/odom"] = one.add_topic("/odom", "nav_msgs/msg/Odometry");
    // The rows of file 0 come before those of file 1 in k_split, so this bag receives the messages
    // in the same order as the split ones.
    for (const auto& m : k_split) one.add_message(ids[m.topic], m.time, 3);
  }
  // At equal times the topics' order of first appearance decides, not the file. At 20 the /imu
  // message from file 1 therefore comes before the /scan message from file 0, followed by the
  // second /scan and then /odom.
  const std::vector<std::pair<std::string, std::int64_t>> want = {
      {"imu_data", 10},        {"lidar_scan", 10}, {"imu_data", 11},   {"lidar_scan", 12},
      {"odometry_update", 15}, {"imu_data", 20},   {"lidar_scan", 20}, {"lidar_scan", 20},
      {"odometry_update", 20}, {"imu_data", 30},
  };
  EXPECT_EQ(events_of(dir.file("one.db3")), want);
  EXPECT_EQ(events_of(dir.file("split_db3")), want);
  EXPECT_EQ(events_of(dir.file("split_mcap")), want);

  // The path ends in a slash, so its last component is empty, yet the mission must still be named
  // after the folder.
  const auto mission = load_mission(dir.file("split_mcap") + "/");
  ASSERT_EQ(error_text(mission), "ok");
  EXPECT_EQ(mission.value().name.rfind("split_mcap (", 0), 0u);
}

TEST(BagFolder, ReadOnlyFolderWithWalBagLoads) {
  TempDir dir;
  const std::string folder = dir.file("ro");
  fs::create_directory(folder);
  {
    tools::BagWriter b(folder + "/ro_0.db3", {.wal = true});
    b.add_message(b.add_topic("/scan", "sensor_msgs/msg/LaserScan"), 7, 4);
  }
  ::chmod(folder.c_str(), 0555);
  // SQLite normally needs a -shm file beside a database in WAL mode, and the folder no longer lets
  // an ordinary user create one. The bag has to load all the same, both when its file is named
  // directly and when its folder is.
  const std::vector<std::pair<std::string, std::int64_t>> want = {{"lidar_scan", 7}};
  EXPECT_EQ(events_of(folder + "/ro_0.db3"), want);
  EXPECT_EQ(events_of(folder), want);
  // Root may write anyway, so only others show that nothing was written next to the bag.
  if (::geteuid() != 0) {
    EXPECT_FALSE(fs::exists(folder + "/ro_0.db3-shm"));
  }
}

TEST(Sqlite, ImmutableUriEncodesEveryByteThatCouldMeanSomething) {
  // Left bare, ? would start the query, # the fragment and % an escape, so the path would be cut
  // short or changed. Slashes stay as they are, since they separate the folders.
  EXPECT_EQ(sqlite::immutable_uri("/data/run 1/a?mode=rw#x%.db3"),
            "file:/data/run%201/a%3Fmode%3Drw%23x%25.db3?immutable=1");
  // Bytes outside ASCII are encoded one at a time, so the UTF-8 pair C3 A4 becomes %C3%A4.
  EXPECT_EQ(sqlite::immutable_uri("/b\xc3\xa4g/x.db3"), "file:/b%C3%A4g/x.db3?immutable=1");
}

// ---- recorded bags ----

core::Result<BagSummary> summarize(const std::string& relative, const TempDir& dir) {
  // Reads a copy placed in dir, so the recorded bag itself is left alone. The copy stays there for
  // as long as dir lives and can be loaded again by its folder name.
  return bag::summarize_bag(testing::copy_recorded(relative, dir));
}

// Keyed by topic name, so the order in which a bag lists its topics plays no part in a comparison.
std::map<std::string, std::uint64_t> counts_of(const BagSummary& s) {
  std::map<std::string, std::uint64_t> out;
  for (const auto& t : s.topics) out[t.name] = t.message_count;
  return out;
}

TEST(RecordedBags, SplitAndCompressedBagsGiveTheirInventoryCounts) {
  if (!fs::is_directory(testing::recorded_bags())) GTEST_SKIP() << "no recorded bags";
  // The eight counts add up to 6 074, the total expected of both split bags below.
  const std::map<std::string, std::uint64_t> wbag = {{"AAA", 804}, {"BBB", 742}, {"CCC", 742},
                                                     {"DDD", 753}, {"EEE", 804}, {"FFF", 772},
                                                     {"GGG", 731}, {"HHH", 726}};
  struct Case {
    std::string bag;
    std::uint64_t messages;
    std::size_t files;
    std::map<std::string, std::uint64_t> counts;  // empty: not checked
  };
  // Topics without messages appear in the expected maps with a count of 0, so the summary has to
  // list them too. The counts add up to the total: 392 + 383 + 0 = 775 for the file-compressed
  // bag.
  const Case cases[] = {
      {"rosbag2/wbag_split_sqlite3", 6074, 5, wbag},
      {"rosbag2/wbag_split_mcap", 6074, 5, wbag},
      {"rosbag2/reindex_multiple_files_sqlite3", 52, 3, {{"/topic", 52}}},
      {"rosbag2/reindex_file_compression_sqlite3",
       775,
       4,
       {{"/rosout", 392}, {"/topic", 383}, {"/parameter_events", 0}}},
      {"rosbag2/reindex_message_compression_sqlite3",
       1127,
       4,
       {{"/rosout", 758}, {"/topic", 369}, {"/parameter_events", 0}}},
      {"rosbag2/compressed_file_zstd_sqlite3", 0, 1, {{"/rosout", 0}, {"/parameter_events", 0}}},
      {"rosbag2/topics_and_services", 45, 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bag);
    TempDir dir;
    const auto s = summarize(c.bag, dir);
    ASSERT_TRUE(static_cast<bool>(s)) << s.error().text;
    const auto& summary = s.value();
    EXPECT_EQ(summary.message_count, c.messages);
    EXPECT_EQ(summary.files.size(), c.files);
    if (!c.counts.empty()) {
      EXPECT_EQ(counts_of(summary), c.counts);
    }
  }
  TempDir dir;
  const auto split = summarize("rosbag2/wbag_split_mcap", dir).value();
  // Start and end describe the five files together, not a single one of them.
  EXPECT_EQ(split.start_ns, 1000);
  EXPECT_EQ(split.end_ns, 2998);
}

TEST(RecordedBags, SqliteAndMcapTwinsAgree) {
  if (!fs::is_directory(testing::recorded_bags())) GTEST_SKIP() << "no recorded bags";
  // The service-event twins are two runs of one test: same messages, other times.
  for (const std::string twin : {"talker", "seek", "cdr_test", "service_events", "wbag_split"}) {
    SCOPED_TRACE(twin);
    const bool same_times = twin != "service_events";
    TempDir dir;
    const auto sqlite = summarize("rosbag2/" + twin + "_sqlite3", dir);
    const auto mcap = summarize("rosbag2/" + twin + "_mcap", dir);
    ASSERT_TRUE(static_cast<bool>(sqlite));
    ASSERT_TRUE(static_cast<bool>(mcap));
    const auto& a = sqlite.value();
    const auto& b = mcap.value();
    // The loop below goes through the topics of a only. If b had messages on a further topic while
    // the shared ones agree, its total would be larger and this check would fail.
    EXPECT_EQ(a.message_count, b.message_count);
    if (same_times) {
      EXPECT_EQ(a.start_ns, b.start_ns);
      EXPECT_EQ(a.end_ns, b.end_ns);
    }
    // Topics with messages agree in type, count and span; a twin may declare an extra empty one.
    for (const auto& t : a.topics) {
      if (t.message_count == 0) continue;
      const auto it = std::find_if(b.topics.begin(), b.topics.end(),
                                   [&](const auto& u) { return u.name == t.name; });
      // This has to be an ASSERT, because the iterator is dereferenced in the next lines.
      ASSERT_NE(it, b.topics.end()) << t.name;
      EXPECT_EQ(it->type, t.type);
      EXPECT_EQ(it->message_count, t.message_count);
      EXPECT_EQ(it->serialization_format, t.serialization_format);
      if (same_times) {
        EXPECT_EQ(it->first_ns, t.first_ns);
        EXPECT_EQ(it->last_ns, t.last_ns);
      }
    }
    if (same_times) {
      // Loads both copies in full, so the order and types of the events have to agree as well as
      // the summaries.
      EXPECT_EQ(events_of(dir.file(twin + "_sqlite3")), events_of(dir.file(twin + "_mcap")));
    }
  }
}

TEST(RecordedBags, CompressedFilesAreDecompressedToTemporaryFilesThatGoAway) {
  if (!fs::is_directory(testing::recorded_bags())) GTEST_SKIP() << "no recorded bags";
  // dir holds the bag and tmp is only the place for temporary files, so anything left in tmp was
  // put there by the load.
  TempDir dir, tmp;
  const std::string bag = testing::copy_recorded("rosbag2/reindex_file_compression_sqlite3", dir);
  const char* old = std::getenv("TMPDIR");
  // The text is copied because a later setenv may invalidate the pointer that getenv returned.
  // Afterwards old only tells whether the variable was set, so an unset TMPDIR is removed again
  // and not left behind as an empty one.
  const std::string saved = old != nullptr ? old : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  const auto loaded = load_mission(bag);
  // The environment belongs to the whole process, so it is restored before any check and later
  // tests see the value they would have had.
  if (old != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(error_text(loaded), "ok");
  // The loaded mission still exists here, so the temporary files must be gone once load_mission
  // returns, not just when its result is destroyed.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(RecordedBags, MessageCompressedPayloadsArriveDecompressed) {
  if (!fs::is_directory(testing::recorded_bags())) GTEST_SKIP() << "no recorded bags";
  // The reindex fixture keeps its metadata.yaml apart, listing the files under a subfolder.
  TempDir dir;
  const std::string files =
      testing::copy_recorded("rosbag2/reindex_message_compression_sqlite3", dir);
  const fs::path bag = dir.path() / "bag";
  fs::create_directories(bag / "message_compression");
  // The data files go into the subfolder and the metadata one level above, because the listed
  // paths are relative to the folder that holds metadata.yaml.
  for (int i = 0; i < 4; ++i) {
    const std::string name = "message_compression_" + std::to_string(i) + ".db3";
    fs::copy_file(files + "/" + name, bag / "message_compression" / name);
  }
  fs::copy_file(files + "/target_metadata/metadata.yaml", bag / "metadata.yaml");
  auto layout = read_folder(bag.string());
  ASSERT_TRUE(static_cast<bool>(layout));
  ASSERT_EQ(layout.value().compression, Compression::Message);

  std::vector<std::string> names;
  std::size_t strings = 0, messages = 0;
  bag::MessageHandler handler;
  handler.with_payload = true;
  // on_message gets the topic as an index into the topics announced for the current file. The
  // names from the previous file are therefore cleared when a new one starts; otherwise the index
  // would pick names of the wrong file.
  handler.on_file = [&](const DataFile&) {
    names.clear();
    return core::ok();
  };
  handler.on_topic = [&](const bag::BagTopic& t) {
    names.push_back(t.name);
    return core::ok();
  };
  handler.on_message = [&](std::size_t topic, std::int64_t, std::string_view payload) {
    // The prefix in the next check is given with its length of 4, because it starts with a zero
    // byte and would be empty if measured as a C string.
    ++messages;
    // CDR little-endian encapsulation, then std_msgs/String's length-prefixed text.
    EXPECT_EQ(payload.substr(0, 4), std::string_view("\x00\x01\x00\x00", 4));
    if (names[topic] == "/topic") {
      ++strings;
      EXPECT_NE(payload.find("Hello, world! "), std::string_view::npos);
    }
    return core::ok();
  };
  ASSERT_TRUE(bag::read_messages(layout.value(), handler));
  // These match the inventory test for the same bag: 1 127 messages in total, 369 of them on
  // /topic.
  EXPECT_EQ(messages, 1127u);
  EXPECT_EQ(strings, 369u);
}

}  // namespace
}  // namespace vantrel::bag
