#include "bag/ros1_bag.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "bag/compression.hpp"
#include "bag/msg_definitions.hpp"

namespace vantrel::bag::ros1 {
namespace {

using core::Error;
using core::Status;

// Record opcodes.
constexpr std::uint8_t k_op_message = 0x02;
constexpr std::uint8_t k_op_bag_header = 0x03;
constexpr std::uint8_t k_op_chunk = 0x05;
constexpr std::uint8_t k_op_chunk_info = 0x06;
constexpr std::uint8_t k_op_connection = 0x07;

// A chunk may claim at most this many times its stored size once decompressed.
constexpr std::uint64_t k_max_expansion = 1000;

std::uint32_t u32_at(std::string_view s, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t u64_at(std::string_view s, std::size_t at) {
  return static_cast<std::uint64_t>(u32_at(s, at)) | static_cast<std::uint64_t>(u32_at(s, at + 4))
                                                         << 32;
}

// A ROS 1 time (seconds, then nanoseconds, both uint32) in Unix nanoseconds.
std::int64_t time_at(std::string_view s, std::size_t at) {
  return static_cast<std::int64_t>(u32_at(s, at)) * 1'000'000'000LL +
         static_cast<std::int64_t>(u32_at(s, at + 4));
}

// The "name=value" fields of a record header or a connection header.
struct Fields {
  std::vector<std::pair<std::string_view, std::string_view>> items;

  std::optional<std::string_view> get(std::string_view name) const {
    for (const auto& [n, v] : items) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
  std::optional<std::uint32_t> u32(std::string_view name) const {
    auto v = get(name);
    if (!v || v->size() != 4) return std::nullopt;
    return u32_at(*v, 0);
  }
  std::optional<std::uint64_t> u64(std::string_view name) const {
    auto v = get(name);
    if (!v || v->size() != 8) return std::nullopt;
    return u64_at(*v, 0);
  }
  std::optional<std::int64_t> time(std::string_view name) const {
    auto v = get(name);
    if (!v || v->size() != 8) return std::nullopt;
    return time_at(*v, 0);
  }
  std::optional<std::uint8_t> op() const {
    auto v = get("op");
    if (!v || v->size() != 1) return std::nullopt;
    return static_cast<std::uint8_t>((*v)[0]);
  }
};

bool parse_fields(std::string_view text, Fields& out) {
  out.items.clear();
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text.size() - pos < 4) return false;
    const std::uint32_t len = u32_at(text, pos);
    pos += 4;
    if (len > text.size() - pos) return false;
    const std::string_view field = text.substr(pos, len);
    pos += len;
    const auto eq = field.find('=');
    if (eq == std::string_view::npos) return false;
    out.items.emplace_back(field.substr(0, eq), field.substr(eq + 1));
  }
  return true;
}

// One record: its header fields and data, within some bytes.
struct Record {
  std::uint8_t op = 0;
  Fields fields;
  std::string_view data;
  std::size_t end = 0;  // offset of the next record
};

enum class RecordRead { Whole, CutShort, Malformed };

// What the reading of a chunk needs of a message record, read without keeping the header's
// fields: every record of a chunk comes through here, and nearly all of them are messages.
struct RecordHead {
  std::optional<std::uint8_t> op;
  std::optional<std::uint32_t> conn;
  std::optional<std::int64_t> time;
  std::string_view data;
  std::size_t end = 0;  // offset of the next record
};

// The value of `field` ("name=value") when it is named `name`, else nothing. The name's length is
// known when compiling, so the comparison is a few instructions.
template <std::size_t N>
inline std::optional<std::string_view> value_if_named(std::string_view field,
                                                      const char (&name)[N]) {
  constexpr std::size_t n = N - 1;
  if (field.size() <= n || field[n] != '=' || std::memcmp(field.data(), name, n) != 0)
    return std::nullopt;
  return field.substr(n + 1);
}

// A message record's header as recorders write it, read at fixed places: exactly the fields
// "conn", "op" and "time" with values of their sizes, "conn" first (rosbag orders fields by
// name) or "op" first. False for any other header, which the general reading then reads.
bool read_message_head(std::string_view header, RecordHead& r) {
  constexpr std::size_t k_size = 38;  // three fields: 4 + 9, 4 + 4 and 4 + 13 bytes
  static constexpr char k_conn[] = "\x09\0\0\0conn=";
  static constexpr char k_op[] = "\x04\0\0\0op=";
  static constexpr char k_time[] = "\x0d\0\0\0time=";
  if (header.size() != k_size) return false;
  const char* h = header.data();
  if (std::memcmp(h + 21, k_time, 9) != 0) return false;
  std::size_t conn_at = 0, op_at = 13;
  if (std::memcmp(h, k_op, 7) == 0) {
    conn_at = 8;
    op_at = 0;
  }
  if (std::memcmp(h + conn_at, k_conn, 9) != 0 || std::memcmp(h + op_at, k_op, 7) != 0) {
    return false;
  }
  r.op = static_cast<std::uint8_t>(h[op_at + 7]);
  r.conn = u32_at(header, conn_at + 9);
  r.time = time_at(header, 30);
  return true;
}

// The message record at `pos` of `bytes` when it has the usual header (the three fields
// read_message_head knows) and is whole: its connection id, time and end. False for anything
// else, which the full reading then looks at.
bool usual_message_at(std::string_view bytes, std::size_t pos, std::uint32_t& conn,
                      std::int64_t& time, std::size_t& end) {
  constexpr std::size_t k_head = 4 + 38 + 4;
  if (bytes.size() - pos < k_head || u32_at(bytes, pos) != 38) return false;
  RecordHead r;
  if (!read_message_head(bytes.substr(pos + 4, 38), r) || *r.op != k_op_message) return false;
  const std::uint32_t data_len = u32_at(bytes, pos + 42);
  if (data_len > bytes.size() - pos - k_head) return false;
  conn = *r.conn;
  time = *r.time;
  end = pos + k_head + data_len;
  return true;
}

// Reads the record at `pos` of `bytes` as read_record does (the same records are whole), taking
// from its header only the first "op", "conn" and "time" fields, as Fields::get would.
bool read_record_head(std::string_view bytes, std::size_t pos, RecordHead& r) {
  r.op.reset();
  r.conn.reset();
  r.time.reset();
  if (bytes.size() - pos < 4) return false;
  const std::uint32_t header_len = u32_at(bytes, pos);
  pos += 4;
  if (header_len > bytes.size() - pos || bytes.size() - pos - header_len < 4) return false;
  const std::string_view header = bytes.substr(pos, header_len);
  pos += header_len;
  const std::uint32_t data_len = u32_at(bytes, pos);
  pos += 4;
  if (data_len > bytes.size() - pos) return false;
  r.data = bytes.substr(pos, data_len);
  r.end = pos + data_len;
  if (read_message_head(header, r)) return true;
  bool op_seen = false, conn_seen = false, time_seen = false;
  std::size_t at = 0;
  while (at < header.size()) {
    if (header.size() - at < 4) return false;
    const std::uint32_t len = u32_at(header, at);
    at += 4;
    if (len > header.size() - at) return false;
    const std::string_view field = header.substr(at, len);
    at += len;
    if (auto v = value_if_named(field, "op")) {
      if (!op_seen && v->size() == 1) r.op = static_cast<std::uint8_t>((*v)[0]);
      op_seen = true;
    } else if (auto c = value_if_named(field, "conn")) {
      if (!conn_seen && c->size() == 4) r.conn = u32_at(*c, 0);
      conn_seen = true;
    } else if (auto t = value_if_named(field, "time")) {
      if (!time_seen && t->size() == 8) r.time = time_at(*t, 0);
      time_seen = true;
    } else if (std::find(field.begin(), field.end(), '=') == field.end()) {
      return false;
    }
  }
  return r.op.has_value();
}

// Reads the record at `pos` of `bytes`. CutShort: a length runs past the end of `bytes`.
RecordRead read_record(std::string_view bytes, std::size_t pos, Record& r) {
  r.op = 0;
  r.data = {};
  if (bytes.size() - pos < 4) return RecordRead::CutShort;
  const std::uint32_t header_len = u32_at(bytes, pos);
  pos += 4;
  if (header_len > bytes.size() - pos) return RecordRead::CutShort;
  const std::string_view header = bytes.substr(pos, header_len);
  pos += header_len;
  if (bytes.size() - pos < 4) return RecordRead::CutShort;
  const std::uint32_t data_len = u32_at(bytes, pos);
  pos += 4;
  if (!parse_fields(header, r.fields)) return RecordRead::Malformed;
  const auto op = r.fields.op();
  if (!op) return RecordRead::Malformed;
  r.op = *op;
  if (data_len > bytes.size() - pos) {
    r.data = bytes.substr(pos);
    return RecordRead::CutShort;
  }
  r.data = bytes.substr(pos, data_len);
  r.end = pos + data_len;
  return RecordRead::Whole;
}

std::optional<Connection> connection_of(const Record& r) {
  const auto id = r.fields.u32("conn");
  const auto topic = r.fields.get("topic");
  Fields header;
  if (!id || !topic || !parse_fields(r.data, header)) return std::nullopt;
  Connection c;
  c.id = *id;
  c.topic = std::string(*topic);
  c.type = std::string(header.get("type").value_or(""));
  c.md5sum = std::string(header.get("md5sum").value_or(""));
  c.definition = std::string(header.get("message_definition").value_or(""));
  c.callerid = std::string(header.get("callerid").value_or(""));
  c.latching = header.get("latching").value_or("0") == "1";
  if (c.type.empty()) return std::nullopt;
  return c;
}

// A run of records to read: a chunk as stored, or (walking a damaged file) records outside any
// chunk.
struct Segment {
  std::uint64_t at = 0;       // file offset of the chunk record, or of the first loose record
  std::uint64_t data_at = 0;  // file offset of `stored`
  std::string_view stored;
  std::string compression = "none";
  std::uint64_t size = 0;  // decompressed size
  bool loose = false;      // records outside a chunk, or an uncompressed chunk cut short
  std::int64_t start = 0, end = 0;
  bool skip = false;  // found unreadable while walking
};

}  // namespace

FileKind kind_of(std::string_view first_bytes) {
  if (first_bytes.starts_with(k_magic)) return FileKind::Bag;
  if (first_bytes.starts_with(k_old_magic)) return FileKind::OldFormat;
  return FileKind::Other;
}

FileKind kind_of_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileKind::Other;
  char buf[16] = {};
  const ssize_t got = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (got <= 0) return FileKind::Other;
  return kind_of(std::string_view(buf, static_cast<std::size_t>(got)));
}

std::string ros2_type_name(std::string_view ros1_type) {
  if (ros1_type == "tf/tfMessage") return "tf2_msgs/msg/TFMessage";
  const auto slash = ros1_type.find('/');
  if (slash == std::string_view::npos || ros1_type.find('/', slash + 1) != std::string_view::npos)
    return std::string(ros1_type);
  return fmt::format("{}/msg/{}", ros1_type.substr(0, slash), ros1_type.substr(slash + 1));
}

struct Reader::State {
  std::string owned;
  void* map = nullptr;
  std::size_t map_size = 0;
  std::string_view bytes;
  bool salvage = false;

  std::uint64_t records_start = 0;
  std::uint64_t index_pos = 0;
  std::uint32_t conn_count = 0, chunk_count = 0;
  bool indexed = false;
  std::uint64_t indexed_count = 0;

  std::vector<Connection> connections;
  std::unordered_map<std::uint32_t, std::size_t> by_id;
  // by_id for the small ids bags use in practice, looked up for every message without hashing.
  static constexpr std::uint32_t k_dense_ids = 4096;
  static constexpr std::uint32_t k_no_connection = 0xFFFFFFFF;
  std::vector<std::uint32_t> dense_by_id;
  std::vector<bool> announced;
  std::vector<Segment> segments;
  std::optional<Damage> damage;
  std::uint64_t delivered = 0;
  bool visitor_failed = false;  // a visitor's error ends the reading, salvaging or not

  std::string buffer;  // the decompressed chunk, reused
  Record record;
  RecordHead head;

  ~State() {
    if (map != nullptr) ::munmap(map, map_size);
  }

  // Gives back the memory of a mapped part once read: the file stays in the page cache, and the
  // process does not grow with the bag.
  void release(std::string_view part) const {
    if (map == nullptr || part.empty()) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(part.data()) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(part.data() + part.size());
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  }

  void note_damage(std::uint64_t at, std::uint64_t lost, bool rest_of_file, std::string reason) {
    if (!damage) damage = Damage{at, 0, lost, rest_of_file, std::move(reason)};
  }

  // Keeps a connection; false when it contradicts one already known under its id.
  void add_connection(Connection c) {
    if (by_id.contains(c.id)) return;
    c.index = static_cast<std::uint32_t>(connections.size());
    by_id.emplace(c.id, connections.size());
    if (c.id < k_dense_ids) {
      if (dense_by_id.size() <= c.id) dense_by_id.resize(c.id + 1, k_no_connection);
      dense_by_id[c.id] = c.index;
    }
    connections.push_back(std::move(c));
    announced.push_back(false);
    tallies.emplace_back();
  }

  // The connection known under `id`, or null.
  const Connection* connection_by_id(std::uint32_t id) const {
    if (id < k_dense_ids) {
      if (id >= dense_by_id.size() || dense_by_id[id] == k_no_connection) return nullptr;
      return &connections[dense_by_id[id]];
    }
    const auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : &connections[it->second];
  }

  Status start();
  Status read_index(std::string& problem);
  Status walk_records();
  struct Visit {
    const ConnectionVisitor& on_connection;
    const MessageVisitor* on_message;  // one of the two
    const TallyVisitor* on_tallies;
  };
  // Counts since the last hand-over, by connection index.
  std::vector<ConnectionTally> tallies;
  std::vector<ConnectionTally> counted;
  Status hand_over_tallies(const Visit& visit);
  Status decompress(const Segment& s, std::string& buffer, std::string_view& content) const;
  Status walk_segment(const Segment& s, std::string_view content, const Visit* visit,
                      std::int64_t* first = nullptr, std::int64_t* last = nullptr);
  Status walk_segment_records(const Segment& s, std::string_view content, const Visit* visit,
                              std::int64_t* first, std::int64_t* last);
  Status announce(const ConnectionVisitor& on_connection);
  Status read_messages(const Visit& visit);
};

Status Reader::State::start() {
  if (kind_of(bytes) != FileKind::Bag) {
    if (kind_of(bytes) == FileKind::OldFormat) {
      return Error{
          "ROS 1 bag of the older format #ROSRECORD V1.2 is not read (only rosbag format 2.0, "
          "which `rosbag fix` converts it to)"};
    }
    return Error{"not a ROS 1 bag: it does not start with #ROSBAG V2.0"};
  }
  const std::size_t pos = k_magic.size();
  if (read_record(bytes, pos, record) != RecordRead::Whole || record.op != k_op_bag_header) {
    return Error{fmt::format("ROS 1 bag header record at byte {} is malformed or cut short", pos)};
  }
  const auto index = record.fields.u64("index_pos");
  const auto conns = record.fields.u32("conn_count");
  const auto chunks = record.fields.u32("chunk_count");
  if (!index || !conns || !chunks) {
    return Error{fmt::format("ROS 1 bag header record at byte {} lacks its counts", pos)};
  }
  records_start = record.end;
  index_pos = *index;
  conn_count = *conns;
  chunk_count = *chunks;

  std::string problem;
  if (auto s = read_index(problem); !s) return s;
  if (problem.empty()) {
    indexed = true;
    return core::ok();
  }
  if (!salvage) return Error{problem};
  // The index cannot be trusted: forget what it said and walk the records instead.
  connections.clear();
  by_id.clear();
  dense_by_id.clear();
  announced.clear();
  tallies.clear();
  segments.clear();
  indexed_count = 0;
  if (auto s = walk_records(); !s) return s;
  note_damage(bytes.size(), 0, true, problem);
  return core::ok();
}

// Reads the index (connection and chunk-info records from index_pos to the end) and checks it
// against the chunks it points to. A problem found leaves its description in `problem`.
Status Reader::State::read_index(std::string& problem) {
  if (index_pos == 0) {
    problem = "ROS 1 bag has no index (its recording was not closed)";
    return core::ok();
  }
  if (index_pos < records_start || index_pos > bytes.size()) {
    problem = fmt::format("ROS 1 bag index position {} lies outside the file ({} bytes)", index_pos,
                          bytes.size());
    return core::ok();
  }
  std::size_t pos = static_cast<std::size_t>(index_pos);
  std::uint64_t released_to = records_start;
  while (pos < bytes.size()) {
    if (read_record(bytes, pos, record) != RecordRead::Whole) {
      problem = fmt::format("ROS 1 bag index record at byte {} is malformed or cut short", pos);
      return core::ok();
    }
    if (record.op == k_op_connection) {
      auto c = connection_of(record);
      if (!c) {
        problem = fmt::format("ROS 1 bag connection record at byte {} is malformed", pos);
        return core::ok();
      }
      add_connection(std::move(*c));
    } else if (record.op == k_op_chunk_info) {
      const auto chunk_pos = record.fields.u64("chunk_pos");
      const auto start = record.fields.time("start_time");
      const auto end = record.fields.time("end_time");
      const auto count = record.fields.u32("count");
      if (!chunk_pos || !start || !end || !count || record.data.size() / 8 < *count) {
        problem = fmt::format("ROS 1 bag chunk-info record at byte {} is malformed", pos);
        return core::ok();
      }
      for (std::uint32_t i = 0; i < *count; ++i) indexed_count += u32_at(record.data, i * 8 + 4);
      Segment seg;
      seg.at = *chunk_pos;
      seg.start = *start;
      seg.end = *end;
      segments.push_back(std::move(seg));
    } else {
      problem = fmt::format("ROS 1 bag index holds an unexpected record (op {}) at byte {}",
                            record.op, pos);
      return core::ok();
    }
    pos = record.end;
  }
  if (segments.size() != chunk_count || connections.size() != conn_count) {
    problem = fmt::format(
        "ROS 1 bag index lists {} chunks and {} connections where its header says {} and {}",
        segments.size(), connections.size(), chunk_count, conn_count);
    return core::ok();
  }
  for (Segment& seg : segments) {
    if (seg.at < records_start || seg.at >= index_pos ||
        read_record(bytes.substr(0, index_pos), seg.at, record) != RecordRead::Whole ||
        record.op != k_op_chunk) {
      problem =
          fmt::format("ROS 1 bag index points to byte {}, where no whole chunk starts", seg.at);
      return core::ok();
    }
    const auto size = record.fields.u32("size");
    const auto compression = record.fields.get("compression");
    if (!size || !compression) {
      problem = fmt::format("ROS 1 bag chunk record at byte {} is malformed", seg.at);
      return core::ok();
    }
    seg.stored = record.data;
    seg.data_at = static_cast<std::uint64_t>(record.data.data() - bytes.data());
    seg.compression = std::string(*compression);
    seg.size = *size;
    // Looking at a chunk's first bytes may have mapped much of it: given back as it goes, so that
    // the check does not map the whole file.
    const std::uint64_t chunk_end = seg.data_at + seg.stored.size();
    if (chunk_end > released_to) {
      release(bytes.substr(released_to, chunk_end - released_to));
      released_to = chunk_end;
    }
  }
  return core::ok();
}

// Walks every record from the first after the bag header: connections and chunks wherever they
// are, message records outside any chunk (a recording whose writer died before closing its last
// chunk leaves them so) gathered into loose segments. Stops at the first record that is not whole.
Status Reader::State::walk_records() {
  std::size_t pos = static_cast<std::size_t>(records_start);
  Segment* loose = nullptr;
  while (pos < bytes.size()) {
    const RecordRead read = read_record(bytes, pos, record);
    if (read == RecordRead::CutShort && record.op == k_op_chunk && !record.data.empty() &&
        record.fields.get("compression") == "none") {
      // An uncompressed chunk cut short: its records are read as far as they are whole.
      Segment seg;
      seg.at = pos;
      seg.data_at = static_cast<std::uint64_t>(record.data.data() - bytes.data());
      seg.stored = record.data;
      seg.size = record.data.size();
      seg.loose = true;
      segments.push_back(std::move(seg));
      return core::ok();
    }
    if (read != RecordRead::Whole) {
      note_damage(pos, bytes.size() - pos, true,
                  fmt::format("ROS 1 bag record at byte {} is malformed or cut short", pos));
      return core::ok();
    }
    if (record.op == k_op_message) {
      if (loose == nullptr) {
        Segment seg;
        seg.at = pos;
        seg.data_at = pos;
        seg.loose = true;
        segments.push_back(std::move(seg));
        loose = &segments.back();
      }
      loose->stored = bytes.substr(loose->data_at, record.end - loose->data_at);
      loose->size = loose->stored.size();
      pos = record.end;
      continue;
    }
    loose = nullptr;
    if (record.op == k_op_connection) {
      if (auto c = connection_of(record)) add_connection(std::move(*c));
    } else if (record.op == k_op_chunk) {
      const auto size = record.fields.u32("size");
      const auto compression = record.fields.get("compression");
      if (size && compression) {
        Segment seg;
        seg.at = pos;
        seg.data_at = static_cast<std::uint64_t>(record.data.data() - bytes.data());
        seg.stored = record.data;
        seg.compression = std::string(*compression);
        seg.size = *size;
        segments.push_back(std::move(seg));
      } else {
        note_damage(pos, record.end - pos, false,
                    fmt::format("ROS 1 bag chunk record at byte {} is malformed", pos));
      }
    }
    pos = record.end;
  }
  // Time ranges, for the order of reading: each segment read once to learn them.
  std::string buffer;
  for (Segment& seg : segments) {
    std::string_view content;
    auto s = decompress(seg, buffer, content);
    if (s) s = walk_segment(seg, content, nullptr, &seg.start, &seg.end);
    if (!s) {
      note_damage(seg.at, seg.data_at + seg.stored.size() - seg.at, false, s.error().text);
      seg.skip = true;
    }
  }
  std::erase_if(segments, [](const Segment& s) { return s.skip; });
  return core::ok();
}

Status Reader::State::decompress(const Segment& s, std::string& buffer,
                                 std::string_view& content) const {
  if (s.compression == "none") {
    if (!s.loose && s.size != s.stored.size()) {
      return Error{fmt::format("ROS 1 bag chunk at byte {} claims {} bytes but holds {}", s.at,
                               s.size, s.stored.size())};
    }
    content = s.stored;
    return core::ok();
  }
  if (s.size > k_max_expansion * s.stored.size()) {
    return Error{fmt::format(
        "ROS 1 bag chunk at byte {} claims to decompress to {} bytes from {}, more than {} times "
        "as much",
        s.at, s.size, s.stored.size(), k_max_expansion)};
  }
  Status status = core::ok();
  if (s.compression == "bz2") {
    status = compression::bz2_decompress(s.stored, buffer, s.size);
  } else if (s.compression == "lz4") {
    status = compression::lz4_decompress(s.stored, buffer, s.size);
  } else {
    return Error{fmt::format("ROS 1 bag chunk at byte {} uses unknown compression '{}'", s.at,
                             s.compression)};
  }
  if (!status) {
    return Error{fmt::format("ROS 1 bag chunk at byte {} does not decompress: {}", s.at,
                             status.error().text)};
  }
  if (buffer.size() != s.size) {
    return Error{
        fmt::format("ROS 1 bag chunk at byte {} decompresses to {} bytes, not the {} it "
                    "claims",
                    s.at, buffer.size(), s.size)};
  }
  content = buffer;
  return core::ok();
}

Status Reader::State::hand_over_tallies(const Visit& visit) {
  counted.clear();
  for (ConnectionTally& t : tallies) {
    if (t.count == 0) continue;
    counted.push_back(t);
    t.count = 0;
  }
  if (counted.empty()) return core::ok();
  Status st = (*visit.on_tallies)(counted);
  if (!st) visitor_failed = true;
  return st;
}

// Goes through a segment's records: connections are kept (and announced, with `visit`),
// messages handed to `visit` when given, and their time range given in `first`/`last` when asked.
// Tallies are handed over before a damaged record's error is returned.
Status Reader::State::walk_segment(const Segment& s, std::string_view content, const Visit* visit,
                                   std::int64_t* first, std::int64_t* last) {
  Status walked = walk_segment_records(s, content, visit, first, last);
  if (visit == nullptr || visit->on_tallies == nullptr) return walked;
  if (Status st = hand_over_tallies(*visit); !st) return st;
  return walked;
}

Status Reader::State::walk_segment_records(const Segment& s, std::string_view content,
                                           const Visit* visit, std::int64_t* first,
                                           std::int64_t* last) {
  std::size_t pos = 0;
  bool any = false;
  const bool counting = visit != nullptr && visit->on_tallies != nullptr;
  while (pos < content.size()) {
    if (counting) {
      // Most records of a chunk are messages with the usual header: counted in place.
      std::uint32_t conn = 0;
      std::int64_t time = 0;
      std::size_t end = 0;
      if (usual_message_at(content, pos, conn, time, end) && conn < dense_by_id.size() &&
          dense_by_id[conn] != k_no_connection) {
        ConnectionTally& t = tallies[dense_by_id[conn]];
        if (t.count++ == 0) {
          t.connection = dense_by_id[conn];
          t.first = t.last = time;
        } else {
          t.first = std::min(t.first, time);
          t.last = std::max(t.last, time);
        }
        ++delivered;
        pos = end;
        continue;
      }
    }
    if (!read_record_head(content, pos, head)) {
      const std::string why = fmt::format(
          "ROS 1 bag record at byte {} of the chunk at byte {} is malformed or cut "
          "short",
          pos, s.at);
      if (!s.loose) return Error{why};
      // A chunk cut short: what follows its last whole record is lost.
      const std::uint64_t at = s.data_at + pos;
      note_damage(at, bytes.size() - at, true, why);
      break;
    }
    if (*head.op == k_op_message) {
      if (!head.conn || !head.time) {
        return Error{
            fmt::format("ROS 1 bag message record at byte {} of the chunk at byte {} is "
                        "malformed",
                        pos, s.at)};
      }
      const std::int64_t time = *head.time;
      if (first != nullptr) {
        *first = any ? std::min(*first, time) : time;
        *last = any ? std::max(*last, time) : time;
      }
      any = true;
      if (visit != nullptr) {
        const Connection* connection = connection_by_id(*head.conn);
        if (connection == nullptr) {
          const std::string why = fmt::format(
              "ROS 1 bag message refers to connection {}, which no record defines", *head.conn);
          if (!salvage) return Error{why};
          note_damage(s.data_at + pos, head.end - pos, false, why);
        } else {
          ++delivered;
          if (visit->on_tallies != nullptr) {
            ConnectionTally& t = tallies[connection->index];
            if (t.count++ == 0) {
              t.connection = connection->index;
              t.first = t.last = time;
            } else {
              t.first = std::min(t.first, time);
              t.last = std::max(t.last, time);
            }
          } else if (auto st = (*visit->on_message)(MessageView{*connection, time, head.data});
                     !st) {
            visitor_failed = true;
            return st;
          }
        }
      }
    } else if (*head.op == k_op_connection) {
      // Its topic is announced after the messages counted before it.
      if (visit != nullptr && visit->on_tallies != nullptr) {
        if (auto st = hand_over_tallies(*visit); !st) return st;
      }
      // The same record read whole, its fields kept: connections are few.
      (void)read_record(content, pos, record);
      if (auto c = connection_of(record)) {
        add_connection(std::move(*c));
        if (visit != nullptr) {
          if (auto st = announce(visit->on_connection); !st) {
            visitor_failed = true;
            return st;
          }
        }
      }
    }
    pos = head.end;
  }
  return core::ok();
}

Status Reader::State::announce(const ConnectionVisitor& on_connection) {
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (announced[i]) continue;
    announced[i] = true;
    if (auto s = on_connection(connections[i]); !s) return s;
  }
  return core::ok();
}

// Chunks are read in the order of their start times, so that a file whose chunks are stored out
// of order still reads in time order. Chunks whose time ranges overlap (a recorder's clock that
// jumped back, publishers whose messages arrived late) are read in the order the file stores
// them, each in its own storage order: that order is the recording's own, which the checks of
// a recording's clock read, as they read a .db3 or MCAP file's.
Status Reader::State::read_messages(const Visit& visit) {
  if (auto s = announce(visit.on_connection); !s) return s;
  std::vector<std::size_t> order(segments.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return segments[a].start < segments[b].start;
  });
  std::size_t i = 0;
  while (i < order.size()) {
    std::size_t j = i + 1;
    std::int64_t group_end = segments[order[i]].end;
    while (j < order.size() && segments[order[j]].start <= group_end) {
      group_end = std::max(group_end, segments[order[j]].end);
      ++j;
    }
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(i),
              order.begin() + static_cast<std::ptrdiff_t>(j),
              [&](std::size_t a, std::size_t b) { return segments[a].at < segments[b].at; });
    i = j;
  }
  for (const std::size_t index : order) {
    const Segment& seg = segments[index];
    std::string_view content;
    auto s = decompress(seg, buffer, content);
    if (s) s = walk_segment(seg, content, &visit);
    release(seg.stored);
    if (!s) {
      if (!salvage || visitor_failed) return s;
      note_damage(seg.at, seg.data_at + seg.stored.size() - seg.at, false, s.error().text);
    }
  }
  if (damage) damage->messages = delivered;
  return core::ok();
}

Reader::Reader(std::unique_ptr<State> state) : state_(std::move(state)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader::~Reader() = default;

core::Result<Reader> Reader::open(const std::string& path, bool salvage) {
  auto state = std::make_unique<State>();
  state->salvage = salvage;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{fmt::format("cannot open {}: {}", path, std::strerror(errno))};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error{fmt::format("{} is not a regular file", path)};
  }
  if (st.st_size > 0) {
    void* map =
        ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      ::close(fd);
      return Error{fmt::format("cannot read {}: {}", path, std::strerror(errno))};
    }
    state->map = map;
    state->map_size = static_cast<std::size_t>(st.st_size);
    ::madvise(map, state->map_size, MADV_SEQUENTIAL);
    state->bytes = std::string_view(static_cast<const char*>(map), state->map_size);
  }
  ::close(fd);
  if (auto s = state->start(); !s) return s.error();
  // Checking the index touched every chunk's first bytes, which may have mapped whole large
  // pages of the file: they are read again chunk by chunk.
  state->release(state->bytes);
  return Reader(std::move(state));
}

core::Result<Reader> Reader::from_bytes(std::string bytes, bool salvage) {
  auto state = std::make_unique<State>();
  state->salvage = salvage;
  state->owned = std::move(bytes);
  state->bytes = state->owned;
  if (auto s = state->start(); !s) return s.error();
  return Reader(std::move(state));
}

bool Reader::indexed() const { return state_->indexed; }
std::uint64_t Reader::indexed_message_count() const { return state_->indexed_count; }
const std::optional<Damage>& Reader::damage() const { return state_->damage; }

core::Status Reader::read_messages(const ConnectionVisitor& on_connection,
                                   const MessageVisitor& on_message) {
  return state_->read_messages(State::Visit{on_connection, &on_message, nullptr});
}

core::Status Reader::count_messages(const ConnectionVisitor& on_connection,
                                    const TallyVisitor& on_tallies) {
  return state_->read_messages(State::Visit{on_connection, nullptr, &on_tallies});
}

}  // namespace vantrel::bag::ros1
