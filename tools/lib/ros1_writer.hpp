#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::tools {

// Writes ROS 1 bags (rosbag format 2.0) for the demo generator, tests and benchmarks: bag header,
// chunks (uncompressed, bz2 or lz4) holding connection and message records, index-data records
// after each chunk, and the index (connections, chunk infos) at the end. The whole file is built
// in memory and written by finish().
class Ros1Writer {
 public:
  struct Options {
    std::string compression = "lz4";  // "none", "bz2" or "lz4"
    std::size_t chunk_bytes = 768 * 1024;
    bool index = true;  // false: index_pos 0 and no index, as a recorder that died leaves it
  };

  // Throws std::runtime_error when the file cannot be written: this is tooling.
  explicit Ros1Writer(std::string path) : Ros1Writer(std::move(path), Options{}) {}
  Ros1Writer(std::string path, Options options);
  Ros1Writer(const Ros1Writer&) = delete;
  ~Ros1Writer();

  // Adds a connection on `topic` of the ROS 1 `type` ("sensor_msgs/Image") whose definition is
  // `definition`; returns its id. Several connections may share a topic.
  std::uint32_t add_connection(const std::string& topic, const std::string& type,
                               const std::string& definition,
                               const std::string& callerid = "/vantrel");
  void add_message(std::uint32_t connection, std::int64_t time_ns, std::string_view payload);
  // Writes the file; the destructor does it too.
  void finish();
  // The bytes finish() wrote (for tests that damage them), and where each chunk record starts.
  const std::string& bytes() const { return out_; }
  const std::vector<std::uint64_t>& chunk_positions() const { return chunk_positions_; }

 private:
  struct Conn {
    std::string topic, type, definition, callerid;
  };
  static constexpr std::size_t k_header_record_bytes = 4096;
  void start_file();
  void flush_chunk();
  std::string connection_record(std::uint32_t id) const;

  std::string path_;
  Options options_;
  std::string out_, chunk_;
  std::vector<Conn> connections_;
  std::vector<bool> in_chunk_;
  std::map<std::uint32_t, std::vector<std::pair<std::int64_t, std::uint32_t>>> chunk_index_;
  std::int64_t chunk_start_ = 0, chunk_end_ = 0;
  std::string chunk_infos_;
  std::vector<std::uint64_t> chunk_positions_;
  std::uint32_t chunk_count_ = 0;
  bool finished_ = false;
};

// ROS 1 payloads and definitions from ROS 2 ones, for writing the same recording both ways.
// Types are named as ROS 2 names them ("sensor_msgs/msg/Image"); std_msgs/Header gains ROS 1's
// seq, builtin_interfaces' Time and Duration become ROS 1's time and duration.
class Ros1Transcoder {
 public:
  // `extra_definitions`: ros2msg texts of types the project has no built-in definition of.
  explicit Ros1Transcoder(std::map<std::string, std::string> extra_definitions = {});
  ~Ros1Transcoder();
  // The ROS 1 name and full definition (dependencies after "MSG:" lines) of a ROS 2 type.
  std::string ros1_type(const std::string& ros2_type) const;
  std::string ros1_definition(const std::string& ros2_type);
  // The ROS 1 payload of a CDR payload of `ros2_type`; `seq` fills the header's seq.
  std::string payload(const std::string& ros2_type, const std::vector<std::uint8_t>& cdr,
                      std::uint32_t seq);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::tools
