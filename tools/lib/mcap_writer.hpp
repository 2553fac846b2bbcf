#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::tools {

// Writes small MCAP files with ROS 2 channels (profile "ros2", schema encoding "ros2msg", message
// encoding "cdr") for tests and benchmarks: chunked or not, chunks uncompressed, zstd or lz4,
// with or without a summary section (schemas, channels, statistics, chunk indexes) and CRCs.
// The whole file is built in memory and written by finish().
class McapWriter {
 public:
  struct Options {
    bool chunked = true;
    std::string compression = "zstd";  // "", "zstd" or "lz4"
    std::size_t chunk_bytes = 768 * 1024;
    bool summary = true;
    bool crcs = true;
  };

  // Throws std::runtime_error when the file cannot be written: this is tooling.
  explicit McapWriter(std::string path) : McapWriter(std::move(path), Options{}) {}
  McapWriter(std::string path, Options options);
  McapWriter(const McapWriter&) = delete;
  ~McapWriter();

  // Adds a channel for `topic` (and a schema named `type`, shared by channels of that type).
  // The schema's ros2msg text is `definition` (a placeholder unless given).
  std::uint16_t add_channel(const std::string& topic, const std::string& type,
                            const std::string& definition = "string data\n");
  void add_message(std::uint16_t channel, std::int64_t log_time_ns, std::string_view payload);
  void add_message(std::uint16_t channel, std::int64_t log_time_ns, std::size_t payload_bytes);
  // Writes the file; the destructor does it too.
  void finish();
  // The bytes finish() wrote (for tests that damage them).
  const std::string& bytes() const { return out_; }

 private:
  void flush_chunk();
  void record(std::string& to, std::uint8_t opcode, const std::string& body);

  std::string path_;
  Options options_;
  std::string out_;
  std::string chunk_;
  std::uint64_t chunk_start_ = 0, chunk_end_ = 0;
  std::uint64_t message_start_ = 0, message_end_ = 0, message_count_ = 0;
  bool any_message_ = false, finished_ = false;
  std::map<std::string, std::uint16_t> schema_ids_;
  std::string schema_records_, channel_records_, chunk_indexes_;
  std::map<std::uint16_t, std::uint64_t> per_channel_;
  std::uint32_t chunk_count_ = 0;
  std::uint16_t channel_count_ = 0;
  std::string scratch_;
};

}  // namespace vantrel::tools
