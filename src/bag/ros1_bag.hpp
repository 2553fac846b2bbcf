#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bag/damage.hpp"
#include "core/result.hpp"

namespace vantrel::bag::ros1 {

// The first bytes of a ROS 1 bag (rosbag format 2.0), and of the older format it replaced.
inline constexpr std::string_view k_magic = "#ROSBAG V2.0\n";
inline constexpr std::string_view k_old_magic = "#ROSRECORD V1.2";

enum class FileKind { Other, Bag, OldFormat };

// What the first bytes of a file say it is.
FileKind kind_of(std::string_view first_bytes);
// The same for the file at `path`; Other when it cannot be read.
FileKind kind_of_file(const std::string& path);

// One publisher's connection to a topic, from its connection record. A topic with several
// publishers has several connections.
struct Connection {
  std::uint32_t id = 0;
  // Its place among the bag's connections (0, 1, ... in the order the reader first knew them),
  // for callers that keep a table per connection.
  std::uint32_t index = 0;
  std::string topic;
  std::string type;  // as ROS 1 names it: "sensor_msgs/Image"
  std::string md5sum;
  std::string definition;  // the message definition text, dependencies after "MSG:" lines
  std::string callerid;
  bool latching = false;
};

// One message handed to a visitor. `data` is valid only during the call.
struct MessageView {
  const Connection& connection;
  std::int64_t time;  // receive time in Unix nanoseconds
  std::string_view data;
};

using ConnectionVisitor = std::function<core::Status(const Connection&)>;
using MessageVisitor = std::function<core::Status(const MessageView&)>;

// A run of one connection's messages, counted: how many, and their earliest and latest times.
struct ConnectionTally {
  std::uint32_t connection = 0;  // the connection's index
  std::uint64_t count = 0;
  std::int64_t first = 0, last = 0;
};
using TallyVisitor = std::function<core::Status(std::span<const ConnectionTally>)>;

// Reads a ROS 1 bag: the bag header, the index at its end (connection and chunk-info records)
// and the chunks (uncompressed, bz2 or lz4), whose records are the truth about the messages.
// Chunks are read in the order of their times even when the file stores them out of order;
// chunks whose time ranges overlap are read in file order, and the messages of a chunk in the
// order it stores them (the recording's own order, clock jumps included).
//
// Every length is checked against its container before anything is allocated for it. A chunk
// claiming to decompress to more than 1000 times its compressed size (or, uncompressed, to
// another size than it holds) is refused; memory stays within the file's mapping plus one
// decompressed chunk.
//
// Without `salvage`, a missing or inconsistent index, or a file cut short, is an error naming
// the damage. With it, the records are walked from the start instead, every whole message is
// read (the records of an uncompressed chunk cut short included), and `damage()` says what was
// lost.
class Reader {
 public:
  static core::Result<Reader> open(const std::string& path, bool salvage = false);
  // The same over bytes already in memory (tests, fuzzing).
  static core::Result<Reader> from_bytes(std::string bytes, bool salvage = false);

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) = delete;
  Reader(const Reader&) = delete;
  ~Reader();

  // Whether the messages are located through the index (else: a walk of the records).
  bool indexed() const;
  // The message count the index's chunk-info records give; 0 without an index.
  std::uint64_t indexed_message_count() const;

  // Visits the connections (each once, before its first message; all of them first when the
  // index lists them) and the messages in time order. Fails on the first damage that salvaging
  // does not allow, or when a visitor fails.
  core::Status read_messages(const ConnectionVisitor& on_connection,
                             const MessageVisitor& on_message);
  // The same pass for a reader that needs only counts and times: the messages of each chunk are
  // handed over as one tally per connection (after the chunk, or before a connection it defines).
  core::Status count_messages(const ConnectionVisitor& on_connection,
                              const TallyVisitor& on_tallies);

  // When salvaging: what read_messages could not read, if anything.
  const std::optional<Damage>& damage() const;

 private:
  struct State;
  explicit Reader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The type name the rest of the tool uses for a ROS 1 type: "sensor_msgs/Image" becomes
// "sensor_msgs/msg/Image"; "tf/tfMessage" (the same layout) becomes "tf2_msgs/msg/TFMessage".
std::string ros2_type_name(std::string_view ros1_type);

}  // namespace vantrel::bag::ros1
