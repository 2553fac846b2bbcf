#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bag/bag_folder.hpp"
#include "bag/damage.hpp"
#include "bag/errors.hpp"
#include "bag/topic_kind.hpp"
#include "core/event.hpp"
#include "core/result.hpp"

namespace vantrel::bag {

// The target of the bag reader's log lines, whatever the storage. Scripts match on it, so it keeps
// the name it was first given.
inline constexpr std::string_view k_log_target = "vantrel::adapters::ros2";

struct MessageTap;

// How a bag is loaded. The defaults give the plain reading: fixed contents, no payload read.
struct LoadOptions {
  // Decode the payloads of recognised topics (CDR) into the events' contents.
  bool decode = false;
  // With `decode`, keep the decoded contents in the events. A caller that only reports counts
  // clears it: every payload is still decoded and checked (the warnings are the same), but the
  // events keep their fixed contents, which saves the memory of every decoded message.
  bool keep_payloads = true;
  // Where the warnings about payloads that could not be decoded, damaged recordings and odd bag
  // folders go; standard error when null.
  std::ostream* warnings = nullptr;
  // Refuse a damaged recording (and a bag folder missing files its metadata.yaml lists) instead
  // of reading what survives.
  bool strict = false;
  // Another reader of the messages, served by the same pass over the bag (see MessageTap).
  MessageTap* tap = nullptr;
  // When set, the load only counts: the events it would make are counted here by kind, and
  // the mission gets no events (nor event topics), which saves the time and memory of making
  // them. Everything else (recording span, warnings, decoding checks) is as without it.
  core::KindCounts* kind_counts = nullptr;
};

// Loads the bag at `path` into a mission whose events are in time order. The path may be a .db3
// (or .bag) file, a .mcap file, or a bag folder (see bag_folder.hpp); every storage is read by
// `read_messages` below, a single .db3 file through its one-pass reading. One event is made per
// message of a recognised topic (see topic_kind.hpp), ordered by time, ties by the topic's
// position in the bag's topic list (topics of split bags joined by name, in order of first
// appearance) and then by storage order. The mission is named "{stem} ({load time in Unix
// seconds})", the stem being the file's (see `mission_name_for`) or the folder's own name.
//
// Fails with read_error "Bag file not found: {path}" when the path cannot be inspected,
// invalid_format when it is no folder and does not end in ".bag", ".db3" or ".mcap", and
// parse_error with the storage's message for anything that goes wrong reading it.
//
// With `options.decode`, each payload is decoded as it is read and released at once; payloads
// that cannot be decoded keep the fixed contents and are reported per topic as
// "⚠️  {n} of {m} messages on {topic} could not be decoded" after loading. Decoding never fails
// the load.
//
// Unless `options.strict`, a damaged recording gives the messages that could be read, with a
// warning saying what was lost (see damage.hpp), and a folder missing some of the files its
// metadata.yaml lists is read from the files that are there (see bag_folder.hpp), with a warning.
// A folder without metadata.yaml whose files do not look like one recording (time spans more
// than an hour apart, or a file sharing no topic with the others) is read whole, with a warning.
core::Result<core::MissionRecord> load_mission(const std::string& path,
                                               const LoadOptions& options = {});

// The mission name for a bag file path: its file stem (or "ros2_mission") and the load time in
// Unix seconds, "{stem} ({seconds})".
std::string mission_name_for(const std::string& path, std::int64_t load_unix_seconds);

// A topic as one data file lists it. In MCAP files the type is the channel's schema name and
// the serialization format its message encoding.
struct BagTopic {
  std::string name;
  std::string type;
  std::string serialization_format;
  // The type's ros2msg definition as the bag carries it (the db3 message_definitions table, the
  // MCAP schema data); empty when it carries none.
  std::string definition;
};

// A run of one topic's messages, counted: how many, and their earliest and latest times.
struct TopicTally {
  std::size_t topic = 0;
  std::uint64_t count = 0;
  std::int64_t first = 0, last = 0;
};

// What a pass over a bag's messages reports, whatever the storage. Within one file, topics are
// numbered by the order of their `on_topic` calls (0, 1, ...), each name once, and every topic
// is announced before its first message. A failing callback ends the pass with its error.
struct MessageHandler {
  // Payloads are read only when asked for; they are then handed over decompressed (bags recorded
  // with compression_mode message store each payload as its own zstd frame).
  bool with_payload = false;
  std::function<core::Status(const DataFile&)> on_file;
  std::function<core::Status(const BagTopic&)> on_topic;
  // `topic` indexes this file's topics; `time` is the receive (log) time in Unix nanoseconds;
  // `payload` is empty unless asked for and valid only during the call.
  std::function<core::Status(std::size_t topic, std::int64_t time, std::string_view payload)>
      on_message;
  // Optional, for a pass that keeps only each topic's count and time span and asks for no
  // payload: a reader may then report runs of messages as tallies instead of calling
  // `on_message` for each (the ROS 1 reader does, a chunk at a time).
  std::function<core::Status(std::span<const TopicTally> tallies)> on_tallies;
  // Refuse damaged data files; otherwise they are salvaged with a warning on `warnings`
  // (standard error when null).
  bool strict = false;
  std::ostream* warnings = nullptr;
};

// Another reader of a bag's messages served by the mission's own pass (`LoadOptions::tap`), so
// that it needs no pass of its own: `handler` is called as `read_messages` would call it (files,
// topics joined by name, messages in storage order, payloads when it asks for them), except that
// the topics of a single .db3 file come without their serialization format. Its `strict` and
// `warnings` are not used: the load's options decide.
struct MessageTap {
  MessageHandler handler;
  // Set by `load_mission`: whether `handler` saw the whole reading. False when the load failed or
  // the bag had to be read a second way (a .db3 file of odd shape): what it saw may then be
  // partial, and its reader must read the bag itself.
  bool complete = false;
};

// How many messages the files of `layout` hold, for a progress line's total, without reading
// them: the statistics an MCAP file's summary keeps, a .db3 file's largest row id. 0 when a file
// cannot say (an MCAP file without statistics, a file compressed as a whole, an empty file).
std::uint64_t expected_message_count(const BagLayout& layout);

// Reads every file of `layout` in order and every message of each file in storage order. Files
// compressed as a whole are decompressed to a temporary file first, which is removed again.
// Fails with the storage's own message (SQLite's, or the MCAP reader's) on damaged data when
// `handler.strict`; otherwise keeps what a damaged file holds before its damage and warns. Warns
// too when the files of a folder without metadata.yaml do not look like one recording.
core::Status read_messages(const BagLayout& layout, const MessageHandler& handler);

// What `info` shows about a topic.
struct TopicSummary {
  std::string name;
  std::string type;
  std::string serialization_format;
  std::uint64_t message_count = 0;
  std::optional<std::int64_t> first_ns, last_ns;
};

struct FileSummary {
  std::string name;
  std::uint64_t size_bytes = 0;
  Storage storage = Storage::Sqlite3;
};

// A bag's files, time span, counts and topics (sorted by name), read without payloads.
struct BagSummary {
  BagLayout layout;
  std::vector<FileSummary> files;
  std::uint64_t message_count = 0;
  std::optional<std::int64_t> start_ns, end_ns;
  std::vector<TopicSummary> topics;
};

// Summarizes the bag at `path` (a folder, or a .mcap, .db3 or .bag file). Fails like
// `load_mission` does: read_error for a path that cannot be inspected, invalid_format for another
// kind of file, parse_error for damaged data.
// Damaged files and folders are read as `load_mission` reads them, with `options.strict` and
// `options.warnings` (decoding is not used).
core::Result<BagSummary> summarize_bag(const std::string& path, const LoadOptions& options = {});

}  // namespace vantrel::bag
