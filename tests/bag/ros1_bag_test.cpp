/*
 * Checks the reading of ROS 1 bags from raw bytes up to loaded missions. Ros1Writer makes small
 * bags, which tests then cut, patch or reorder in memory and feed to Reader through read_all,
 * which collects messages, or count_all, which collects per-topic tallies; spans_of brings the
 * first into the form of the second so both can be compared. Other tests go through files with
 * read_layout, load_mission and summarize_bag. The decode tests build payloads byte by byte, in
 * the order of the definition's fields. The last test uses recorded bags when they are present.
 */
#include "bag/ros1_bag.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <tuple>

#include "bag/bag_reader.hpp"
#include "bag/decode.hpp"
#include "bag/msg_definitions.hpp"
#include "bag_writer.hpp"
#include "ros1_writer.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::bag::ros1 {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using tools::Ros1Writer;

// Message times are in nanoseconds; tests think in whole seconds and multiply or divide by this.
constexpr std::int64_t k_sec = 1'000'000'000;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates, so one path can be reused for case after case without leftovers of a longer file.
void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian, built from the highest byte down: bytes 00 10 00 00 give 0x1000. The cast to
// unsigned char keeps bytes from 0x80 up from being sign-extended.
std::uint32_t u32_at(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// What a reader saw: "topic@seconds" per message, and its damage.
struct Seen {
  // One entry looks like "/a@4:m4": topic, whole seconds and payload.
  std::vector<std::string> messages;
  std::vector<std::string> connections;
  std::optional<Damage> damage;
  // Set when the bag cannot be opened or when reading stops with an error; in the second case the
  // messages seen before it stay in the list. Damage that was salvaged is not an error.
  std::optional<std::string> error;
};

Seen read_all(std::string bytes, bool salvage = true) {
  Seen seen;
  auto reader = Reader::from_bytes(std::move(bytes), salvage);
  if (!reader) {
    seen.error = reader.error().text;
    return seen;
  }
  auto status = reader.value().read_messages(
      [&](const Connection& c) {
        seen.connections.push_back(c.topic);
        return core::ok();
      },
      [&](const MessageView& m) {
        seen.messages.push_back(m.connection.topic + "@" + std::to_string(m.time / k_sec) + ":" +
                                std::string(m.data));
        return core::ok();
      });
  if (!status) seen.error = status.error().text;
  // Asked for after the reading, and also when it failed, so a test can see both outcomes.
  seen.damage = reader.value().damage();
  return seen;
}

// What counting saw: per topic, "count first..last" in seconds, and its damage.
struct Counted {
  std::map<std::string, std::string> spans;
  std::optional<Damage> damage;
  std::optional<std::string> error;
};

Counted count_all(std::string bytes) {
  Counted counted;
  auto reader = Reader::from_bytes(std::move(bytes), /*salvage=*/true);
  if (!reader) {
    counted.error = reader.error().text;
    return counted;
  }
  std::vector<std::string> topic_of;  // by connection index
  std::map<std::string, std::tuple<std::uint64_t, std::int64_t, std::int64_t>> totals;
  auto status = reader.value().count_messages(
      [&](const Connection& c) {
        // Grows the table to fit the index and never shrinks it, so connections may be announced
        // in any order. Index 3 coming first makes four entries.
        topic_of.resize(std::max<std::size_t>(topic_of.size(), c.index + 1));
        topic_of[c.index] = c.topic;
        return core::ok();
      },
      [&](std::span<const ConnectionTally> tallies) {
        for (const ConnectionTally& t : tallies) {
          // Keyed by topic, so tallies of several connections, or several tallies of one
          // connection, add up. A new entry starts at count 0 but with this tally's own times, so
          // min and max have no artificial start value. The at() call throws if a tally names a
          // connection beyond those announced.
          auto [it, fresh] = totals.try_emplace(topic_of.at(t.connection), 0, t.first, t.last);
          auto& [count, first, last] = it->second;
          count += t.count;
          first = std::min(first, t.first);
          last = std::max(last, t.last);
        }
        return core::ok();
      });
  if (!status) counted.error = status.error().text;
  for (const auto& [topic, total] : totals) {
    const auto& [count, first, last] = total;
    counted.spans[topic] = std::to_string(count) + " " + std::to_string(first / k_sec) + ".." +
                           std::to_string(last / k_sec);
  }
  counted.damage = reader.value().damage();
  return counted;
}

// The same from the messages a reading saw ("topic@seconds:payload").
std::map<std::string, std::string> spans_of(const std::vector<std::string>& messages) {
  std::map<std::string, std::tuple<std::uint64_t, std::int64_t, std::int64_t>> totals;
  for (const std::string& m : messages) {
    const std::string topic = m.substr(0, m.find('@'));
    // The parse stops at the ':' before the payload. The value is already in seconds, unlike in
    // count_all, which divides.
    const std::int64_t t = std::stoll(m.substr(m.find('@') + 1));
    auto [it, fresh] = totals.try_emplace(topic, 0, t, t);
    auto& [count, first, last] = it->second;
    ++count;
    first = std::min(first, t);
    last = std::max(last, t);
  }
  std::map<std::string, std::string> spans;
  for (const auto& [topic, total] : totals) {
    const auto& [count, first, last] = total;
    spans[topic] = std::to_string(count) + " " + std::to_string(first) + ".." +
                   std::to_string(last);
  }
  return spans;
}

// A bag of 3 chunks of 4 messages each on two topics, /a and /b, at seconds 0..11; payloads
// name their second.
std::string three_chunk_bag(const TempDir& dir, Ros1Writer::Options options,
                            std::vector<std::uint64_t>* chunks = nullptr) {
  // Each call writes to this same path, so callers work on the returned bytes and not on the file.
  const std::string path = dir.file("three.bag");
  Ros1Writer w(path, options);
  const auto a = w.add_connection("/a", "std_msgs/String", "string data\n");
  const auto b = w.add_connection("/b", "std_msgs/String", "string data\n");
  // Even seconds go to /a and odd ones to /b, which expected_messages repeats. How many messages
  // share a chunk depends on chunk_bytes: four at 500, one at 40.
  for (int i = 0; i < 12; ++i) w.add_message(i % 2 ? b : a, i * k_sec, "m" + std::to_string(i));
  // Must come before the file is read back, as the writer is still alive at that point.
  w.finish();
  if (chunks != nullptr) *chunks = w.chunk_positions();
  return read_file(path);
}

// The range is half open: expected_messages(0, 9) ends with "/a@8:m8".
std::vector<std::string> expected_messages(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) {
    out.push_back(std::string(i % 2 ? "/b" : "/a") + "@" + std::to_string(i) + ":m" +
                  std::to_string(i));
  }
  return out;
}

TEST(Ros1Bag, ReadsEveryCompressionInTimeOrder) {
  TempDir dir;
  for (const char* compression : {"none", "bz2", "lz4"}) {
    // 40-byte chunks: one message and its connection record fill one.
    const auto seen =
        read_all(three_chunk_bag(dir, {.compression = compression, .chunk_bytes = 40}));
    ASSERT_FALSE(seen.error) << compression << ": " << *seen.error;
    EXPECT_EQ(seen.messages, expected_messages(0, 12)) << compression;
    // Each connection is announced once, although its messages are spread over many chunks.
    EXPECT_EQ(seen.connections, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_FALSE(seen.damage) << compression;
  }
}

TEST(Ros1Bag, SeveralConnectionsOnOneTopicAreOneTopicInTimeOrder) {
  TempDir dir;
  const std::string path = dir.file("two_publishers.bag");
  {
    // A chunk size of 1 puts each message in a chunk of its own. There is no finish call: the file
    // is completed when w goes out of scope, which has to happen before read_layout opens it.
    Ros1Writer w(path, {.compression = "none", .chunk_bytes = 1});
    const auto first = w.add_connection("/chatter", "std_msgs/String", "string data\n", "/one");
    const auto second = w.add_connection("/chatter", "std_msgs/String", "string data\n", "/two");
    // Chunks written out of time order, overlapping: still read in time order.
    w.add_message(first, 5 * k_sec, "five");
    w.add_message(second, 1 * k_sec, "one");
    w.add_message(first, 3 * k_sec, "three");
  }
  std::vector<std::string> topics;
  std::vector<std::int64_t> times;
  MessageHandler handler;
  handler.on_topic = [&](const BagTopic& t) {
    topics.push_back(t.name + " " + t.type + " " + t.serialization_format);
    return core::ok();
  };
  handler.on_message = [&](std::size_t topic, std::int64_t time, std::string_view) {
    // Both publishers map to topic index 0, as the handler deals in topics and not connections.
    EXPECT_EQ(topic, 0u);
    times.push_back(time / k_sec);
    return core::ok();
  };
  auto layout = read_layout(path);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout.value().files[0].storage, Storage::Ros1);
  ASSERT_TRUE(read_messages(layout.value(), handler));
  // The topic is announced once, with the type in its ROS 2 spelling and the format still given as
  // ros1.
  EXPECT_EQ(topics, (std::vector<std::string>{"/chatter std_msgs/msg/String ros1"}));
  EXPECT_EQ(times, (std::vector<std::int64_t>{1, 3, 5}));
}

// Damaged files: each reads what it holds, with the warning saying what was lost, and strictly
// not at all.
TEST(Ros1Bag, DamagedBagsReadWhatTheyHold) {
  TempDir dir;
  // 500-byte chunks hold four messages each.
  std::vector<std::uint64_t> chunks, lz4_chunks;
  const std::string whole =
      three_chunk_bag(dir, {.compression = "none", .chunk_bytes = 500}, &chunks);
  ASSERT_EQ(chunks.size(), 3u);
  const std::string lz4_whole =
      three_chunk_bag(dir, {.compression = "lz4", .chunk_bytes = 500}, &lz4_chunks);
  ASSERT_EQ(lz4_chunks.size(), 3u);

  // The index removed: index_pos 0 in the header, and the file ends after its last chunk.
  std::string no_index = whole;
  // The 10 is the length of "index_pos=", so this is the offset of the value itself. It is read
  // before it is zeroed, since the cut depends on it.
  const std::size_t index_pos_at = no_index.find("index_pos=") + 10;
  // The field has eight bytes; the low four are enough for a file this small.
  const std::uint64_t index_pos = u32_at(no_index, index_pos_at);
  no_index.resize(index_pos);
  std::fill_n(no_index.begin() + static_cast<std::ptrdiff_t>(index_pos_at), 8, '\0');

  // Chunks stored in another order than their times, the index still pointing at them.
  std::string shuffled = whole;
  {
    Ros1Writer w(dir.file("shuffled.bag"), {.compression = "none", .chunk_bytes = 500});
    const auto a = w.add_connection("/a", "std_msgs/String", "string data\n");
    const auto b = w.add_connection("/b", "std_msgs/String", "string data\n");
    // Stores seconds 8 to 11 first, then 0 to 3, then 4 to 7. A reader that followed file order
    // would give them in that order.
    for (int block : {2, 0, 1}) {
      for (int i = block * 4; i < block * 4 + 4; ++i) {
        w.add_message(i % 2 ? b : a, i * k_sec, "m" + std::to_string(i));
      }
    }
    w.finish();
    shuffled = w.bytes();
  }

  // A position of 0 in the expected damage means the position is not compared. The lost bytes in
  // the table are not compared either; they are checked through the file size further down.
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> messages;
    std::optional<Damage> damage;  // messages, lost bytes, rest of file (position checked > 0)
  };
  // Inside the third chunk, after its first message.
  const std::uint64_t cut = chunks[2] + 280;
  // An uncompressed chunk can be read record by record up to the cut, so message 8 survives and
  // nine are read. A cut lz4 chunk yields nothing, leaving the eight messages of the first two
  // chunks and placing the damage at the third chunk's start. Without the index no message is
  // lost, and the damage sits at the end of the file.
  const std::vector<Case> cases = {
      {"whole", whole, expected_messages(0, 12), std::nullopt},
      {"shuffled chunks", shuffled, expected_messages(0, 12), std::nullopt},
      {"index removed", no_index, expected_messages(0, 12),
       Damage{no_index.size(), 12, 0, true, ""}},
      {"cut in the middle of a chunk", whole.substr(0, cut), expected_messages(0, 9),
       Damage{0, 9, 0, true, ""}},
      {"lz4 cut in its last chunk", lz4_whole.substr(0, lz4_chunks[2] + 100),
       expected_messages(0, 8), Damage{lz4_chunks[2], 8, 0, true, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen = read_all(c.bytes);
    ASSERT_FALSE(seen.error) << *seen.error;
    EXPECT_EQ(seen.messages, c.messages);
    // Counting (what `list` does) gives each topic's count and time span, and the same damage.
    const Counted counted = count_all(c.bytes);
    ASSERT_FALSE(counted.error) << *counted.error;
    EXPECT_EQ(counted.spans, spans_of(c.messages));
    // Stops the case on a mismatch, because the lines below dereference both values.
    ASSERT_EQ(counted.damage.has_value(), c.damage.has_value());
    if (c.damage) {
      EXPECT_EQ(counted.damage->messages, c.damage->messages);
    }
    // And so does the load that only counts, against the one that keeps the events.
    const std::string path = dir.file("case.bag");
    write_file(path, c.bytes);
    core::KindCounts kinds{};
    std::ostringstream counting_warnings, loading_warnings;
    // Passing kind_counts selects the counting load. Its time span and its warning text must be
    // the same as those of the full load below.
    const auto counting = load_mission(path, {.warnings = &counting_warnings, .kind_counts = &kinds});
    const auto loading = load_mission(path, {.warnings = &loading_warnings});
    ASSERT_TRUE(counting && loading);
    EXPECT_EQ(counting.value().first_message_time, loading.value().first_message_time);
    EXPECT_EQ(counting.value().last_message_time, loading.value().last_message_time);
    EXPECT_EQ(counting_warnings.str(), loading_warnings.str());
    ASSERT_EQ(seen.damage.has_value(), c.damage.has_value());
    if (!c.damage) continue;
    EXPECT_EQ(seen.damage->messages, c.damage->messages);
    EXPECT_EQ(seen.damage->rest_of_file, c.damage->rest_of_file);
    if (c.damage->at > 0) {
      EXPECT_EQ(seen.damage->at, c.damage->at);
    }
    // Everything from the damage position to the end counts as lost. For the lz4 case the file
    // ends 100 bytes into the third chunk, so the lost bytes must be 100; for the removed index
    // they must be 0.
    EXPECT_EQ(seen.damage->at + seen.damage->lost_bytes, c.bytes.size());
    EXPECT_FALSE(damage_warning(*seen.damage).empty());
    // The same bytes must fail outright when salvage is off.
    EXPECT_TRUE(read_all(c.bytes, /*salvage=*/false).error) << "strict reading refuses it";
  }
}

// Every size a file claims is checked before anything is allocated for it.
TEST(Ros1Bag, RefusesHostileClaims) {
  TempDir dir;
  // At this chunk size all twelve messages share one chunk, so changing the first chunk touches
  // all of them.
  const std::string bz2 = three_chunk_bag(dir, {.compression = "bz2", .chunk_bytes = 1 << 20});
  const std::string none = three_chunk_bag(dir, {.compression = "none", .chunk_bytes = 1 << 20});
  // Takes the bytes by value, so the bag it is given stays intact for other cases. It overwrites
  // four bytes, lowest first, right after the first occurrence of the field name, which must be
  // present.
  const auto with_u32 = [](std::string bytes, std::string_view field, std::uint32_t value) {
    const std::size_t at = bytes.find(field) + field.size();
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
  };
  // Skips the 13 bytes of the version line "#ROSBAG V2.0" with its newline, then the 4096 bytes
  // before the first chunk record.
  const std::size_t header_len_at = 13 + 4096;  // the first chunk record's header length
  std::string huge_header = none;
  for (int i = 0; i < 4; ++i) huge_header[header_len_at + i] = '\xff';
  struct Case {
    std::string name;
    std::string bytes;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"a chunk claiming 4 GiB decompressed", with_u32(bz2, "size=", 0xffffffffu),
       "more than 1000 times"},
      {"an uncompressed chunk claiming more than it holds", with_u32(none, "size=", 1u << 30),
       "claims"},
      {"a record header longer than the file", huge_header, "no whole chunk"},
      {"a chunk with an unknown compression",
       [&] {
         // The 12 is the length of "compression=". The new name has three characters like the old
         // one, so the record lengths around it still hold and the name is the one thing wrong.
         std::string b = bz2;
         b.replace(b.find("compression=bz2") + 12, 3, "xz!");
         return b;
       }(),
       "unknown compression"},
      {"a connection count the index does not hold", with_u32(none, "conn_count=", 7), "index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen strict = read_all(c.bytes, /*salvage=*/false);
    ASSERT_TRUE(strict.error);
    EXPECT_NE(strict.error->find(c.error_part), std::string::npos) << *strict.error;
    const Seen salvaged = read_all(c.bytes);  // survives, reading what it can
    // Salvage may either give up or report damage, but it may not present such a bag as whole.
    EXPECT_TRUE(salvaged.error || salvaged.damage);
  }
  // Strings and arrays in payloads are checked against the payload.
  auto defs = msg_definitions::parse_definition(
      "test/Lists", msg_definitions::mark_ros1_definition("string s\nfloat64[] xs\n"));
  ASSERT_TRUE(defs);
  const auto* spec = defs.value()->find("test/Lists");
  // The first payload claims a string of 0x7fffffff bytes and then ends. The second has an empty
  // string followed by a claim of 0x0fffffff doubles and no data. The explicit lengths 4 and 8 are
  // needed because a NUL would otherwise end the literal.
  for (const std::string& payload :
       {std::string("\xff\xff\xff\x7f", 4), std::string("\0\0\0\0\xff\xff\xff\x0f", 8)}) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(payload.data());
    EXPECT_FALSE(decode::decode_message(*spec, {data, payload.size()}));
  }
}

TEST(Ros1Bag, TellsFormatsByTheirFirstBytes) {
  TempDir dir;
  const std::string old_format = dir.file("old.bag");
  // The refusal has to quote the version found in the file, so a user can tell an old format from
  // damage.
  write_file(old_format, "#ROSRECORD V1.2\nanything");
  auto refused = read_layout(old_format);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("#ROSRECORD V1.2"), std::string::npos);

  // A rosbag2 SQLite file named .bag still reads as one.
  const std::string sqlite_bag = dir.file("rosbag2.bag");
  {
    tools::BagWriter w(sqlite_bag);
    const auto t = w.add_topic("/scan", "sensor_msgs/msg/LaserScan");
    w.add_message(t, 1, 10);
  }
  auto layout = read_layout(sqlite_bag);
  ASSERT_TRUE(layout);
  // The content decides, not the extension.
  EXPECT_EQ(layout.value().files[0].storage, Storage::Sqlite3);
  auto summary = summarize_bag(sqlite_bag);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary.value().message_count, 1u);
}

// A package and type get "msg" between them, and the older tf/tfMessage is mapped to its tf2_msgs
// successor. A name without a slash passes through unchanged.
TEST(Ros1Bag, TypeNamesAreTheOnesTheToolUses) {
  EXPECT_EQ(ros2_type_name("sensor_msgs/Image"), "sensor_msgs/msg/Image");
  EXPECT_EQ(ros2_type_name("tf/tfMessage"), "tf2_msgs/msg/TFMessage");
  EXPECT_EQ(ros2_type_name("tf2_msgs/TFMessage"), "tf2_msgs/msg/TFMessage");
  EXPECT_EQ(ros2_type_name("odd"), "odd");
}

// The ROS 1 serialization: packed little-endian, uint32 lengths, strings without NUL, time as
// two 32-bit fields, fixed arrays without a length, nested types, constants not on the wire,
// Header with its seq.
TEST(Ros1Decode, ReadsTheRos1Serialization) {
  const std::string definition =
      "uint8 MODE_A=1\n"
      "Header header\n"
      "byte b\n"
      "char c\n"
      "int16[2] pair\n"
      "float32[] xs\n"
      "string[] names\n"
      "duration d\n"
      "Empty nothing\n"
      "bool flag\n"
      "================================================================================\n"
      "MSG: std_msgs/Header\n"
      "uint32 seq\ntime stamp\nstring frame_id\n"
      "================================================================================\n"
      "MSG: test/Empty\n";
  auto defs = msg_definitions::parse_definition("test/Sample",
                                                msg_definitions::mark_ros1_definition(definition));
  ASSERT_TRUE(defs) << defs.error().text;
  const auto* spec = defs.value()->find("test/Sample");
  ASSERT_NE(spec, nullptr);
  std::string p;
  // Appends the low byte first. It serves for lengths and counts as well as for values, since all
  // of them are 32 bits wide here.
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  u32(7);    // seq
  u32(100);  // stamp.sec
  u32(5);    // stamp.nsec
  u32(3);    // frame_id
  p += "map";
  // The next two bytes are equal on purpose: ROS 1 reads byte as signed and char as unsigned, so
  // they must decode to -1 and 255.
  p += '\xff';                              // byte: -1
  p += '\xff';                              // char: 255
  p += std::string("\x02\x00\xfe\xff", 4);  // int16[2] {2, -2}
  u32(1);
  p += std::string("\x00\x00\xc0\x3f", 4);  // float32[] {1.5}
  // Two names follow, each with its own length: "a", then an empty string that consists of a zero
  // length alone.
  u32(2);
  u32(1);
  p += "a";
  u32(0);
  u32(9);       // d.sec
  u32(10);      // d.nsec
  // Follows the duration directly, as the empty message between them takes no bytes.
  p += '\x01';  // flag
  // Taken after the last append, because growing the string can move its buffer.
  const auto* data = reinterpret_cast<const std::uint8_t*>(p.data());
  auto msg = decode::decode_message(*spec, {data, p.size()});
  ASSERT_TRUE(msg) << msg.error().text;
  const auto& m = msg.value();
  EXPECT_EQ(decode::field_number(m, {"header", "seq"}), 7);
  // 100 seconds and 5 nanoseconds make 100'000'000'005.
  EXPECT_EQ(decode::header_stamp_ns(m), 100 * k_sec + 5);
  EXPECT_EQ(decode::header_frame_id(m), "map");
  EXPECT_EQ(decode::field_number(m, {"b"}), -1);
  EXPECT_EQ(decode::field_number(m, {"c"}), 255);
  const auto* pair = decode::field_list(m, {"pair"});
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ((*pair)[1].number(), -2);
  EXPECT_EQ(*decode::field_numbers(m, {"xs"}), std::vector<double>{1.5});
  const auto* names = decode::field_list(m, {"names"});
  ASSERT_EQ(names->size(), 2u);
  EXPECT_EQ(*(*names)[0].text(), "a");
  EXPECT_EQ(*(*names)[1].text(), "");
  // The ROS 1 nsec part is reached under the ROS 2 name nanosec, so the same lookups serve both
  // formats.
  EXPECT_EQ(decode::field_number(m, {"d", "nanosec"}), 10);
  EXPECT_EQ(decode::field_number(m, {"flag"}), 1);
  // One byte short fails instead of reading past the end.
  EXPECT_FALSE(decode::decode_message(*spec, {data, p.size() - 1}));
}

// Planar poses (turtlesim/Pose) and point clouds make events of their kinds, as recorded ROS 1
// bags hold them.
TEST(Ros1Decode, PlanarPosesAndPointCloudsBecomeEvents) {
  std::string p;
  // Appends the value's bytes as they lie in memory, which matches the serialization on a
  // little-endian machine.
  const auto raw = [&](auto v) { p.append(reinterpret_cast<const char*>(&v), sizeof v); };
  raw(1.0f);
  raw(2.0f);
  raw(3.14159265f);  // theta: facing back
  raw(0.5f);
  raw(0.0f);
  auto defs = msg_definitions::parse_definition(
      "turtlesim/Pose",
      msg_definitions::mark_ros1_definition("float32 x\nfloat32 y\nfloat32 theta\n"
                                            "float32 linear_velocity\nfloat32 angular_velocity\n"));
  ASSERT_TRUE(defs);
  const auto* data = reinterpret_cast<const std::uint8_t*>(p.data());
  auto msg = decode::decode_message(*defs.value()->find("turtlesim/Pose"), {data, p.size()});
  ASSERT_TRUE(msg);
  auto pose = decode::event_payload_from(core::EventKind::RobotPose, msg.value(), "turtle1");
  ASSERT_TRUE(pose) << pose.error().text;
  const auto& rp = std::get<core::RobotPose>(pose.value());
  EXPECT_EQ(rp.position.x, 1.0);
  EXPECT_EQ(rp.position.y, 2.0);
  // A heading of pi about the vertical axis gives z = sin(pi/2) = 1 and w = cos(pi/2) = 0. The
  // tolerance covers theta being a float32.
  EXPECT_NEAR(rp.orientation.z, 1.0, 1e-6);
  EXPECT_NEAR(rp.orientation.w, 0.0, 1e-6);

  std::string cloud;
  const auto u32 = [&](std::uint32_t v) { cloud.append(reinterpret_cast<const char*>(&v), 4); };
  // The stamp is 2 seconds and 3 nanoseconds, checked at the end as 2'000'000'003. The length 5
  // belongs to the "lidar" appended next.
  u32(1), u32(2), u32(3), u32(5);  // header: seq, stamp, frame_id length
  cloud += "lidar";
  u32(1), u32(0), u32(0);   // height, width, no fields
  // One byte with no padding after it, so the point_step that follows is not aligned to four
  // bytes.
  cloud += '\0';            // is_bigendian
  u32(16), u32(0), u32(0);  // point_step, row_step, no data
  cloud += '\1';            // is_dense
  auto cloud_defs = msg_definitions::parse_definition(
      "sensor_msgs/PointCloud2",
      msg_definitions::mark_ros1_definition(
          "Header header\nuint32 height\nuint32 width\nPointField[] fields\nbool is_bigendian\n"
          "uint32 point_step\nuint32 row_step\nuint8[] data\nbool is_dense\n"
          "================================================================================\n"
          "MSG: sensor_msgs/PointField\nstring name\nuint32 offset\nuint8 datatype\n"
          "uint32 count\n"));
  ASSERT_TRUE(cloud_defs) << cloud_defs.error().text;
  const auto* cloud_data = reinterpret_cast<const std::uint8_t*>(cloud.data());
  auto cloud_msg = decode::decode_message(*cloud_defs.value()->find("sensor_msgs/PointCloud2"),
                                          {cloud_data, cloud.size()});
  ASSERT_TRUE(cloud_msg) << cloud_msg.error().text;
  auto scan = decode::event_payload_from(core::EventKind::LidarScan, cloud_msg.value(), "r");
  // A cloud with no points and no fields still makes a scan, carrying the frame and stamp of its
  // header.
  ASSERT_TRUE(scan) << scan.error().text;
  EXPECT_EQ(std::get<core::LidarScan>(scan.value()).frame_id, "lidar");
  EXPECT_EQ(std::get<core::LidarScan>(scan.value()).header_stamp, core::UtcTime{2'000'000'003});
}

// Fixture counts: each recorded ROS 1 bag gives the counts its provenance lists, decoding
// without a warning.
TEST(Ros1Bag, RecordedBagsGiveTheirCounts) {
  const fs::path root = testing::recorded_ros1_bags();
  if (!fs::is_directory(root)) GTEST_SKIP() << "no recorded ROS 1 bags at " << root;
  // Keyed by path below the fixture root, then by topic name as recorded, which may lack the
  // leading slash. The three example bags differ in compression and must give equal counts.
  const std::map<std::string, std::map<std::string, std::uint64_t>> expected = {
      {"rosbagjs/example.bag",
       {{"/rosout", 10},
        {"/tf", 2688},
        {"/tf_static", 1},
        {"/turtle1/cmd_vel", 357},
        {"/turtle1/color_sensor", 1351},
        {"/turtle1/pose", 1344},
        {"/turtle2/cmd_vel", 208},
        {"/turtle2/color_sensor", 1344},
        {"/turtle2/pose", 1344}}},
      {"rosbagjs/example-bz2.bag",
       {{"/rosout", 10},
        {"/tf", 2688},
        {"/tf_static", 1},
        {"/turtle1/cmd_vel", 357},
        {"/turtle1/color_sensor", 1351},
        {"/turtle1/pose", 1344},
        {"/turtle2/cmd_vel", 208},
        {"/turtle2/color_sensor", 1344},
        {"/turtle2/pose", 1344}}},
      {"rosbagjs/example-lz4.bag",
       {{"/rosout", 10},
        {"/tf", 2688},
        {"/tf_static", 1},
        {"/turtle1/cmd_vel", 357},
        {"/turtle1/color_sensor", 1351},
        {"/turtle1/pose", 1344},
        {"/turtle2/cmd_vel", 208},
        {"/turtle2/color_sensor", 1344},
        {"/turtle2/pose", 1344}}},
      {"rosbagjs/no-messages.bag", {}},
      {"robot-localization/test2.bag",
       {{"/imu/data", 3061}, {"/jackal_velocity_controller/odom", 3060}}},
      {"robot-state-publisher/joint_states_indexed.bag", {{"joint_states", 1598}}},
      {"ros-numpy/test.bag",
       {{"/compressedimage", 1},
        {"/image", 1},
        {"/occupancygrid", 1},
        {"/point", 1},
        {"/pointcloud", 1},
        {"/pose", 1},
        {"/quaternion", 1},
        {"/transform", 1},
        {"/vector3", 1}}},
      {"scan-tools/demo.bag", {{"/scan", 360}}},
      {"embag-stage/test.bag", {{"/base_pose_ground_truth", 1727}, {"/base_scan", 1727}}},
      {"rosbag2-bag-v2/test_bag_multiple_connections.bag",
       {{"/int_test_topic", 2}, {"/rosout", 2}, {"/test_topic", 2}}},
  };
  TempDir dir;
  for (const auto& [relative, counts] : expected) {
    SCOPED_TRACE(relative);
    // A bag missing from the fixtures is passed over, so a partial set still tests what it has.
    if (!fs::exists(root / relative)) continue;
    // Keeps the subdirectory in the copy, so bags of the same name from different sources cannot
    // collide.
    const fs::path copy = dir.path() / fs::path(relative).parent_path();
    fs::create_directories(copy);
    const std::string path = (copy / fs::path(relative).filename()).string();
    fs::copy_file(root / relative, path);
    std::ostringstream warnings;
    LoadOptions options;
    options.warnings = &warnings;
    options.strict = true;
    auto summary = summarize_bag(path, options);
    ASSERT_TRUE(summary) << summary.error().text;
    std::map<std::string, std::uint64_t> got;
    for (const auto& t : summary.value().topics) {
      // Topics without messages are left out, so no-messages.bag can expect an empty map whatever
      // topics it lists.
      if (t.message_count > 0) got[t.name] = t.message_count;
    }
    EXPECT_EQ(got, counts);
    // The same options are reused, and with them the same warnings stream, so the final check
    // covers both the summary and the decoding load.
    options.decode = true;
    auto mission = load_mission(path, options);
    ASSERT_TRUE(mission) << mission.error().text;
    EXPECT_EQ(warnings.str(), "");
  }
}

}  // namespace
}  // namespace vantrel::bag::ros1
