/*
 * Builds an MCAP file in memory and writes it to disk in one go at the end. Schemas and channels
 * go straight into the output and are also copied aside for the summary, while messages go either
 * to the output or to a pending chunk that is compressed once large enough. Finishing flushes the
 * last chunk, closes the data section, then appends the optional summary, the footer and the
 * closing magic. Channels must be added before messages that use their ids, and nothing should be
 * added after finishing.
 */
#include "mcap_writer.hpp"

#include <lz4frame.h>
#include <zstd.h>

#include <fstream>
#include <stdexcept>

#include "bag/mcap_reader.hpp"

namespace vantrel::tools {
namespace {

// The explicit length of 8 covers the whole signature, which opens and closes the file.
constexpr std::string_view k_magic{"\x89MCAP0\r\n", 8};

// Integers go out low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void put_u16(std::string& s, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u64(std::string& s, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
// Strings carry a 32-bit byte length and no terminator.
void put_str(std::string& s, std::string_view v) {
  put_u32(s, static_cast<std::uint32_t>(v.size()));
  s.append(v);
}

}  // namespace

McapWriter::McapWriter(std::string path, Options options)
    : path_(std::move(path)), options_(std::move(options)) {
  out_.append(k_magic);
  std::string header;
  put_str(header, "ros2");
  put_str(header, "vantrel test writer");
  record(out_, 0x01, header);
}

// An exception leaving a destructor would end the program, so a failed write is silent here.
// Callers that need the error must call finish() themselves.
McapWriter::~McapWriter() {
  try {
    finish();
  } catch (...) {
  }
}

// Framing is one opcode byte, an 8-byte body length, then the body, so each record costs 9 bytes
// beyond its body.
void McapWriter::record(std::string& to, std::uint8_t opcode, const std::string& body) {
  to.push_back(static_cast<char>(opcode));
  put_u64(to, body.size());
  to.append(body);
}

std::uint16_t McapWriter::add_channel(const std::string& topic, const std::string& type,
                                      const std::string& definition) {
  // Ids start at 1 because MCAP reserves schema id 0 for "no schema". A type seen before keeps its
  // first id and its first definition; a different definition passed later is ignored.
  auto [it, fresh] =
      schema_ids_.try_emplace(type, static_cast<std::uint16_t>(schema_ids_.size() + 1));
  if (fresh) {
    std::string schema;
    put_u16(schema, it->second);
    put_str(schema, type);
    put_str(schema, "ros2msg");
    put_str(schema, definition);
    record(out_, 0x03, schema);
    record(schema_records_, 0x03, schema);
  }
  const auto id = static_cast<std::uint16_t>(++channel_count_);
  std::string channel;
  put_u16(channel, id);
  put_u16(channel, it->second);
  put_str(channel, topic);
  put_str(channel, "cdr");
  std::string metadata;
  put_str(metadata, "offered_qos_profiles");
  put_str(metadata, "");
  put_str(channel, metadata);
  // The record goes to out_ even while a chunk is pending. That chunk is appended later, so the
  // channel still precedes its messages.
  record(out_, 0x04, channel);
  record(channel_records_, 0x04, channel);
  // A zero entry lets a channel without messages appear in the statistics.
  per_channel_[id] = 0;
  return id;
}

void McapWriter::add_message(std::uint16_t channel, std::int64_t log_time_ns,
                             std::string_view payload) {
  std::string body;
  put_u16(body, channel);
  // The sequence number counts messages across the whole file, not per channel.
  put_u32(body, static_cast<std::uint32_t>(message_count_));
  put_u64(body, static_cast<std::uint64_t>(log_time_ns));
  put_u64(body, static_cast<std::uint64_t>(log_time_ns));
  body.append(payload);
  const auto t = static_cast<std::uint64_t>(log_time_ns);
  // Messages may come out of time order: times 50, 30, 40 give a start of 30 and an end of 50.
  if (!any_message_ || t < message_start_) message_start_ = t;
  if (!any_message_ || t > message_end_) message_end_ = t;
  any_message_ = true;
  ++message_count_;
  ++per_channel_[channel];
  if (!options_.chunked) {
    record(out_, 0x05, body);
    return;
  }
  // An empty chunk_ marks the first message of a new chunk, so the bounds must be updated before
  // the record is appended.
  if (chunk_.empty() || t < chunk_start_) chunk_start_ = t;
  if (chunk_.empty() || t > chunk_end_) chunk_end_ = t;
  record(chunk_, 0x05, body);
  // The size is tested after appending, so a chunk can exceed chunk_bytes by up to one record, and
  // a message is not split.
  if (chunk_.size() >= options_.chunk_bytes) flush_chunk();
}

void McapWriter::add_message(std::uint16_t channel, std::int64_t log_time_ns,
                             std::size_t payload_bytes) {
  scratch_.assign(payload_bytes, '\0');
  // The bytes run 0, 7, 14 and so on modulo 256, a repeatable pattern with a period of 256.
  for (std::size_t i = 0; i < payload_bytes; ++i) scratch_[i] = static_cast<char>(i * 7);
  add_message(channel, log_time_ns, scratch_);
}

void McapWriter::flush_chunk() {
  if (chunk_.empty()) return;
  std::string compressed;
  if (options_.compression == "zstd") {
    compressed.resize(ZSTD_compressBound(chunk_.size()));
    const std::size_t n =
        ZSTD_compress(compressed.data(), compressed.size(), chunk_.data(), chunk_.size(), 3);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd compression failed");
    compressed.resize(n);
  } else if (options_.compression == "lz4") {
    compressed.resize(LZ4F_compressFrameBound(chunk_.size(), nullptr));
    const std::size_t n = LZ4F_compressFrame(compressed.data(), compressed.size(), chunk_.data(),
                                             chunk_.size(), nullptr);
    if (LZ4F_isError(n)) throw std::runtime_error("lz4 compression failed");
    compressed.resize(n);
  } else {
    compressed = chunk_;
  }
  std::string body;
  put_u64(body, chunk_start_);
  put_u64(body, chunk_end_);
  put_u64(body, chunk_.size());
  // The CRC covers the uncompressed records, so a reader checks it after decompressing; 0 means no
  // CRC.
  put_u32(body, options_.crcs ? bag::mcap::crc32(chunk_) : 0);
  put_str(body, options_.compression);
  put_u64(body, compressed.size());
  body.append(compressed);

  // The offset is taken before the chunk is appended. The index length below is then the full
  // record, including its 9 bytes of framing.
  const std::uint64_t at = out_.size();
  record(out_, 0x06, body);
  std::string index;
  put_u64(index, chunk_start_);
  put_u64(index, chunk_end_);
  put_u64(index, at);
  put_u64(index, out_.size() - at);
  put_u32(index, 0);  // no message indexes
  put_u64(index, 0);
  put_str(index, options_.compression);
  put_u64(index, compressed.size());
  put_u64(index, chunk_.size());
  record(chunk_indexes_, 0x08, index);
  ++chunk_count_;
  chunk_.clear();
}

void McapWriter::finish() {
  if (finished_) return;
  // Set before the work, so if something below throws, the destructor does not try again.
  finished_ = true;
  flush_chunk();
  std::string data_end;
  // This CRC covers everything from the opening magic up to here, so it must be computed before
  // the DataEnd record is added.
  put_u32(data_end, options_.crcs ? bag::mcap::crc32(out_) : 0);
  record(out_, 0x0F, data_end);

  std::uint64_t summary_start = 0;
  if (options_.summary) {
    summary_start = out_.size();
    out_ += schema_records_;
    out_ += channel_records_;
    std::string stats;
    put_u64(stats, message_count_);
    put_u16(stats, static_cast<std::uint16_t>(schema_ids_.size()));
    put_u32(stats, channel_count_);
    put_u32(stats, 0);
    put_u32(stats, 0);
    put_u32(stats, chunk_count_);
    put_u64(stats, message_start_);
    put_u64(stats, message_end_);
    std::string counts;
    for (const auto& [id, n] : per_channel_) {
      put_u16(counts, id);
      put_u64(counts, n);
    }
    // The map is preceded by its size in bytes, not its entry count: two channels at 2 + 8 bytes
    // each give 20.
    put_u32(stats, static_cast<std::uint32_t>(counts.size()));
    stats += counts;
    record(out_, 0x0B, stats);
    out_ += chunk_indexes_;
  }
  const std::uint64_t footer_at = out_.size();
  // The footer is framed by hand because its CRC covers its own opcode, length and first two
  // fields, which must already be in out_. Its body is 8 + 8 + 4 = 20 bytes.
  out_.push_back(0x02);
  put_u64(out_, 20);
  put_u64(out_, summary_start);
  put_u64(out_, 0);
  // The CRC starts at the summary, or at the footer itself when there is no summary.
  const std::uint64_t crc_from = summary_start != 0 ? summary_start : footer_at;
  put_u32(out_, options_.crcs ? bag::mcap::crc32(std::string_view(out_).substr(crc_from)) : 0);
  out_.append(k_magic);

  std::ofstream file(path_, std::ios::binary | std::ios::trunc);
  file.write(out_.data(), static_cast<std::streamsize>(out_.size()));
  if (!file) throw std::runtime_error("cannot write " + path_);
}

}  // namespace vantrel::tools
