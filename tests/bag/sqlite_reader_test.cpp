/*
 * Writes small SQLite bags with BagWriter, loads them through load_mission and checks the events
 * or the exact error text. The cases cover path errors, damaged or odd tables, extreme times, log
 * lines and above all the order of events: by time, and at equal times by the order in which the
 * topics were added. In each test the writer lives in its own scope and is gone before the file is
 * loaded. The last test reads the same rows by two different routes and expects identical results.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "bag/bag_reader.hpp"
#include "bag_writer.hpp"
#include "core/logging.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::bag {
namespace {

using core::EventKind;
using testing::TempDir;
using tools::BagWriter;

core::Result<core::MissionRecord> load(const std::string& path) { return load_mission(path); }

// Gives "ok" for success, so a single string comparison covers both outcomes and a failing check
// prints the loader's own message.
std::string error_of(const core::Result<core::MissionRecord>& r) {
  if (!r) return r.error().text;
  return "ok";
}

std::vector<std::string> types_of(const core::MissionRecord& m) {
  std::vector<std::string> out;
  for (const auto& e : m.events) out.emplace_back(e.event_type());
  return out;
}

TEST(MissionName, StemAndLoadTime) {
  // Only the last extension is cut off, so a.b.bag keeps "a.b". A name that is nothing but ".db3"
  // counts as a stem, not as an extension. A stem that isn't valid UTF-8 falls back to a fixed
  // name.
  EXPECT_EQ(mission_name_for("logs/run_42.db3", 1700000000), "run_42 (1700000000)");
  EXPECT_EQ(mission_name_for("logs/.db3", 5), ".db3 (5)");
  EXPECT_EQ(mission_name_for("a.b.bag", 5), "a.b (5)");
  EXPECT_EQ(mission_name_for("x/\xff\xfe.db3", 5), "ros2_mission (5)");
}

TEST(SqliteReader, PathErrorsComeBeforeOpening) {
  TempDir dir;
  std::ofstream(dir.file("notes.txt")) << "hello";
  // The extension check is case-sensitive: this file exists and is still refused for its format.
  std::ofstream(dir.file("RUN.DB3")) << "hello";
  std::ofstream(dir.file("garbage.db3")) << "this is not sqlite at all, just some text......";
  struct Case {
    std::string path;
    std::string want;
  };
  // The rows also fix the order of the checks. missing.txt has a wrong extension and doesn't
  // exist, and the answer is "not found", so existence is tested first. garbage.db3 passes both
  // tests and fails when SQLite reads it.
  const Case cases[] = {
      {dir.file("notes.txt"),
       "Invalid format: Expected a .db3, .bag or .mcap file, or a bag folder with metadata.yaml"},
      {dir.file("missing.txt"),
       "Failed to read file: Bag file not found: " + dir.file("missing.txt")},
      {dir.file("missing.db3"),
       "Failed to read file: Bag file not found: " + dir.file("missing.db3")},
      {dir.file("RUN.DB3"),
       "Invalid format: Expected a .db3, .bag or .mcap file, or a bag folder with metadata.yaml"},
      {dir.file("garbage.db3"), "Failed to parse data: file is not a database"},
      {"", "Failed to read file: Bag file not found: "},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(load(c.path)), c.want) << c.path;
}

// Each case writes one small bag and checks what loading it gives.
struct BagCase {
  const char* name;
  std::function<void(BagWriter&)> fill;
  std::string want_error;  // empty: must load
  // Compared in event order, and not looked at when want_error is set.
  std::vector<std::string> want_types;
};

TEST(SqliteReader, BagContentsTable) {
  const BagCase cases[] = {
      {"empty topics table", [](BagWriter&) {}, "", {}},
      {"only tf and rosout",
       [](BagWriter& b) {
         auto tf = b.add_topic("/tf", "tf2_msgs/msg/TFMessage");
         auto ro = b.add_topic("/rosout", "rcl_interfaces/msg/Log");
         b.add_message(tf, 1, 10);
         b.add_message(ro, 2, 10);
       },
       "",
       {}},
      {"ties follow topic order, not storage order",
       [](BagWriter& b) {
         // /imu is added first, so it wins the tie at time 100 although the scan row was stored
         // earlier. The scan at 50 leads, which gives scan, imu, scan.
         auto imu = b.add_topic("/imu", "sensor_msgs/msg/Imu");
         auto scan = b.add_topic("/scan", "sensor_msgs/msg/LaserScan");
         b.add_message(scan, 100, 4);
         b.add_message(imu, 100, 4);
         b.add_message(scan, 50, 4);
       },
       "",
       {"lidar_scan", "imu_data", "lidar_scan"}},
      {"imu before pose",
       [](BagWriter& b) { b.add_message(b.add_topic("/robot/imu/pose", "x/msg/Y"), 1, 1); },
       "",
       {"imu_data"}},
      {"messages of unknown topic ids are ignored",
       [](BagWriter& b) {
         auto odom = b.add_topic("/odom", "nav_msgs/msg/Odometry");
         b.add_message(odom, 3, 1);
         // Dropped without an error, although its time 1 lies before the odometry row's 3.
         b.add_message(99, 1, 1);
       },
       "",
       {"odometry_update"}},
      {"missing messages table",
       [](BagWriter& b) {
         b.add_topic("/scan", "sensor_msgs/msg/LaserScan");
         // With a topic present the reader has to query messages and fails. The next case drops
         // the same table without adding a topic and loads, as there is nothing to query for.
         b.exec("DROP TABLE messages");
       },
       "Failed to parse data: no such table: messages",
       {}},
      {"no topics never touches messages",
       [](BagWriter& b) { b.exec("DROP TABLE messages"); },
       "",
       {}},
      {"NULL data",
       [](BagWriter& b) {
         auto scan = b.add_topic("/scan", "sensor_msgs/msg/LaserScan");
         b.exec("DROP TABLE messages");
         // The data column carries no NOT NULL here, so SQLite accepts the NULL row and the
         // failure comes from the reader.
         b.exec(
             "CREATE TABLE messages(id INTEGER PRIMARY KEY, topic_id INTEGER, timestamp INTEGER, "
             "data BLOB)");
         b.exec("INSERT INTO messages(topic_id, timestamp, data) VALUES (" + std::to_string(scan) +
                ", 5, NULL)");
       },
       "Failed to parse data: Invalid column type Null at index: 1, name: data",
       {}},
      {"text timestamp on an unsupported topic still fails",
       [](BagWriter& b) {
         auto tf = b.add_topic("/tf", "tf2_msgs/msg/TFMessage");
         b.exec("DROP TABLE messages");
         // timestamp has no declared type, so SQLite stores 'soon' as text unchanged. The topic is
         // one that yields no events, which shows that its rows are still type-checked rather than
         // passed over.
         b.exec(
             "CREATE TABLE messages(id INTEGER PRIMARY KEY, topic_id INTEGER, timestamp, data "
             "BLOB)");
         b.exec("INSERT INTO messages(topic_id, timestamp, data) VALUES (" + std::to_string(tf) +
                ", 'soon', x'00')");
       },
       "Failed to parse data: Invalid column type Text at index: 0, name: timestamp",
       {}},
      {"topic name of the wrong type",
       [](BagWriter& b) {
         b.exec("DROP TABLE topics");
         // name is left without a type on purpose: a TEXT column would turn 42 into the string
         // '42' and the wrong type would be gone.
         b.exec("CREATE TABLE topics(id INTEGER, name, type TEXT)");
         b.exec("INSERT INTO topics VALUES (1, 42, 'a/msg/B')");
       },
       "Failed to parse data: Invalid column type Integer at index: 1, name: name",
       {}},
      {"invalid UTF-8 in a topic type",
       [](BagWriter& b) {
         // The cast relabels the two bytes as text without checking them. The byte ff can't occur
         // in UTF-8, so reading the type column has to fail.
         b.exec(
             "INSERT INTO topics(id, name, type, serialization_format, offered_qos_profiles) "
             "VALUES (1, '/scan', CAST(x'ff41' AS TEXT), 'cdr', '')");
       },
       "Failed to parse data: Invalid UTF-8 text at index: 2, name: type",
       {}},
      {"negative and extreme times",
       [](BagWriter& b) {
         auto scan = b.add_topic("/scan", "sensor_msgs/msg/LaserScan");
         // Both ends of the 64-bit range and a negative time must load. The three events have the
         // same type, so this case checks their number, not their order.
         b.add_message(scan, INT64_MAX, 1);
         b.add_message(scan, -1, 1);
         b.add_message(scan, INT64_MIN, 1);
       },
       "",
       {"lidar_scan", "lidar_scan", "lidar_scan"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("case.db3");
    {
      // The inner scope destroys the writer before load opens the file.
      BagWriter bag(path);
      c.fill(bag);
    }
    const auto r = load(path);
    if (!c.want_error.empty()) {
      EXPECT_EQ(error_of(r), c.want_error);
      continue;
    }
    // Must be an ASSERT: the next line takes the value, which a failed result doesn't have.
    ASSERT_EQ(error_of(r), "ok");
    EXPECT_EQ(types_of(r.value()), c.want_types);
  }
}

TEST(SqliteReader, NegativeTimeMapsBefore1970AndLogsCounts) {
  TempDir dir;
  const std::string path = dir.file("neg.bag");
  {
    // The bag has SQLite content under a .bag name, the extension that ROS 1 bags use too, and it
    // has to load all the same.
    BagWriter bag(path, {.wal = true});
    auto pose = bag.add_topic("/amcl_pose", "geometry_msgs/msg/PoseWithCovarianceStamped");
    bag.add_topic("/tf", "tf2_msgs/msg/TFMessage");
    bag.add_message(pose, -1, 8);
  }
  // Outlives the test: later tests in this process log through the same sink.
  static std::ostringstream logs;
  // Being static, the stream keeps its text if the test runs again in this process, so it is
  // emptied first.
  logs.str("");
  core::logging::install_for_test(logs);
  const auto r = load(path);
  ASSERT_EQ(error_of(r), "ok");
  const auto& m = r.value();
  ASSERT_EQ(m.events.size(), 1u);
  // Time -1 is one nanosecond before the epoch. Rounding towards zero when splitting off the
  // seconds would put it on the wrong side of 1970.
  EXPECT_EQ(core::format_rfc3339(m.events[0].timestamp()), "1969-12-31T23:59:59.999999999+00:00");
  // A prefix test, since the load time in the brackets changes from run to run.
  EXPECT_EQ(m.name.rfind("neg (", 0), 0u);
  // Topics are counted whether or not they give events: /tf is one of the 2 here but adds nothing
  // to the 1 event below.
  EXPECT_NE(logs.str().find(" INFO vantrel::adapters::ros2: Found 2 topics in bag\n"),
            std::string::npos);
  EXPECT_NE(logs.str().find(" INFO vantrel::adapters::ros2: Parsed 1 events from bag file\n"),
            std::string::npos);
}

// The single pass and the per-topic reading must agree on a shuffled multi-topic bag.
TEST(SqliteReader, OutOfOrderStorageGivesTopicOrderedTies) {
  TempDir dir;
  const std::string path = dir.file("shuffled.db3");
  {
    BagWriter bag(path);
    auto cam = bag.add_topic("/camera/image_raw", "sensor_msgs/msg/Image");
    auto scan = bag.add_topic("/scan", "sensor_msgs/msg/LaserScan");
    auto cam2 = bag.add_topic("/camera2/image", "sensor_msgs/msg/Image");
    // i / 2 runs 4, 4, 3, 3 down to 0, 0, so there are five instants with two rows per topic, 30
    // in all. Times are stored backwards and the topics in the reverse of the order they were
    // added, so neither order can come out right by chance.
    for (int i = 9; i >= 0; --i) {
      bag.add_message(cam2, i / 2, 1);
      bag.add_message(scan, i / 2, 1);
      bag.add_message(cam, i / 2, 1);
    }
  }
  const auto r = load(path);
  ASSERT_EQ(error_of(r), "ok");
  const auto types = types_of(r.value());
  ASSERT_EQ(types.size(), 30u);
  // At each instant: two from /camera/image_raw, two from /scan, two from /camera2/image.
  const std::vector<std::string> block = {"camera_frame", "camera_frame", "lidar_scan",
                                          "lidar_scan",   "camera_frame", "camera_frame"};
  const std::vector<std::string> topics = {
      "/camera/image_raw", "/camera/image_raw", "/scan", "/scan",
      "/camera2/image",    "/camera2/image"};
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(types[i], block[i % 6]) << i;
    // Both camera topics give camera_frame, so the types alone wouldn't show if they had been
    // swapped; the topic does.
    EXPECT_EQ(r.value().topic_of(i).value_or("?"), topics[i % 6]) << i;
  }
}

}  // namespace
}  // namespace vantrel::bag

namespace vantrel::bag {
namespace {

// The single pass must give exactly the per-topic reading's order. A row whose topic id is text
// matches no topic, but sends the reader down the per-topic path, so the same rows can be read
// both ways and compared. Rows stored at random times take the full sort; rows stored in time
// order with the topics of each instant shuffled take the sort of ties only.
TEST(SqliteReader, SinglePassMatchesPerTopicReadingOnShuffledTies) {
  for (const bool stored_in_time_order : {false, true}) {
    SCOPED_TRACE(stored_in_time_order ? "time order, shuffled ties" : "random times");
    TempDir dir;
    const std::string fast = dir.file("fast.db3"), literal = dir.file("literal.db3");
    for (const std::string& path : {fast, literal}) {
      BagWriter bag(path);
      const std::vector<std::int64_t> ids = {
          bag.add_topic("/odom", "nav_msgs/msg/Odometry"), bag.add_topic("/tf", "x/msg/T"),
          bag.add_topic("/scan", "sensor_msgs/msg/LaserScan"),
          bag.add_topic("/imu", "sensor_msgs/msg/Imu"), bag.add_topic("/camera/image", "s/msg/I")};
      // The seed is fixed and set again for each file, so both files get the same rows. The
      // unsigned arithmetic wraps around by definition.
      std::uint32_t seed = 99;
      for (int i = 0; i < 3000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // In time order, seven rows in a row share an instant, from -50 (i = 0 to 6) up to 378.
        // Otherwise 3000 rows fall on the 200 times from -50 to 149, about 15 to each, so ties are
        // plentiful in both modes.
        const std::int64_t time =
            stored_in_time_order ? i / 7 - 50 : static_cast<std::int64_t>((seed >> 12) % 200) - 50;
        bag.add_message(ids[(seed >> 8) % ids.size()], time, 1);
      }
      if (path == literal) {
        bag.exec("INSERT INTO messages(topic_id, timestamp, data) VALUES ('x', 0, x'00')");
      }
    }
    const auto a = load(fast), b = load(literal);
    ASSERT_EQ(error_of(a), "ok");
    ASSERT_EQ(error_of(b), "ok");
    const auto& ea = a.value().events;
    const auto& eb = b.value().events;
    // The sizes must agree before the loop uses one index for both lists.
    ASSERT_EQ(ea.size(), eb.size());
    for (std::size_t i = 0; i < ea.size(); ++i) {
      ASSERT_EQ(ea[i].timestamp(), eb[i].timestamp()) << i;
      ASSERT_EQ(ea[i].event_type(), eb[i].event_type()) << i;
      ASSERT_EQ(a.value().topic_of(i), b.value().topic_of(i)) << i;
    }
    // Each event keeps the topic it was read from through the reordering.
    const std::map<std::string_view, std::string_view> type_of_topic = {
        {"/odom", "odometry_update"},
        {"/scan", "lidar_scan"},
        {"/imu", "imu_data"},
        {"/camera/image", "camera_frame"}};
    for (std::size_t i = 0; i < ea.size(); ++i) {
      const auto topic = a.value().topic_of(i);
      ASSERT_TRUE(topic.has_value()) << i;
      // /tf is missing from the map because it yields no events; at() would throw if an event
      // claimed to come from it.
      ASSERT_EQ(type_of_topic.at(*topic), ea[i].event_type()) << i;
    }
  }
}

}  // namespace
}  // namespace vantrel::bag
