// Damaged recordings are read up to their damage: each case's salvaged message count is checked
// against the messages that lie wholly before the damage, found from the intact file's layout.
#include <gtest/gtest.h>
#include <lz4frame.h>
#include <sqlite3.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

#include "bag/bag_reader.hpp"
#include "bag_writer.hpp"
#include "mcap_writer.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::bag {
namespace {

namespace fs = std::filesystem;
using testing::run_vantrel;
using testing::RunResult;
using testing::slurp;
using testing::TempDir;
using tools::BagWriter;
using tools::McapWriter;

constexpr int k_messages = 400;
constexpr std::int64_t k_step_ns = 1'000'000;

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// An MCAP recording of k_messages (times 1, 2, ... ms), in several zstd chunks.
std::string write_mcap(const std::string& path, int first = 0, int count = k_messages) {
  McapWriter w(path, {.chunk_bytes = 4096});
  const auto imu = w.add_channel("/imu", "sensor_msgs/msg/Imu");
  for (int i = first; i < first + count; ++i) w.add_message(imu, (i + 1) * k_step_ns, 100);
  w.finish();
  return w.bytes();
}

std::uint64_t u64_at(std::string_view b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
  return v;
}

// A record of the data section: where it lies and how many messages it holds.
struct Piece {
  std::uint64_t begin, end, messages;
  bool chunk;
};

// The data section's records, walked by opcode and length. A chunk holds the messages whose
// times lie in its time range (the writer gives every message its own time).
std::vector<Piece> pieces_of(std::string_view file) {
  std::vector<Piece> out;
  std::uint64_t at = 8 + 9 + u64_at(file, 9);  // magic, header record
  while (at < file.size()) {
    const auto opcode = static_cast<unsigned char>(file[at]);
    const std::uint64_t end = at + 9 + u64_at(file, at + 1);
    if (opcode == 0x0F) break;  // Data End
    std::uint64_t messages = opcode == 0x05 ? 1 : 0;
    if (opcode == 0x06) {
      const std::uint64_t start = u64_at(file, at + 9), stop = u64_at(file, at + 17);
      messages = (stop - start) / k_step_ns + 1;
    }
    out.push_back({at, end, messages, opcode == 0x06});
    at = end;
  }
  return out;
}

// Messages of records that end at or before `cut`, and where the first record past it starts.
std::pair<std::uint64_t, std::uint64_t> whole_before(const std::vector<Piece>& pieces,
                                                     std::uint64_t cut) {
  std::uint64_t messages = 0;
  for (const Piece& p : pieces) {
    if (p.end > cut) return {messages, p.begin};
    messages += p.messages;
  }
  return {messages, cut};
}

std::string rest_warning(std::uint64_t at, std::uint64_t messages, std::uint64_t size,
                         const std::string& file = "") {
  return "⚠️  " + (file.empty() ? "" : file + ": ") + "recording damaged at byte " +
         std::to_string(at) + ": read " + std::to_string(messages) +
         " messages; the rest of the file (" + std::to_string(size - at) +
         " bytes) could not be read\n";
}

std::string metadata(const std::vector<std::string>& files, const std::string& storage) {
  std::string yaml =
      "rosbag2_bagfile_information:\n  version: 5\n  storage_identifier: " + storage +
      "\n  relative_file_paths:\n";
  for (const auto& f : files) yaml += "    - " + f + "\n";
  return yaml;
}

// The messages of the `messages` table whose leaf pages (and the pages above them) lie within
// the first `pages` pages, in rowid order: what a scan reads before a file cut after them.
std::uint64_t rows_within_pages(const std::string& db3, std::uint64_t pages) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(db3.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT pageno, pagetype, ncell FROM dbstat WHERE name = 'messages' "
                     "ORDER BY path",
                     -1, &s, nullptr);
  std::uint64_t rows = 0;
  while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
    const auto page = static_cast<std::uint64_t>(sqlite3_column_int64(s, 0));
    const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    if (page > pages) break;
    if (type == "leaf") rows += static_cast<std::uint64_t>(sqlite3_column_int64(s, 2));
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}

struct DamageCase {
  const char* name;
  // Builds the damaged bag in the folder; returns its path, the messages wholly before the
  // damage and the warning it must give.
  std::function<std::tuple<std::string, std::uint64_t, std::string>(const TempDir&)> build;
};

TEST(DamagedRecordings, ReadWhatLiesBeforeTheDamageAndSayWhatWasLost) {
  const DamageCase cases[] = {
      {"MCAP truncated at a chunk boundary",
       [](const TempDir& d) {
         const std::string good = write_mcap(d.file("good.mcap"));
         const auto pieces = pieces_of(good);
         const Piece& third = pieces.at(pieces.size() / 2);
         write_file(d.file("cut.mcap"), good.substr(0, third.begin));
         const auto [messages, at] = whole_before(pieces, third.begin);
         EXPECT_GT(messages, 0u);
         return std::tuple{d.file("cut.mcap"), messages, rest_warning(at, messages, at)};
       }},
      {"MCAP truncated inside a chunk",
       [](const TempDir& d) {
         const std::string good = write_mcap(d.file("good.mcap"));
         const auto pieces = pieces_of(good);
         const std::uint64_t cut = pieces.at(pieces.size() / 2).begin + 100;
         write_file(d.file("cut.mcap"), good.substr(0, cut));
         const auto [messages, at] = whole_before(pieces, cut);
         return std::tuple{d.file("cut.mcap"), messages, rest_warning(at, messages, cut)};
       }},
      {"MCAP truncated inside the summary",
       [](const TempDir& d) {
         const std::string good = write_mcap(d.file("good.mcap"));
         write_file(d.file("cut.mcap"), good.substr(0, good.size() - 40));
         // Every message lies before the summary; the warning names where it stops being whole.
         return std::tuple{d.file("cut.mcap"), std::uint64_t{k_messages}, std::string{}};
       }},
      {"MCAP with a byte-flipped chunk",
       [](const TempDir& d) {
         std::string bytes = write_mcap(d.file("good.mcap"));
         const auto pieces = pieces_of(bytes);
         const Piece& hit = pieces.at(pieces.size() / 2);
         EXPECT_TRUE(hit.chunk);
         // Four bytes in the middle of the compressed records (past the 53-byte chunk head).
         const std::uint64_t at = hit.begin + 53 + (hit.end - hit.begin - 53) / 2;
         for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(bytes[at + i] ^ 0x5A);
         write_file(d.file("flipped.mcap"), bytes);
         const std::uint64_t messages = k_messages - hit.messages;
         return std::tuple{d.file("flipped.mcap"), messages,
                           "⚠️  recording damaged at byte " + std::to_string(hit.begin) +
                               ": read " + std::to_string(messages) + " messages; " +
                               std::to_string(hit.end - hit.begin) +
                               " damaged bytes were skipped\n"};
       }},
      {"split bag missing its last file",
       [](const TempDir& d) {
         fs::create_directory(d.file("split"));
         write_mcap(d.file("split/r_0.mcap"), 0, 100);
         write_mcap(d.file("split/r_1.mcap"), 100, 100);
         write_file(d.file("split/metadata.yaml"),
                    metadata({"r_0.mcap", "r_1.mcap", "r_2.mcap"}, "mcap"));
         return std::tuple{d.file("split"), std::uint64_t{200},
                           std::string("⚠️  metadata.yaml lists r_2.mcap, which is not in the "
                                       "folder: read r_0.mcap, r_1.mcap without it\n")};
       }},
      {"split bag with a damaged file",
       [](const TempDir& d) {
         fs::create_directory(d.file("split"));
         write_mcap(d.file("split/r_0.mcap"), 0, 100);
         const std::string second = write_mcap(d.file("r_1.mcap"), 100, 200);
         write_mcap(d.file("split/r_2.mcap"), 300, 100);
         const auto pieces = pieces_of(second);
         const std::uint64_t cut = pieces.at(pieces.size() / 2).begin + 10;
         write_file(d.file("split/r_1.mcap"), second.substr(0, cut));
         write_file(d.file("split/metadata.yaml"),
                    metadata({"r_0.mcap", "r_1.mcap", "r_2.mcap"}, "mcap"));
         const auto [messages, at] = whole_before(pieces, cut);
         return std::tuple{d.file("split"), 200 + messages,
                           rest_warning(at, messages, cut, "r_1.mcap")};
       }},
      {"metadata.yaml naming a file renamed by hand",
       [](const TempDir& d) {
         fs::create_directory(d.file("renamed"));
         BagWriter bag(d.file("renamed/my_bag.db3"));
         const auto imu = bag.add_topic("/imu", "sensor_msgs/msg/Imu");
         for (int i = 0; i < 50; ++i) bag.add_message(imu, (i + 1) * k_step_ns, 20);
         bag.finish();
         write_file(d.file("renamed/metadata.yaml"),
                    metadata({"rosbag2_2026_01_30-15_32_05_0.db3"}, "sqlite3"));
         return std::tuple{
             d.file("renamed"), std::uint64_t{50},
             std::string("⚠️  metadata.yaml lists rosbag2_2026_01_30-15_32_05_0.db3, "
                         "which is not in the folder: reading my_bag.db3 instead\n")};
       }},
      {".db3 truncated on a page boundary",
       [](const TempDir& d) {
         {
           BagWriter bag(d.file("good.db3"));
           const auto imu = bag.add_topic("/imu", "sensor_msgs/msg/Imu");
           for (int i = 0; i < k_messages; ++i) bag.add_message(imu, (i + 1) * k_step_ns, 100);
         }
         const std::string good = slurp(d.file("good.db3"));
         const std::uint64_t page = 4096, pages = good.size() / page / 2;
         write_file(d.file("cut.db3"), good.substr(0, pages * page));
         const std::uint64_t messages = rows_within_pages(d.file("good.db3"), pages);
         EXPECT_GT(messages, 0u);
         EXPECT_LT(messages, std::uint64_t{k_messages});
         return std::tuple{
             d.file("cut.db3"), messages,
             "⚠️  recording damaged at byte " + std::to_string(pages * page) + ": read " +
                 std::to_string(messages) + " messages; the rest of the file (" +
                 std::to_string(good.size() - pages * page) + " bytes) could not be read\n"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto [path, want_messages, want_warning] = c.build(dir);
    std::ostringstream warnings;
    const auto summary = summarize_bag(path, {.warnings = &warnings});
    ASSERT_TRUE(summary) << summary.error().text;
    EXPECT_EQ(summary.value().message_count, want_messages);
    if (want_warning.empty()) {
      EXPECT_EQ(warnings.str().rfind("⚠️  recording damaged at byte ", 0), 0u)
          << warnings.str();
      EXPECT_NE(warnings.str().find("read " + std::to_string(want_messages) + " messages"),
                std::string::npos);
    } else {
      EXPECT_EQ(warnings.str(), want_warning);
    }
    // The mission is the same salvage (a single .db3 is read by its own one-pass reader).
    std::ostringstream mission_warnings;
    const auto mission = load_mission(path, {.warnings = &mission_warnings});
    ASSERT_TRUE(mission) << mission.error().text;
    EXPECT_EQ(mission.value().events.size(), want_messages);
    EXPECT_EQ(mission_warnings.str(), warnings.str());
    // Strictly, every case is refused as before.
    EXPECT_FALSE(load_mission(path, {.strict = true}));
  }
}

// A folder without metadata.yaml whose files are separate recordings is read whole, with a
// warning naming the files and their spans.
TEST(DamagedRecordings, FolderOfSeparateRecordingsWarns) {
  TempDir dir;
  fs::create_directory(dir.file("mixed"));
  {
    BagWriter bag(dir.file("mixed/a.db3"));
    const auto imu = bag.add_topic("/imu", "sensor_msgs/msg/Imu");
    bag.add_message(imu, 1'600'000'000'000'000'000LL, 20);
  }
  McapWriter w(dir.file("mixed/b.mcap"));
  const auto imu = w.add_channel("/imu", "sensor_msgs/msg/Imu");
  w.add_message(imu, 1'700'000'000'000'000'000LL, 20);
  w.finish();
  std::ostringstream warnings;
  const auto summary = summarize_bag(dir.file("mixed"), {.warnings = &warnings});
  ASSERT_TRUE(summary) << summary.error().text;
  EXPECT_EQ(summary.value().message_count, 2u);
  EXPECT_EQ(warnings.str(),
            "⚠️  the files in this folder do not look like one recording (their times lie more "
            "than an hour apart): a.db3 (2020-09-13 12:26:40 UTC to 2020-09-13 12:26:40 UTC), "
            "b.mcap (2023-11-14 22:13:20 UTC to 2023-11-14 22:13:20 UTC); they are read as one "
            "mission. For a folder of separate missions, use `vantrel fleet scan`\n");

  // Two halves of one recording do not warn.
  fs::create_directory(dir.file("halves"));
  write_mcap(dir.file("halves/a_0.mcap"), 0, 10);
  write_mcap(dir.file("halves/a_1.mcap"), 10, 10);
  std::ostringstream quiet;
  ASSERT_TRUE(summarize_bag(dir.file("halves"), {.warnings = &quiet}));
  EXPECT_EQ(quiet.str(), "");
}

// What a streaming decoder makes of the intact bytes lying before the damage: the output of the
// compressed blocks wholly among them (a block is only decoded once all of it is there).
std::string decoded_prefix(const std::string& compression, std::string_view in) {
  std::string out;
  std::vector<char> buf(1 << 16);
  if (compression == "zstd") {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    for (;;) {
      ZSTD_outBuffer output{buf.data(), buf.size(), 0};
      if (ZSTD_isError(ZSTD_decompressStream(ctx.get(), &output, &input))) break;
      out.append(buf.data(), output.pos);
      if (output.pos == 0 && input.pos == input.size) break;
    }
  } else if (compression == "lz4") {
    LZ4F_dctx* ctx = nullptr;
    LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION);
    std::size_t at = 0;
    for (;;) {
      std::size_t dst = buf.size(), src = in.size() - at;
      if (LZ4F_isError(LZ4F_decompress(ctx, buf.data(), &dst, in.data() + at, &src, nullptr))) {
        break;
      }
      out.append(buf.data(), dst);
      at += src;
      if (dst == 0 && src == 0) break;
    }
    LZ4F_freeDecompressionContext(ctx);
  } else {
    out.assign(in);
  }
  return out;
}

// Message records lying wholly in a chunk's (decoded) records.
std::uint64_t whole_messages_in(std::string_view records) {
  std::uint64_t messages = 0;
  for (std::uint64_t at = 0; records.size() - at >= 9;) {
    const std::uint64_t end = at + 9 + u64_at(records, at + 1);
    if (end > records.size() || end < at) break;
    messages += records[at] == 0x05 ? 1 : 0;
    at = end;
  }
  return messages;
}

// The messages lying wholly before byte `damage` of an intact MCAP file: the messages of the
// records that end before it, and those of the chunk it falls in whose records lie wholly in what
// the chunk's bytes before it decode to. Also the record the damage falls in.
std::pair<std::uint64_t, Piece> messages_before(std::string_view file, std::uint64_t damage) {
  std::uint64_t messages = 0;
  std::uint64_t at = 8 + 9 + u64_at(file, 9);
  while (at < file.size()) {
    const auto opcode = static_cast<unsigned char>(file[at]);
    const std::uint64_t end = at + 9 + u64_at(file, at + 1);
    if (opcode == 0x06) {
      // Start and end times, size, CRC, the compression's name and the records' length.
      const std::uint64_t name_at = at + 9 + 8 + 8 + 8 + 4;
      const std::uint64_t name_len = u64_at(file, name_at) & 0xFFFFFFFFu;
      const std::string compression(file.substr(name_at + 4, name_len));
      const std::uint64_t records_at = name_at + 4 + name_len + 8;
      const std::uint64_t usable = std::min(end, damage);
      if (usable > records_at) {
        messages += whole_messages_in(
            decoded_prefix(compression, file.substr(records_at, usable - records_at)));
      }
    } else if (opcode == 0x05 && end <= damage) {
      ++messages;
    }
    if (end > damage) return {messages, Piece{at, end, 0, opcode == 0x06}};
    at = end;
  }
  return {messages, Piece{at, at, 0, false}};
}

// Payloads of words drawn at random from a few: they compress mostly to matches, whose coded
// form a decoder checks as it goes, so overwritten bytes make it stop at their block rather than
// decode to wrong bytes that only the chunk's CRC would catch.
std::string worded_payload(std::uint32_t& state, std::size_t bytes) {
  static const char* const words[] = {"wheel ", "speed ", "left ", "right ", "motor ",
                                      "temp ",  "ok ",    "warn ", "12.5 ", "-0.25 "};
  std::string out;
  while (out.size() < bytes) {
    state = state * 1664525u + 1013904223u;
    out += words[(state >> 24) % 10];
  }
  out.resize(bytes);
  return out;
}

struct ChunkDamage {
  const char* name;
  bool cut;             // cut the file there, or overwrite four bytes
  double where;         // within the chunk's bytes, as a fraction of them
};

// Cuts or overwrites a copy of `good` (an intact recording) and checks what is salvaged against
// the messages lying wholly before the damage.
void check_chunk_salvage(const TempDir& dir, const std::string& good, std::uint64_t damage,
                         bool cut, std::uint64_t total) {
  std::string bytes = cut ? good.substr(0, damage) : good;
  if (!cut) {
    for (int i = 0; i < 4; ++i) bytes[damage + i] = static_cast<char>(~bytes[damage + i]);
  }
  const std::string path = dir.file(cut ? "cut.mcap" : "overwritten.mcap");
  write_file(path, bytes);
  const auto [before, hit] = messages_before(good, damage);
  ASSERT_TRUE(hit.chunk);
  EXPECT_GT(before, 0u);
  std::ostringstream warnings;
  const auto summary = summarize_bag(path, {.warnings = &warnings});
  ASSERT_TRUE(summary) << summary.error().text;
  // A cut chunk gives exactly the records wholly before the cut. An overwritten one gives those
  // too, and may give more: the block the damage lies in is decoded up to where its decoder
  // notices, and its records are kept while their lengths hold.
  const std::uint64_t messages = summary.value().message_count;
  if (cut) {
    EXPECT_EQ(messages, before);
  } else {
    EXPECT_GE(messages, before);
  }
  EXPECT_LT(messages, total);
  const std::string warning =
      cut ? rest_warning(hit.begin, messages, damage)
          : "⚠️  recording damaged at byte " + std::to_string(hit.begin) + ": read " +
                std::to_string(messages) + " messages; " + std::to_string(hit.end - hit.begin) +
                " damaged bytes were skipped\n";
  EXPECT_EQ(warnings.str(), warning);
  std::ostringstream quiet;
  const auto mission = load_mission(path, {.warnings = &quiet});
  ASSERT_TRUE(mission) << mission.error().text;
  EXPECT_EQ(mission.value().events.size(), messages);
  EXPECT_FALSE(load_mission(path, {.strict = true}));
  const RunResult run = run_vantrel({"list", path});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find(warning.substr(0, warning.size() - 1)), std::string::npos) << run.err;
}

TEST(DamagedRecordings, ChunksAreReadUpToTheDamageInside) {
  const ChunkDamage damages[] = {
      {"cut a third of the way in", true, 0.35},
      {"cut near the end", true, 0.9},
      {"four bytes overwritten in the middle", false, 0.5},
  };
  for (const std::string compression : {"zstd", "lz4", ""}) {
    for (const auto& d : damages) {
      // Overwritten bytes of an uncompressed or lz4 chunk are read as wrong bytes without
      // notice (lz4 copies literals as they are); only the chunk's CRC tells, with nothing to
      // say where, so such a chunk is skipped whole, as before.
      if (compression != "zstd" && !d.cut) continue;
      SCOPED_TRACE(compression + ": " + d.name);
      TempDir dir;
      // One chunk of about 600 KB: many zstd and lz4 blocks.
      McapWriter w(dir.file("good.mcap"), {.compression = compression, .chunk_bytes = 1 << 22});
      const auto imu = w.add_channel("/imu", "sensor_msgs/msg/Imu");
      std::uint32_t state = 7;
      for (int i = 0; i < 2000; ++i) w.add_message(imu, (i + 1) * k_step_ns, worded_payload(state, 300));
      w.finish();
      const std::string good = w.bytes();
      const auto pieces = pieces_of(good);
      const auto chunk = *std::find_if(pieces.begin(), pieces.end(),
                                       [](const Piece& p) { return p.chunk; });
      const auto damage = chunk.begin + static_cast<std::uint64_t>(
                                            static_cast<double>(chunk.end - chunk.begin) * d.where);
      check_chunk_salvage(dir, good, damage, d.cut, 2000);
    }
  }
}

// A recorded MCAP that is one big zstd chunk, cut and overwritten where a power loss or a bad
// sector would leave it.
TEST(DamagedRecordings, RecordedChunkIsReadUpToTheDamageInside) {
  const fs::path root = VANTREL_SHARED_FIXTURES;
  std::vector<fs::path> recorded;
  if (fs::is_directory(root)) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() == ".mcap" && name.find("nav2") != std::string::npos) {
        recorded.push_back(entry.path());
      }
    }
  }
  if (recorded.empty()) GTEST_SKIP() << "no recorded nav2 MCAP under " << root;
  for (const fs::path& source : recorded) {
    TempDir dir;
    const std::string copy = dir.file("recorded.mcap");
    fs::copy_file(source, copy);
    const std::string good = slurp(copy);
    const auto whole = summarize_bag(copy, {});
    ASSERT_TRUE(whole) << whole.error().text;
    const std::uint64_t total = whole.value().message_count;
    for (const auto& [damage, cut] : {std::pair{std::uint64_t{300'000}, true},
                                      std::pair{std::uint64_t{200'000}, false}}) {
      SCOPED_TRACE(source.string() + (cut ? " cut at " : " overwritten at ") +
                   std::to_string(damage));
      if (damage + 4 > good.size()) continue;
      check_chunk_salvage(dir, good, damage, cut, total);
    }
  }
}

}  // namespace
}  // namespace vantrel::bag
