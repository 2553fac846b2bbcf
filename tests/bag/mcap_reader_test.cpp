/*
 * Tests Reader on recordings made by McapWriter, on damaged copies of them and on recorded files.
 * sample_file writes one fixed set of messages in whatever layout the options ask for, and
 * sample_messages rebuilds the same list from the same formulas, so the two must change together.
 * read_all drains a reader into either that list or an error text, and error_of reduces the
 * outcome to a string that can be compared. The damage tests find their targets by walking the
 * MCAP record layout with u64_at and first_chunk, then overwrite bytes. The last test checks how
 * such an error looks when it comes out of load_mission.
 */
#include "bag/mcap_reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bag/bag_reader.hpp"
#include "mcap_writer.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::bag::mcap {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using tools::McapWriter;

struct Seen {
  std::string topic, type;
  std::int64_t time;
  std::string payload;
  // The defaulted comparison covers all four fields, so comparing two vectors of Seen checks
  // content and order together.
  bool operator==(const Seen&) const = default;
};

// Every message of a reader, with its channel's topic and schema name; or the error's text.
std::variant<std::vector<Seen>, std::string> read_all(core::Result<Reader> opened) {
  if (!opened) return opened.error().text;
  Reader& r = opened.value();
  std::vector<Seen> seen;
  auto status = r.read_messages(nullptr, [&](const MessageView& m) {
    const Schema* schema = r.schema(m.channel.schema_id);
    // The payload is copied into a string of its own, so the list does not depend on the reader's
    // buffers after the callback returns. A channel without a schema gets an empty type.
    seen.push_back({m.channel.topic, schema ? schema->name : "", m.log_time, std::string(m.data)});
    return core::ok();
  });
  // On an error the messages seen so far are dropped and the text alone is returned.
  if (!status) return status.error().text;
  return seen;
}

// "ok" stands for success, so a test can compare one string whether it expects damage or not.
std::string error_of(const std::variant<std::vector<Seen>, std::string>& r) {
  if (const auto* e = std::get_if<std::string>(&r)) return *e;
  return "ok";
}

// Writes a small two-topic recording with `options` and returns the file's bytes.
std::string sample_file(const TempDir& dir, McapWriter::Options options) {
  // The name is fixed, so a second call with the same folder replaces the first file. Tests that
  // need several layouts at once keep the returned bytes instead.
  McapWriter w(dir.file("sample.mcap"), std::move(options));
  const auto scan = w.add_channel("/scan", "sensor_msgs/msg/LaserScan");
  const auto imu = w.add_channel("/imu", "sensor_msgs/msg/Imu");
  for (int i = 0; i < 40; ++i) {
    // Times rise in uneven steps: i = 4 gives 1036 and i = 5 gives 1050. /imu gets each third
    // message, starting with the first.
    w.add_message(i % 3 == 0 ? imu : scan, 1000 + i * 10 - (i % 5), "payload " + std::to_string(i));
  }
  w.add_message(scan, -5, std::string_view("before 1970"));
  // Finishing comes before bytes(), so that the returned copy has the closing records as well.
  w.finish();
  return w.bytes();
}

std::vector<Seen> sample_messages() {
  std::vector<Seen> want;
  for (int i = 0; i < 40; ++i) {
    const bool imu = i % 3 == 0;
    want.push_back({imu ? "/imu" : "/scan",
                    imu ? "sensor_msgs/msg/Imu" : "sensor_msgs/msg/LaserScan",
                    1000 + i * 10 - (i % 5), "payload " + std::to_string(i)});
  }
  // It is written last and also sorts last: as an unsigned number, -5 is later than any of the
  // other times.
  want.push_back({"/scan", "sensor_msgs/msg/LaserScan", -5, "before 1970"});
  return want;
}

TEST(McapReader, EveryLayoutGivesTheWrittenMessages) {
  struct Case {
    const char* name;
    McapWriter::Options options;
    bool indexed;
  };
  // The indexed flag is expected only where a file has both chunks and a summary; a summary over
  // unchunked messages does not count. The 200-byte limit spreads the 41 messages over several
  // chunks.
  const Case cases[] = {
      {"zstd chunks with summary", {.compression = "zstd", .chunk_bytes = 200}, true},
      {"lz4 chunks with summary", {.compression = "lz4", .chunk_bytes = 200}, true},
      {"uncompressed chunks with summary", {.compression = "", .chunk_bytes = 200}, true},
      {"one zstd chunk", {.compression = "zstd"}, true},
      {"chunks without summary",
       {.compression = "zstd", .chunk_bytes = 200, .summary = false},
       false},
      {"no chunks, no summary, no CRCs",
       {.chunked = false, .summary = false, .crcs = false},
       false},
      {"no chunks with summary", {.chunked = false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string bytes = sample_file(dir, c.options);
    auto opened = Reader::open(dir.file("sample.mcap"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.value().indexed(), c.indexed);
    EXPECT_EQ(opened.value().profile(), "ros2");
    auto from_file = read_all(std::move(opened));
    // This has to stop the test on an error, because std::get<0> below throws when the variant
    // holds the error text.
    ASSERT_EQ(error_of(from_file), "ok");
    EXPECT_EQ(std::get<0>(from_file), sample_messages());
    EXPECT_EQ(std::get<0>(read_all(Reader::from_bytes(bytes))), sample_messages());
  }
}

TEST(McapReader, ChannelsAreAnnouncedOnceBeforeTheirMessages) {
  TempDir dir;
  for (bool summary : {true, false}) {
    sample_file(dir, {.chunk_bytes = 100, .summary = summary});
    auto r = Reader::open(dir.file("sample.mcap"));
    ASSERT_TRUE(r);
    std::vector<std::string> events;
    ASSERT_TRUE(r.value().read_messages(
        [&](const Channel& c) {
          events.push_back("channel " + c.topic);
          return core::ok();
        },
        [&](const MessageView& m) {
          // A run of messages on one topic becomes a single event, which keeps the list short. The
          // comparison with the last event relies on a channel having been announced first.
          if (events.back() != "message " + m.channel.topic) {
            events.push_back("message " + m.channel.topic);
          }
          return core::ok();
        }));
    // /imu's channel comes second although its message comes first.
    ASSERT_GE(events.size(), 3u);
    // sample_file adds /scan before /imu, but message 0 goes to /imu. Both channels are therefore
    // announced before the first message, in the order they were added.
    EXPECT_EQ(events[0], "channel /scan");
    EXPECT_EQ(events[1], "channel /imu");
    EXPECT_EQ(events[2], "message /imu");
    EXPECT_EQ(std::count(events.begin(), events.end(), "channel /imu"), 1);
  }
}

std::uint64_t u64_at(const std::string& bytes, std::size_t at) {
  std::uint64_t v = 0;
  // MCAP integers are little-endian: 2C 01 followed by zeros reads as 300. The cast to uint8_t
  // comes first so that a char of 0x80 or more is not sign-extended over the higher bytes.
  for (int i = 0; i < 8; ++i) v |= std::uint64_t(std::uint8_t(bytes[at + i])) << (8 * i);
  return v;
}

// Where the first chunk record starts: after the header, schemas and channels.
std::size_t first_chunk(const std::string& bytes) {
  // Byte 8 is the first after the magic. A record is one opcode byte, an 8-byte length and the
  // body, so the next one starts 9 + length further on; 0x06 is the chunk opcode. The file must
  // contain a chunk, since finding one is what ends the walk.
  std::size_t at = 8;
  while (bytes[at] != 0x06) at += 9 + u64_at(bytes, at + 1);
  return at;
}

// Replaces `n` bytes at `at` with a little-endian value.
std::string patch(std::string bytes, std::size_t at, std::uint64_t value, int n) {
  // The string is taken by value, so the caller's copy stays intact and patches can be nested.
  // Writing 3 with n = 8 stores one byte 03 and seven zeros, overwriting the whole old field.
  for (int i = 0; i < n; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

TEST(McapReader, DamagedFilesGiveAClearError) {
  TempDir dir;
  // One uncompressed chunk (at byte 8 + 9 + header) so offsets inside it are easy to name.
  const std::string good = sample_file(dir, {.compression = ""});
  const std::string plain = sample_file(dir, {.chunked = false, .summary = false});
  const std::string zstd = sample_file(dir, {.compression = "zstd"});
  const std::string bz2 = sample_file(dir, {.compression = "bz2"});
  // The header's opcode is at byte 8 and its length at byte 9, so the data begins after 8 bytes of
  // magic, 9 of framing and the header body.
  const std::size_t data_start = 8 + 9 + u64_at(good, 9);
  const std::size_t chunk_at = first_chunk(good);
  // The first inner record, after the chunk's times, size, CRC, empty compression and length.
  const std::size_t chunk_records = chunk_at + 9 + 8 + 8 + 8 + 4 + 4 + 8;
  // The file ends with 8 bytes of magic, and before them stands the footer record: 9 bytes of
  // framing plus two 8-byte offsets and a 4-byte CRC, 29 in all.
  const std::size_t footer_at = good.size() - 8 - 29;
  std::string flipped_payload = good;
  // Skips the record framing, the channel id, the sequence number and the two times to reach the
  // first payload byte. The flip turns the p of "payload 0" into P, which leaves the structure
  // valid, so the CRC has to catch it.
  flipped_payload[chunk_records + 9 + 2 + 4 + 8 + 8] ^= 0x20;
  std::string flipped_zstd = zstd;
  const std::size_t zstd_chunk_at = first_chunk(zstd);
  // With the name "zstd" the fields before the records take 44 bytes, so this lands 24 bytes into
  // the compressed data.
  flipped_zstd[zstd_chunk_at + 9 + 48 + 20] ^= 0x5A;  // inside the compressed records
  std::string flipped_summary = good;
  // The bytes just before the footer belong to the part that the summary CRC covers.
  flipped_summary[footer_at - 20] ^= 0x01;
  const std::string chunk_at_text = std::to_string(chunk_at);

  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  // Offsets inside a chunk body: the uncompressed size is at 16, the CRC at 24 and, with an empty
  // compression name, the length of the records at 32. The case with the long inner record also
  // sets the CRC to 0, which in MCAP means that none is given; otherwise the checksum error would
  // come before the length error.
  const Case cases[] = {
      {"empty file", "", "not an MCAP file: it is shorter than the magic"},
      {"not MCAP", std::string(100, 'x'),
       "not an MCAP file: it does not start with the MCAP magic"},
      {"cut after the magic", good.substr(0, 30), "MCAP file is truncated: it has no footer"},
      {"cut before the end", good.substr(0, good.size() - 3),
       "MCAP file is truncated: it does not end with the MCAP magic"},
      {"cut in half", good.substr(0, good.size() / 2),
       "MCAP file is truncated: it does not end with the MCAP magic"},
      {"payload byte flipped", flipped_payload,
       "MCAP chunk at byte " + chunk_at_text + " fails its CRC check"},
      {"summary byte flipped", flipped_summary, "MCAP summary section fails its CRC check"},
      {"header longer than the file", patch(good, 9, 1u << 20, 8),
       "MCAP header record at byte 8 is longer than the file"},
      {"chunk longer than the data section", patch(plain, data_start + 1, 1u << 30, 8),
       "MCAP record at byte " + std::to_string(data_start) + " is longer than the data section"},
      {"chunk declares a wrong size", patch(good, chunk_at + 9 + 16, 3, 8),
       "MCAP chunk at byte " + chunk_at_text + " declares 3 bytes but holds " +
           std::to_string(u64_at(good, chunk_at + 9 + 32))},
      {"inner record longer than the chunk",
       patch(patch(good, chunk_records + 1, 1u << 16, 8), chunk_at + 9 + 24, 0, 4),
       "MCAP record in the chunk at byte " + chunk_at_text + " is longer than the chunk"},
      {"unknown compression", bz2,
       "MCAP chunk at byte " + std::to_string(first_chunk(bz2)) +
           " uses unknown compression \"bz2\""},
      {"zstd data damaged", flipped_zstd, ""},
      {"footer points outside", patch(good, footer_at + 9, good.size() * 2, 8),
       "MCAP footer at byte " + std::to_string(footer_at) + " points outside the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = error_of(read_all(Reader::from_bytes(c.bytes)));
    // An empty want marks the case whose wording is left open: it must fail, and the text must
    // begin with the chunk's position. rfind with position 0 tests just the start of the string.
    if (c.want.empty()) {
      EXPECT_NE(got, "ok");
      EXPECT_EQ(got.rfind("MCAP chunk at byte " + std::to_string(zstd_chunk_at), 0), 0u) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(McapReader, NoTruncationOrByteFlipCrashes) {
  TempDir dir;
  for (const auto& options : {McapWriter::Options{.compression = "zstd", .chunk_bytes = 150},
                              McapWriter::Options{.compression = "lz4", .chunk_bytes = 150},
                              McapWriter::Options{.chunked = false, .summary = false}}) {
    const std::string good = sample_file(dir, options);
    // n serves both as the length of the cut copy and as the position of the inverted byte, so
    // each prefix and each position is tried. The outcomes are discarded: a damaged file may read
    // or fail, but the call has to return.
    for (std::size_t n = 0; n < good.size(); ++n) {
      std::string flipped = good;
      flipped[n] = static_cast<char>(flipped[n] ^ 0xFF);
      // Strictly, and salvaging (which reads into damaged and cut chunks).
      for (const bool salvage : {false, true}) {
        (void)read_all(Reader::from_bytes(good.substr(0, n), salvage));
        (void)read_all(Reader::from_bytes(flipped, salvage));
      }
    }
  }
}

TEST(McapReader, Crc32MatchesTheStandardCheckValue) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(""), 0u);
  // Passing an earlier result as the second argument continues the sum, so data checked in two
  // pieces gives the same value as in one.
  EXPECT_EQ(crc32("56789", crc32("1234")), 0xCBF43926u);
}

// The counts and time span that the writers of the recorded files stored in their summaries.
TEST(McapReader, RecordedFilesMatchTheirOwnStatistics) {
  const fs::path root = VANTREL_SHARED_FIXTURES;
  if (!fs::is_directory(root)) GTEST_SKIP() << "no recorded bags at " << root;
  std::size_t seen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".mcap") continue;
    SCOPED_TRACE(entry.path().string());
    TempDir dir;
    const std::string copy = dir.file(entry.path().filename().string());
    fs::copy_file(entry.path(), copy);
    auto r = Reader::open(copy);
    ASSERT_TRUE(r) << r.error().text;
    std::map<std::uint16_t, std::uint64_t> counts;
    // first starts at the largest value and last at 0, so the first message replaces both. The
    // comparison is unsigned, like the times in the file, so a time before 1970 counts as late.
    std::uint64_t total = 0, first = UINT64_MAX, last = 0;
    ASSERT_TRUE(r.value().read_messages(nullptr, [&](const MessageView& m) {
      ++counts[m.channel.id];
      ++total;
      first = std::min(first, static_cast<std::uint64_t>(m.log_time));
      last = std::max(last, static_cast<std::uint64_t>(m.log_time));
      return core::ok();
    }));
    if (const auto& stats = r.value().statistics()) {
      EXPECT_EQ(total, stats->message_count);
      for (const auto& [channel, n] : stats->channel_message_counts) {
        // operator[] yields 0 for a channel that had no messages, so a stored count of zero still
        // matches.
        EXPECT_EQ(counts[channel], n) << "channel " << channel;
      }
      // With no messages, first and last still hold their starting values and there is no span to
      // compare.
      if (total > 0) {
        EXPECT_EQ(first, stats->message_start_time);
        EXPECT_EQ(last, stats->message_end_time);
      }
    } else {
      // The conformance files without a summary: ten messages, or none.
      EXPECT_EQ(total, entry.path().filename() == "NoData.mcap" ? 0u : 10u);
    }
    ++seen;
  }
  // Guards against a folder with few or no recordings, where the loop would check next to nothing
  // and still pass.
  EXPECT_GE(seen, 15u);
}

TEST(McapReader, OpeningFailsClearlyForMissingFilesAndFolders) {
  TempDir dir;
  const auto missing = Reader::open(dir.file("missing.mcap"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text,
            "cannot open " + dir.file("missing.mcap") + ": No such file or directory");
  // A folder does exist, so it must be told apart from a missing file by its own message.
  const auto folder = Reader::open(dir.path().string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text, dir.path().string() + " is not a regular file");
}

}  // namespace
}  // namespace vantrel::bag::mcap

namespace vantrel::bag::mcap {
namespace {

// Read strictly through the bag reader, a damaged file is a ParseError naming the damage (and the
// file, when the bag has several).
TEST(McapReader, DamageReachesTheUserAsAParseErrorWhenStrict) {
  TempDir dir;
  const std::string good = sample_file(dir, {.compression = "zstd"});
  const std::string cut = dir.file("cut.mcap");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before load_mission opens it. One byte less is enough to spoil the closing magic.
  std::ofstream(cut, std::ios::binary) << good.substr(0, good.size() - 1);
  const auto r = load_mission(cut, {.strict = true});
  ASSERT_TRUE(!r);
  EXPECT_EQ(r.error().text,
            "Failed to parse data: MCAP file is truncated: it does not end with the MCAP magic");

  // The folder holds an intact first file and the cut one, so the error has to name a_1.mcap; for
  // the single file above, the text carries no name.
  fs::create_directory(dir.file("bag"));
  fs::copy_file(dir.file("sample.mcap"), dir.file("bag/a_0.mcap"));
  fs::copy_file(cut, dir.file("bag/a_1.mcap"));
  const auto folder = load_mission(dir.file("bag"), {.strict = true});
  ASSERT_TRUE(!folder);
  EXPECT_EQ(folder.error().text,
            "Failed to parse data: a_1.mcap: MCAP file is truncated: it does not end with the MCAP "
            "magic");
}

}  // namespace
}  // namespace vantrel::bag::mcap
