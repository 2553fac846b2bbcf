/*
 * Turns a bag's data files into one stream of topics and messages, and builds missions and
 * summaries from that stream. read_messages walks the layout's files in order; read_file unpacks a
 * wholly compressed file and picks the reader for its storage. Topic indexes belong to one file,
 * so both consumers clear their index table in on_file, refill it in on_topic and look messages up
 * through it. load_mission and summarize_bag settle the layout and its warnings first, then drive
 * read_messages with their own handlers. In load_mission a single SQLite file goes to
 * load_sqlite_mission instead.
 */
#include "bag/bag_reader.hpp"

#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <numeric>
#include <span>
#include <unordered_map>

#include "bag/compression.hpp"
#include "bag/decode.hpp"
#include "bag/mcap_reader.hpp"
#include "bag/msg_definitions.hpp"
#include "bag/ros1_bag.hpp"
#include "bag/sqlite_reader.hpp"
#include "core/logging.hpp"
#include "core/progress.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace vantrel::bag {
namespace {

namespace fs = std::filesystem;
using core::Error;
using core::Status;

// The bag lines are the bag reader's, whatever the storage.
spdlog::logger& log() { return core::logging::logger(k_log_target); }

// A file decompressed for reading, removed (with any side files SQLite left) when done.
class TempCopy {
 public:
  // The file is created before anything is written to it, so its name is already taken when
  // zstd_decompress_file opens it by path.
  static core::Result<TempCopy> decompress(const std::string& from) {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string tmpl = (dir / "vantrel-bag-XXXXXX").string();
    // mkstemp writes the chosen name over the X's in tmpl, so tmpl is the real path from here on.
    // Only the name is needed, hence the close below.
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return Error{fmt::format("cannot create a temporary file in {}", dir.string())};
    ::close(fd);
    // Takes ownership before decompressing, so that a failure on the next line also removes the
    // partly written file.
    TempCopy copy(tmpl);
    if (auto s = compression::zstd_decompress_file(from, tmpl); !s) return s.error();
    return copy;
  }
  // A moved-from string may keep its text, so the source is cleared explicitly. Otherwise its
  // destructor would delete the file the new owner still uses.
  TempCopy(TempCopy&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempCopy(const TempCopy&) = delete;
  ~TempCopy() {
    if (path_.empty()) return;
    std::error_code ec;
    // The empty suffix is the copy itself, the others are SQLite's side files. Removing a file
    // that does not exist is no error, and the error code keeps other failures from throwing out
    // of the destructor.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path_ + suffix, ec);
  }
  const std::string& path() const { return path_; }

 private:
  explicit TempCopy(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Hands a payload over, decompressed when the bag compresses each message.
class PayloadReader {
 public:
  // Keeps a reference to the handler, which must outlive this object.
  PayloadReader(const MessageHandler& handler, Compression compression)
      : handler_(handler), per_message_(compression == Compression::Message) {}

  // Decompression is skipped when the handler wants no payload, so a count neither pays for it nor
  // fails on a payload that does not decompress.
  Status deliver(std::size_t topic, std::int64_t time, std::string_view stored) {
    if (!handler_.with_payload) return handler_.on_message(topic, time, {});
    if (!per_message_) return handler_.on_message(topic, time, stored);
    if (auto s = compression::zstd_decompress(stored, scratch_); !s) {
      return Error{fmt::format("message at {} ns does not decompress: {}", time, s.error().text)};
    }
    return handler_.on_message(topic, time, scratch_);
  }

 private:
  const MessageHandler& handler_;
  bool per_message_;
  // Reused from message to message to save allocations. A decompressed payload is a view into it,
  // so a handler must copy what it keeps beyond the call.
  std::string scratch_;
};

// Joins channels by topic name: if channels 1 and 2 both carry /odom, both map to the same topic
// index and on_topic is called once.
Status read_mcap(const std::string& path, const MessageHandler& handler, PayloadReader& payloads,
                 std::optional<Damage>& damage) {
  auto reader = mcap::Reader::open(path, /*salvage=*/!handler.strict);
  if (!reader) return reader.error();
  mcap::Reader& r = reader.value();
  std::unordered_map<std::uint16_t, std::size_t> index_of_channel;
  std::unordered_map<std::string, std::size_t> index_of_name;
  auto status = r.read_messages(
      [&](const mcap::Channel& channel) -> Status {
        // The size is taken before the insertion, so new topics get 0, 1, 2 and so on, matching
        // the order of the on_topic calls.
        auto [it, fresh] = index_of_name.try_emplace(channel.topic, index_of_name.size());
        // Stored before the early return, because messages are looked up by channel id, also for a
        // channel that repeats a known topic.
        index_of_channel[channel.id] = it->second;
        if (!fresh) return core::ok();
        BagTopic topic{channel.topic, "", channel.message_encoding, ""};
        // Without a schema the type and definition stay empty, and the topic is still announced so
        // that its index exists.
        if (const mcap::Schema* schema = r.schema(channel.schema_id)) {
          topic.type = schema->name;
          // Schema text in another encoding is not passed on; load_layout_mission records no
          // definition for an empty one.
          if (schema->encoding == "ros2msg") topic.definition = schema->data;
        }
        return handler.on_topic(topic);
      },
      [&](const mcap::MessageView& m) -> Status {
        return payloads.deliver(index_of_channel.at(m.channel.id), m.log_time, m.data);
      });
  damage = r.damage();
  return status;
}

// A ROS 1 bag: its connections joined by topic name, each topic's definition marked as ROS 1 so
// that decoding reads its payloads in the ROS 1 serialization.
Status read_ros1(const std::string& path, const MessageHandler& handler,
                 std::optional<Damage>& damage) {
  auto reader = ros1::Reader::open(path, /*salvage=*/!handler.strict);
  if (!reader) return reader.error();
  ros1::Reader& r = reader.value();
  std::vector<std::size_t> topic_of_connection;  // by the connection's index
  std::unordered_map<std::string, std::size_t> index_of_name;
  const auto on_connection = [&](const ros1::Connection& connection) -> Status {
    auto [it, fresh] = index_of_name.try_emplace(connection.topic, index_of_name.size());
    // The table is indexed directly by connection, so it grows to fit: index 3 arriving first
    // makes four slots.
    if (topic_of_connection.size() <= connection.index)
      topic_of_connection.resize(connection.index + 1);
    // Set for repeated topics too, so that connections sharing a topic deliver under one index
    // while only the first is announced.
    topic_of_connection[connection.index] = it->second;
    if (!fresh) return core::ok();
    return handler.on_topic(
        BagTopic{connection.topic, ros1::ros2_type_name(connection.type), "ros1",
                 msg_definitions::mark_ros1_definition(connection.definition)});
  };
  Status status = core::ok();
  // Tallies give counts and end times without a callback per message, so they serve only a handler
  // that offers on_tallies and wants no payloads.
  if (handler.on_tallies && !handler.with_payload) {
    std::vector<TopicTally> tallies;
    status = r.count_messages(on_connection, [&](std::span<const ros1::ConnectionTally> counted) {
      // The vector is refilled for each batch, so the span handed to on_tallies is good only
      // during that call.
      tallies.clear();
      for (const ros1::ConnectionTally& t : counted) {
        // Every connection is announced before its first message.
        if (t.connection >= topic_of_connection.size()) {
          return Status{Error{"ROS 1 bag message on a connection before it was announced"}};
        }
        // Connections are not merged here: two on one topic can give two tallies with the same
        // topic index, so the receiver has to add them up.
        tallies.push_back(TopicTally{topic_of_connection[t.connection], t.count, t.first, t.last});
      }
      return handler.on_tallies(tallies);
    });
  } else {
    status = r.read_messages(on_connection, [&](const ros1::MessageView& m) -> Status {
      // Every connection is announced before its first message.
      if (m.connection.index >= topic_of_connection.size()) {
        return Error{fmt::format("ROS 1 bag message on connection {} before it was announced",
                                 m.connection.id)};
      }
      return handler.on_message(topic_of_connection[m.connection.index], m.time,
                                handler.with_payload ? m.data : std::string_view{});
    });
  }
  damage = r.damage();
  return status;
}

// Opens one data file with the reader for its storage. Damage that reading got past comes back
// through `damage`, while the returned status tells whether reading failed.
Status read_file(const DataFile& file, const BagLayout& layout, const MessageHandler& handler,
                 std::optional<Damage>& damage) {
  // Lives until the function returns, so the temporary file stays in place while a reader uses it
  // and is removed on success and failure alike.
  std::optional<TempCopy> copy;
  std::string path = file.path;
  if (file.zstd_file) {
    auto decompressed = TempCopy::decompress(file.path);
    if (!decompressed) return decompressed.error();
    copy.emplace(std::move(decompressed.value()));
    path = copy->path();
  }
  // Leaves before PayloadReader is made: the layout's per-message compression is not applied to
  // ROS 1 payloads.
  if (file.storage == Storage::Ros1) return read_ros1(path, handler, damage);
  PayloadReader payloads(handler, layout.compression);
  if (file.storage == Storage::Mcap) return read_mcap(path, handler, payloads, damage);
  // Strictness reaches this reader as a null damage pointer, where the other two storages take a
  // salvage flag when opened.
  return read_sqlite_messages(
      path, handler,
      [&](std::size_t topic, std::int64_t time, std::string_view stored) {
        return payloads.deliver(topic, time, stored);
      },
      handler.strict ? nullptr : &damage);
}

// What one file of a folder holds, to tell whether the folder's files form one recording.
struct FileExtent {
  std::string name;
  // Set together by the file's first message, so testing first_ns is enough before using either.
  // Both stay empty for a file without messages.
  std::optional<std::int64_t> first_ns, last_ns;
  std::vector<std::string> topics;
};

// 3,600 seconds times 1,000,000,000 nanoseconds.
constexpr std::int64_t k_one_hour_ns = 3'600'000'000'000LL;

// The warning for a folder without metadata.yaml whose files do not look like one recording:
// their time spans lie more than an hour apart, or a file shares no topic with the others.
std::optional<std::string> separate_recordings_warning(const BagLayout& layout,
                                                       const std::vector<FileExtent>& files) {
  // A metadata.yaml already says which files belong together, and a lone file has nothing to be
  // compared with.
  if (!layout.is_folder || layout.metadata_version || files.size() < 2) return std::nullopt;
  // Files without messages have no place in time and are left out of the gap test, but still take
  // part in the topic test below.
  std::vector<const FileExtent*> timed;
  for (const FileExtent& f : files) {
    if (f.first_ns) timed.push_back(&f);
  }
  std::sort(timed.begin(), timed.end(),
            [](const FileExtent* a, const FileExtent* b) { return *a->first_ns < *b->first_ns; });
  bool apart = false;
  std::int64_t end = timed.empty() ? 0 : *timed.front()->last_ns;
  // Measures each gap from the latest end so far, not from the previous file's end. With spans of
  // 0 to 5 h, 1 to 2 h and 5.5 to 6 h the last gap is half an hour; measured from the second file
  // it would be 3.5 h. A gap of exactly one hour does not count as apart.
  for (std::size_t i = 1; i < timed.size(); ++i) {
    // Written as a subtraction that cannot overflow for any pair of times.
    if (*timed[i]->first_ns > end && *timed[i]->first_ns - end > k_one_hour_ns) apart = true;
    end = std::max(end, *timed[i]->last_ns);
  }
  bool unshared = false;
  // A file needs a topic in common with at least one other file, not with all of them. A file that
  // lists no topics shares none and so triggers the warning.
  for (std::size_t i = 0; i < files.size() && !unshared; ++i) {
    bool shares = false;
    for (std::size_t j = 0; j < files.size() && !shares; ++j) {
      if (i == j) continue;
      for (const std::string& t : files[i].topics) {
        if (std::find(files[j].topics.begin(), files[j].topics.end(), t) != files[j].topics.end()) {
          shares = true;
          break;
        }
      }
    }
    unshared = !shares;
  }
  if (!apart && !unshared) return std::nullopt;
  std::string spans;
  for (const FileExtent& f : files) {
    spans += spans.empty() ? "" : ", ";
    if (!f.first_ns) {
      spans += fmt::format("{} (no messages)", f.name);
      continue;
    }
    spans += fmt::format("{} ({} to {})", f.name,
                         core::format_utc_display(core::UtcTime::from_unix_nanos(*f.first_ns)),
                         core::format_utc_display(core::UtcTime::from_unix_nanos(*f.last_ns)));
  }
  // When both tests fail, the message gives the time gap as the reason.
  return fmt::format(
      "⚠️  the files in this folder do not look like one recording ({}): {}; they are read as "
      "one "
      "mission. For a folder of separate missions, use `vantrel fleet scan`",
      apart ? "their times lie more than an hour apart" : "a file shares no topic with the others",
      spans);
}

}  // namespace

// Reads the files in layout order and stops at the first error, whether it comes from a reader or
// from a callback. Damage that was read past only adds a warning, and the next file follows.
Status read_messages(const BagLayout& layout, const MessageHandler& handler) {
  std::ostream& warnings = handler.warnings != nullptr ? *handler.warnings : std::cerr;
  // The same conditions under which separate_recordings_warning can speak; otherwise the callbacks
  // are passed through without the tracking cost.
  const bool track_extents =
      layout.is_folder && !layout.metadata_version && layout.files.size() > 1;
  std::vector<FileExtent> extents;
  // A copy whose callbacks note the extent and then forward to the caller's handler, which itself
  // stays unchanged.
  MessageHandler tracked = handler;
  if (track_extents) {
    tracked.on_topic = [&](const BagTopic& t) {
      extents.back().topics.push_back(t.name);
      return handler.on_topic(t);
    };
    tracked.on_message = [&](std::size_t topic, std::int64_t time, std::string_view payload) {
      FileExtent& e = extents.back();
      // The first message stands in for the missing value: 50 gives min(50, 50) = 50, and a later
      // 30 lowers it to 30. No time order within the file is assumed.
      e.first_ns = std::min(e.first_ns.value_or(time), time);
      e.last_ns = std::max(e.last_ns.value_or(time), time);
      return handler.on_message(topic, time, payload);
    };
    // Extents are gathered in on_message, which tallies would bypass, so counting falls back to
    // single messages.
    tracked.on_tallies = nullptr;
  }
  for (const DataFile& file : layout.files) {
    if (handler.on_file) {
      if (auto s = handler.on_file(file); !s) return s;
    }
    // Must come before read_file, because the tracking callbacks write to extents.back().
    if (track_extents) extents.push_back(FileExtent{file.name, {}, {}, {}});
    std::optional<Damage> damage;
    if (auto s = read_file(file, layout, tracked, damage); !s) {
      // With several files, say which one is damaged.
      if (layout.files.size() > 1) return Error{fmt::format("{}: {}", file.name, s.error().text)};
      return s;
    }
    if (damage) {
      warnings << damage_warning(*damage, layout.files.size() > 1 ? file.name : "") << "\n";
    }
  }
  // Without tracking, extents is empty and no warning results.
  if (auto warning = separate_recordings_warning(layout, extents)) warnings << *warning << "\n";
  return core::ok();
}

// A file that cannot say makes the whole total unknown: a total short of the real one would show
// the bar full long before the end.
std::uint64_t expected_message_count(const BagLayout& layout) {
  std::uint64_t total = 0;
  for (const DataFile& file : layout.files) {
    // Counting here would mean decompressing the whole file first.
    if (file.zstd_file) return 0;
    std::uint64_t count = 0;
    if (file.storage == Storage::Mcap) {
      auto reader = mcap::Reader::open(file.path, /*salvage=*/true);
      if (reader && reader.value().statistics()) {
        count = reader.value().statistics()->message_count;
      }
    } else if (file.storage == Storage::Ros1) {
      // Only an index can say without reading the chunks.
      auto reader = ros1::Reader::open(file.path, /*salvage=*/false);
      if (reader) count = reader.value().indexed_message_count();
    } else {
      count = estimated_sqlite_message_count(file.path);
    }
    // Zero stands for "unknown", so a file that really is empty also makes the total unknown.
    if (count == 0) return 0;
    total += count;
  }
  return total;
}

namespace {

// The mission of a bag folder or a single MCAP or ROS 1 file, read through read_messages (see
// load_mission for the order). A topic's robot id (for decoded and fixed contents alike) comes
// from the topics known when its first message arrives.
core::Result<core::MissionRecord> load_layout_mission(const BagLayout& layout,
                                                      const std::string& name,
                                                      const LoadOptions& options) {
  core::MissionRecord record = core::MissionRecord::create(name);

  struct Topic {
    std::string name;
    std::string type;
    std::optional<core::EventKind> kind;                // none: not sensor data
    std::shared_ptr<const core::EventPayload> payload;  // made at the topic's first message
    std::size_t count = 0;
    std::optional<decode::TopicDecoder> decoder;  // made at the topic's first message
  };
  std::vector<Topic> topics;  // the bag's topic list, joined by name
  std::unordered_map<std::string, std::uint32_t> position_of;
  // Suppose file 1 lists /a and /b, and file 2 lists /b and /c. For file 2 this holds 1 and 2, so
  // its topic index 0 leads to position 1, which is /b.
  std::vector<std::uint32_t> file_topics;  // this file's topic index → position
  decode::BagDefinitions definitions;
  // Small records are sorted instead of whole events. `decoded` keeps its reading order, which is
  // why each record carries its own index into it.
  struct Pending {
    std::int64_t time;
    std::uint32_t position;
    std::uint32_t decoded;  // index into `decoded` when decoding
  };
  std::vector<Pending> pending;
  std::vector<std::shared_ptr<const core::EventPayload>> decoded;

  // Robot ids depend on the whole topic list; a topic's decoder takes its id from the topics
  // known when its first message arrives (every file lists its topics before its messages).
  const auto first_message = [&](Topic& topic) {
    std::vector<decode::TopicInfo> infos;
    infos.reserve(topics.size());
    std::size_t self = 0;
    for (std::size_t i = 0; i < topics.size(); ++i) {
      // Finds the topic by address, so the argument must be an element of `topics`, and its kind
      // must be set because it is dereferenced below.
      if (&topics[i] == &topic) self = i;
      infos.push_back({topics[i].name, topics[i].type});
    }
    const auto robots = decode::robot_ids_for(infos);
    // A set payload also marks the topic as started: on_message calls this function only while the
    // payload is null.
    topic.payload = core::default_payload(*topic.kind, robots[self]);
    if (options.decode) {
      topic.decoder.emplace(topic.name, topic.type, *topic.kind, robots[self], definitions,
                            options.keep_payloads);
    }
  };

  const MessageHandler* tap = options.tap != nullptr ? &options.tap->handler : nullptr;
  MessageHandler handler;
  // One flag serves both consumers, so a tap that asked for no payloads still receives them when
  // decoding is on.
  handler.with_payload = options.decode || (tap != nullptr && tap->with_payload);
  handler.strict = options.strict;
  handler.warnings = options.warnings;
  handler.on_file = [&](const DataFile& file) {
    file_topics.clear();
    if (tap != nullptr && tap->on_file) return tap->on_file(file);
    return core::ok();
  };
  handler.on_topic = [&](const BagTopic& t) {
    // The tap must have on_topic and on_message set; only on_file is tested before it is called.
    if (tap != nullptr) {
      if (auto s = tap->on_topic(t); !s) return s;
    }
    // A topic met again in a later file keeps its first position, type and kind.
    auto [it, fresh] = position_of.try_emplace(t.name, static_cast<std::uint32_t>(topics.size()));
    if (fresh) {
      topics.push_back(
          Topic{t.name, t.type, classify_topic(t.name, t.type), nullptr, 0, std::nullopt});
    }
    // Outside the `fresh` branch, so a later file can supply a definition the first one lacked.
    // The first definition stored for a type stays.
    if (!t.definition.empty()) {
      definitions.try_emplace(msg_definitions::normalize_type_name(t.type), t.definition);
    }
    // Done for known topics as well: the entries must match this file's on_topic calls one for
    // one.
    file_topics.push_back(it->second);
    return core::ok();
  };
  // Decoding or building series reads long enough for the bar's form.
  core::LoadProgress progress(core::LoadProgress::can_show() ? expected_message_count(layout) : 0,
                              /*bar=*/handler.with_payload);
  std::uint64_t messages = 0;
  handler.on_message = [&](std::size_t topic, std::int64_t time, std::string_view payload) {
    progress.tick(++messages);
    if (tap != nullptr) {
      if (auto s = tap->on_message(topic, time, payload); !s) return s;
    }
    // Comes before the kind test, so messages that yield no event are noted as well.
    record.note_message_time(core::UtcTime::from_unix_nanos(time));
    const std::uint32_t position = file_topics[topic];
    Topic& t = topics[position];
    ++t.count;
    if (!t.kind) return core::ok();
    if (!t.payload) first_message(t);
    if (options.kind_counts != nullptr) {
      // Decoded for its warnings only; the topic's count is all that is kept.
      if (options.decode) {
        (void)t.decoder->decode(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
      }
      return core::ok();
    }
    std::uint32_t slot = 0;
    // Without decoding the slot stays 0 and is not used; the event shares its topic's payload.
    if (options.decode) {
      slot = static_cast<std::uint32_t>(decoded.size());
      decoded.push_back(t.decoder->decode(std::span<const std::uint8_t>(
          reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size())));
    }
    pending.push_back(Pending{time, position, slot});
    return core::ok();
  };
  // A tap needs each message and decoding needs each payload, so either one rules tallies out.
  if (options.kind_counts != nullptr && !options.decode && tap == nullptr) {
    // Counting needs no message one by one: a run of a topic's messages counts as one.
    handler.on_tallies = [&](std::span<const TopicTally> tallies) -> Status {
      for (const TopicTally& tally : tallies) {
        progress.tick(messages, messages + tally.count);
        messages += tally.count;
        record.note_message_time(core::UtcTime::from_unix_nanos(tally.first));
        record.note_message_time(core::UtcTime::from_unix_nanos(tally.last));
        Topic& t = topics[file_topics[tally.topic]];
        t.count += tally.count;
        if (t.kind && !t.payload) first_message(t);
      }
      return core::ok();
    };
  }
  // Whatever its original code, a failure of the read, including one returned by the tap, leaves
  // here as a parse_error with the same text.
  if (auto s = read_messages(layout, handler); !s) return parse_error(s.error().text);
  // Set only once all files were read; every earlier return leaves the false that load_mission put
  // there.
  if (options.tap != nullptr) options.tap->complete = true;

  log().info("Found {} topics in bag", topics.size());
  for (const Topic& t : topics) log().debug("Topic {}: found {} messages", t.name, t.count);
  // Added in position order, because event_topics refers to topics by position.
  for (const Topic& t : topics) record.topics.push_back(t.name);
  if (options.kind_counts != nullptr) {
    std::size_t events = 0;
    for (const Topic& t : topics) {
      if (!t.kind) continue;
      (*options.kind_counts)[static_cast<std::size_t>(*t.kind)] += t.count;
      events += t.count;
    }
    log().info("Parsed {} events from bag file", events);
  } else {
    // Stable: equal time and topic keep storage order, which is time order within a topic.
    // Most recordings are read in order already, which costs one look instead of a merge sort.
    const auto before = [](const Pending& a, const Pending& b) {
      // Ties in time go by topic position: (5, 1) followed by (5, 0) is out of order and becomes
      // (5, 0), (5, 1).
      return a.time < b.time || (a.time == b.time && a.position < b.position);
    };
    if (!std::is_sorted(pending.begin(), pending.end(), before)) {
      std::stable_sort(pending.begin(), pending.end(), before);
    }
    record.events.reserve(pending.size());
    record.event_topics.reserve(pending.size());
    for (const Pending& p : pending) {
      // Each decoded slot belongs to one pending record, so its payload can be moved out. An
      // undecoded payload is shared by all events of its topic.
      record.events.emplace_back(
          core::UtcTime::from_unix_nanos(p.time),
          options.decode ? std::move(decoded[p.decoded]) : topics[p.position].payload);
      // Kept in step with the events: entry i names the topic of event i.
      record.event_topics.push_back(core::MissionRecord::narrow_topic_index(p.position));
    }
    log().info("Parsed {} events from bag file", record.events.size());
  }
  SkippedTopics skipped;
  for (const Topic& t : topics) {
    if (!t.kind) skipped.add(t.name, t.count);
  }
  if (auto note = skipped.note()) log().info("{}", *note);
  std::ostream& warnings = options.warnings != nullptr ? *options.warnings : std::cerr;
  for (const Topic& t : topics) {
    // Decoders exist only for topics with a kind that had a message while decoding was on.
    if (!t.decoder) continue;
    if (auto warning = t.decoder->warning()) warnings << *warning << "\n";
  }
  return record;
}

}  // namespace

namespace {

// Prints what a folder's layout lacks, or refuses it when reading strictly.
Status report_layout(const BagLayout& layout, const LoadOptions& options) {
  // A strict load returns here before any warning is printed.
  if (options.strict && layout.strict_error) return *layout.strict_error;
  std::ostream& warnings = options.warnings != nullptr ? *options.warnings : std::cerr;
  for (const std::string& w : layout.warnings) warnings << w << "\n";
  return core::ok();
}

}  // namespace

// "/data/run1.mcap" loaded at 1700000000 gives "run1 (1700000000)". Only the last extension goes,
// so "run1.mcap.zstd" gives "run1.mcap". A path ending in a slash, "." or "..", and a stem that is
// not valid UTF-8, fall back to "ros2_mission".
std::string mission_name_for(const std::string& path, std::int64_t load_unix_seconds) {
  const fs::path p(path);
  const std::string file_name = p.filename().string();
  std::string stem;
  if (!file_name.empty() && file_name != "." && file_name != "..") stem = p.stem().string();
  if (stem.empty() || !core::is_valid_utf8(stem)) stem = "ros2_mission";
  return fmt::format("{} ({})", stem, load_unix_seconds);
}

core::Result<core::MissionRecord> load_mission(const std::string& path,
                                               const LoadOptions& options) {
  std::error_code ec;
  (void)fs::status(path, ec);
  // Tested before read_layout, so that an unreachable path is reported as not found and not as an
  // unexpected kind of file.
  if (ec || path.empty()) return read_error("Bag file not found: " + path);
  auto layout = read_layout(path);
  if (!layout) return layout.error();
  const BagLayout& bag = layout.value();
  if (auto s = report_layout(bag, options); !s) return s.error();
  if (options.tap != nullptr) options.tap->complete = false;
  // Zeroed because load_layout_mission adds to the counts instead of assigning them.
  if (options.kind_counts != nullptr) *options.kind_counts = {};
  const std::int64_t now = core::UtcTime::now().unix_seconds();
  if (bag.is_folder) {
    return load_layout_mission(bag, fmt::format("{} ({})", folder_stem(path), now), options);
  }
  // read_layout gives a non-folder path a single data file, so the front one decides.
  if (bag.files.front().storage != Storage::Sqlite3) {
    return load_layout_mission(bag, mission_name_for(path, now), options);
  }
  // A single .db3 file: read in one pass with the bag's own topic rows as positions.
  if (options.tap != nullptr && options.tap->handler.on_file) {
    if (auto s = options.tap->handler.on_file(bag.files.front()); !s)
      return parse_error(s.error().text);
  }
  auto record = load_sqlite_mission(path, mission_name_for(path, now), options);
  if (!record) return parse_error(record.error().text);
  return record;
}

core::Result<BagSummary> summarize_bag(const std::string& path, const LoadOptions& options) {
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec || path.empty()) return read_error("Bag file not found: " + path);
  auto layout = read_layout(path);
  if (!layout) return layout.error();
  if (auto s = report_layout(layout.value(), options); !s) return s.error();

  BagSummary summary;
  summary.layout = std::move(layout.value());
  for (const DataFile& file : summary.layout.files) {
    // The size on disk, so the compressed size for a .zstd file. A file whose size cannot be read
    // is listed with 0, and a real failure shows when it is read below.
    const auto size = fs::file_size(file.path, ec);
    summary.files.push_back(
        FileSummary{file.name, ec ? 0 : static_cast<std::uint64_t>(size), file.storage});
  }

  std::unordered_map<std::string, std::size_t> index_of_name;
  std::vector<std::size_t> file_topics;
  MessageHandler handler;
  handler.strict = options.strict;
  handler.warnings = options.warnings;
  handler.on_file = [&](const DataFile&) {
    file_topics.clear();
    return core::ok();
  };
  handler.on_topic = [&](const BagTopic& t) {
    // Topics are joined by name across files, and the type and serialization format come from the
    // first file that lists them.
    auto [it, fresh] = index_of_name.try_emplace(t.name, summary.topics.size());
    if (fresh) {
      TopicSummary topic;
      topic.name = t.name;
      topic.type = t.type;
      topic.serialization_format = t.serialization_format;
      summary.topics.push_back(std::move(topic));
    }
    file_topics.push_back(it->second);
    return core::ok();
  };
  handler.on_message = [&](std::size_t topic, std::int64_t time, std::string_view) {
    TopicSummary& t = summary.topics[file_topics[topic]];
    ++t.message_count;
    // Minimum and maximum are kept because messages of several files need not arrive in time
    // order.
    t.first_ns = std::min(t.first_ns.value_or(time), time);
    t.last_ns = std::max(t.last_ns.value_or(time), time);
    ++summary.message_count;
    summary.start_ns = std::min(summary.start_ns.value_or(time), time);
    summary.end_ns = std::max(summary.end_ns.value_or(time), time);
    return core::ok();
  };
  if (auto s = read_messages(summary.layout, handler); !s) return parse_error(s.error().text);
  // Only after reading: until then index_of_name and file_topics hold positions in this vector,
  // and sorting would make them point to other topics.
  std::sort(summary.topics.begin(), summary.topics.end(),
            [](const TopicSummary& a, const TopicSummary& b) { return a.name < b.name; });
  return summary;
}

}  // namespace vantrel::bag
