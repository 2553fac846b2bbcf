#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bag/damage.hpp"
#include "core/result.hpp"

namespace vantrel::bag::mcap {

// A message schema as the file describes it (for ROS 2: name = message type, encoding
// "ros2msg", data = the .msg definition text).
struct Schema {
  std::uint16_t id = 0;
  std::string name;
  std::string encoding;
  std::string data;
};

// One publisher's connection to a topic. A topic with several publishers has several channels.
struct Channel {
  std::uint16_t id = 0;
  std::uint16_t schema_id = 0;  // 0: no schema
  std::string topic;
  std::string message_encoding;  // "cdr" for ROS 2
  std::vector<std::pair<std::string, std::string>> metadata;
};

// The counts the writer stored in the summary section, when it wrote one.
struct Statistics {
  std::uint64_t message_count = 0;
  std::uint16_t schema_count = 0;
  std::uint32_t channel_count = 0;
  std::uint32_t attachment_count = 0;
  std::uint32_t metadata_count = 0;
  std::uint32_t chunk_count = 0;
  std::uint64_t message_start_time = 0;
  std::uint64_t message_end_time = 0;
  std::map<std::uint16_t, std::uint64_t> channel_message_counts;
};

// One message handed to a visitor. `channel` and `data` are valid only during the call.
struct MessageView {
  const Channel& channel;
  std::uint32_t sequence;
  // Log time in nanoseconds since the Unix epoch. The file stores it unsigned; the bit pattern is
  // read as signed, which is how ROS 2 writers store their signed receive times.
  std::int64_t log_time;
  std::int64_t publish_time;
  std::string_view data;
};

// Called for each channel the first time the file defines it, before any of its messages.
using ChannelVisitor = std::function<core::Status(const Channel&)>;
// Called for each message, in file order.
using MessageVisitor = std::function<core::Status(const MessageView&)>;

// Reads an MCAP file: magic, header, footer and, when the writer left one, the summary section.
// Messages are read chunk by chunk through the chunk indexes when the summary has them, and by a
// linear scan of the data section otherwise. Record lengths are checked against their container,
// CRCs (data section, summary, chunks) are checked when the writer stored them, and chunks may be
// uncompressed, zstd or lz4. Every damage ends in an error whose text says what and where; no
// input makes it crash or allocate more than the file's size plus one decompressed chunk. A record
// or chunk claiming more than 4 GiB, or a chunk claiming to decompress to more than 1000 times its
// compressed size, is refused before anything is allocated for it.
//
// With `salvage`, damage is survived instead: a file whose end is lost (cut short by a power
// loss) is read by a linear scan up to the first record that is not whole; a chunk that does not
// decompress or fails its CRC is skipped by its length when the record after it is recognisable.
// `damage()` then says what was lost. Files that are not MCAP and the size limits above still fail.
class Reader {
 public:
  // Opens `path` and reads its header, footer and summary. Fails on a file that is not MCAP, is
  // truncated, or whose summary is damaged (unless salvaging).
  static core::Result<Reader> open(const std::string& path, bool salvage = false);
  // The same over bytes already in memory (tests, fuzzing).
  static core::Result<Reader> from_bytes(std::string bytes, bool salvage = false);

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) = delete;
  Reader(const Reader&) = delete;
  ~Reader();

  const std::string& profile() const { return profile_; }
  const std::string& library() const { return library_; }
  // The statistics record of the summary, if the file has one.
  const std::optional<Statistics>& statistics() const { return statistics_; }
  // Whether messages are read through the summary's chunk indexes (else: linear scan).
  bool indexed() const { return !chunk_offsets_.empty(); }

  // Visits every channel and message of the file. Channels reach `on_channel` once each, before
  // their first message (all of them first when the summary lists them). Fails on the first
  // damaged record or when a visitor fails.
  core::Status read_messages(const ChannelVisitor& on_channel, const MessageVisitor& on_message);

  // The schema a channel refers to, or null.
  const Schema* schema(std::uint16_t id) const;

  // When salvaging: what read_messages could not read, if anything.
  const std::optional<Damage>& damage() const { return damage_; }

 private:
  struct Source;
  explicit Reader(std::unique_ptr<Source> source);
  static core::Result<Reader> start(std::unique_ptr<Source> source, bool salvage);
  core::Status read_start_and_end();
  core::Status read_end(std::uint64_t data_start);
  // Notes damage at byte `at` (salvaging): `lost` bytes skipped, or the rest of the file.
  void note_damage(std::uint64_t at, std::uint64_t lost, bool rest_of_file, std::string reason);
  // Whether a record can start at `at`: a known opcode whose length fits in the file.
  bool recognisable_record(std::uint64_t at) const;
  std::uint64_t find_unreadable_tail(std::uint64_t from) const;
  core::Status read_summary(std::uint64_t summary_start, std::uint64_t summary_offset_start,
                            std::uint32_t summary_crc);
  core::Status read_linear(const ChannelVisitor& on_channel, const MessageVisitor& on_message,
                           std::uint64_t& messages_seen);
  core::Status read_indexed(const ChannelVisitor& on_channel, const MessageVisitor& on_message,
                            std::uint64_t& messages_seen);
  core::Status handle_record(std::uint8_t opcode, std::string_view body, std::uint64_t at,
                             const ChannelVisitor& on_channel, const MessageVisitor& on_message,
                             std::uint64_t& messages_seen, bool inside_chunk);
  // Reads one chunk's records. `cut_short`: the file ends inside the chunk and `body` is what is
  // left of it. Salvaging, a chunk that does not decompress whole (or is cut short) gives the
  // records lying wholly in what did decompress before it fails.
  core::Status read_chunk(std::string_view body, std::uint64_t at, const ChannelVisitor& on_channel,
                          const MessageVisitor& on_message, std::uint64_t& messages_seen,
                          bool cut_short = false);
  core::Status add_schema(Schema schema);
  core::Status add_channel(Channel channel, const ChannelVisitor& on_channel);

  std::unique_ptr<Source> source_;
  std::string profile_, library_;
  std::uint64_t data_start_ = 0;  // first record after the header
  std::uint64_t data_end_ = 0;    // where the data section's records must end
  std::optional<Statistics> statistics_;
  std::map<std::uint16_t, Schema> schemas_;
  std::map<std::uint16_t, Channel> channels_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> chunk_offsets_;  // start, length
  std::vector<Channel> summary_channels_;
  std::string chunk_buffer_;
  bool salvage_ = false;
  bool end_lost_ = false;  // salvaging a file whose footer or summary could not be read
  std::string end_error_;  // why the end could not be read
  // Set by failures that salvaging must not pass over: a visitor's error or a size limit.
  bool hard_failure_ = false;
  std::optional<Damage> damage_;
};

// The CRC-32 (IEEE 802.3, as zlib computes it) of `bytes`, continuing from `crc`.
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc = 0);

}  // namespace vantrel::bag::mcap
