/*
 * Builds ROS 1 bags in memory and converts ROS 2 definitions and CDR payloads to their ROS 1 form.
 * Messages gather in an open chunk, which is compressed into the output once it reaches the size
 * limit or the bag is finished. Index data follows each chunk, while a summary of it waits in a
 * side buffer for the end of the bag. Finishing appends the final index, then fills the header
 * space reserved at the front, since positions and counts are known only then. The transcoder is
 * separate: one set of definitions drives both definition text and payload layout, so those two
 * must change together.
 */
#include "ros1_writer.hpp"

#include <bzlib.h>
#include <lz4frame.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>

#include "bag/decode.hpp"
#include "bag/msg_definitions.hpp"

namespace vantrel::tools {
namespace {

// Shifts rather than copying memory, so the bytes come out little-endian on any host: 0x01020304
// is stored as 04 03 02 01.
void put_u32(std::string& to, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) to.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
// The low word goes first, which keeps all eight bytes little-endian.
void put_u64(std::string& to, std::uint64_t v) {
  put_u32(to, static_cast<std::uint32_t>(v));
  put_u32(to, static_cast<std::uint32_t>(v >> 32));
}
std::string u32_text(std::uint32_t v) {
  std::string s;
  put_u32(s, v);
  return s;
}
std::string u64_text(std::uint64_t v) {
  std::string s;
  put_u64(s, v);
  return s;
}
// A bag time is two 32-bit words, seconds and then the nanoseconds left over: 2'500'000'000 ns
// becomes 2 and 500'000'000. Expects a time that is not negative and whose seconds fit in 32 bits.
std::string time_text(std::int64_t ns) {
  std::string s;
  put_u32(s, static_cast<std::uint32_t>(ns / 1'000'000'000));
  put_u32(s, static_cast<std::uint32_t>(ns % 1'000'000'000));
  return s;
}

using FieldList = std::vector<std::pair<std::string, std::string>>;

// Each field is a length, then name=value. The length counts the name, the '=' and the value but
// not its own four bytes, so a one-byte "op" has length 4 and takes 8 bytes. Values may be binary,
// as the length and not a delimiter ends them.
std::string fields(const FieldList& list) {
  std::string out;
  for (const auto& [name, value] : list) {
    put_u32(out, static_cast<std::uint32_t>(name.size() + 1 + value.size()));
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

// Frames a record as header length, header, data length, data. Empty data still gets its zero
// length, and finish() relies on those being the last four bytes of the header record it builds.
void record(std::string& to, const FieldList& header, std::string_view data) {
  const std::string h = fields(header);
  put_u32(to, static_cast<std::uint32_t>(h.size()));
  to += h;
  put_u32(to, static_cast<std::uint32_t>(data.size()));
  to += data;
}

std::string compress(const std::string& how, const std::string& in) {
  if (how == "none") return in;
  if (how == "lz4") {
    // The output is allocated at the worst-case size for this input and cut down to the real frame
    // length afterwards.
    std::string out(LZ4F_compressFrameBound(in.size(), nullptr), '\0');
    const std::size_t n = LZ4F_compressFrame(out.data(), out.size(), in.data(), in.size(), nullptr);
    if (LZ4F_isError(n)) throw std::runtime_error("lz4 compression failed");
    out.resize(n);
    return out;
  }
  if (how == "bz2") {
    // bz2 can make incompressible input larger, so the buffer allows one percent plus 600 bytes:
    // 1'000'000 bytes of input get 1'010'600. The call reads `size` as the capacity and overwrites
    // it with the compressed length.
    unsigned int size = static_cast<unsigned int>(in.size() + in.size() / 100 + 600);
    std::string out(size, '\0');
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(in.data()),
                                 static_cast<unsigned int>(in.size()), 9, 0, 0) != BZ_OK) {
      throw std::runtime_error("bz2 compression failed");
    }
    out.resize(size);
    return out;
  }
  throw std::runtime_error("unknown compression " + how);
}

}  // namespace

Ros1Writer::Ros1Writer(std::string path, Options options)
    : path_(std::move(path)), options_(std::move(options)) {}

// An exception leaving a destructor would end the program, so a failed write goes unreported here.
// Callers that need to know call finish() themselves first.
Ros1Writer::~Ros1Writer() {
  try {
    finish();
  } catch (...) {
  }
}

// The id is the index into connections_, and in_chunk_ grows in step with it. Connections can be
// added between messages, because their records are written only when a message needs them or at
// the final index.
std::uint32_t Ros1Writer::add_connection(const std::string& topic, const std::string& type,
                                         const std::string& definition,
                                         const std::string& callerid) {
  connections_.push_back(Conn{topic, type, definition, callerid});
  in_chunk_.push_back(false);
  return static_cast<std::uint32_t>(connections_.size() - 1);
}

// Used both inside chunks and in the final index, so the two copies agree. The md5sum "*" is the
// ROS 1 wildcard that matches any definition, which avoids computing the real sum. An id that was
// never handed out throws std::out_of_range.
std::string Ros1Writer::connection_record(std::uint32_t id) const {
  const Conn& c = connections_.at(id);
  std::string out;
  record(out, {{"op", std::string(1, '\x07')}, {"conn", u32_text(id)}, {"topic", c.topic}},
         fields({{"topic", c.topic},
                 {"type", c.type},
                 {"md5sum", "*"},
                 {"message_definition", c.definition},
                 {"callerid", c.callerid},
                 {"latching", "0"}}));
  return out;
}

void Ros1Writer::add_message(std::uint32_t connection, std::int64_t time_ns,
                             std::string_view payload) {
  // The first message of a connection in each chunk is preceded by the connection's record, so a
  // chunk can be read without the others. An unknown id throws here, before anything has changed.
  if (!in_chunk_.at(connection)) {
    chunk_ += connection_record(connection);
    in_chunk_[connection] = true;
  }
  // An empty index means this is the chunk's first message, so both bounds restart from its time.
  // This has to come before the index entry is added below. Messages may arrive out of time order,
  // hence the min and max.
  if (chunk_index_.empty()) chunk_start_ = chunk_end_ = time_ns;
  chunk_start_ = std::min(chunk_start_, time_ns);
  chunk_end_ = std::max(chunk_end_, time_ns);
  // Taken before the record is appended, so the offset points at the start of the message record
  // within the uncompressed chunk.
  chunk_index_[connection].emplace_back(time_ns, static_cast<std::uint32_t>(chunk_.size()));
  record(chunk_,
         {{"op", std::string(1, '\x02')},
          {"conn", u32_text(connection)},
          {"time", time_text(time_ns)}},
         payload);
  // Checked after appending, so a message is never split and a chunk can exceed the limit by its
  // last record. A message larger than the limit simply closes the chunk it is in.
  if (chunk_.size() >= options_.chunk_bytes) flush_chunk();
}

void Ros1Writer::flush_chunk() {
  // Nothing pending means no chunk, which keeps finish() from writing an empty one after a flush
  // that has just happened.
  if (chunk_index_.empty()) return;
  // The magic line and header space must be in place before the position is taken, as chunk
  // positions count from the start of the file. The first chunk lands at 13 + 4096 = 4109.
  if (out_.empty()) start_file();
  const std::uint64_t pos = out_.size();
  chunk_positions_.push_back(pos);
  // The "size" field is the length before compression, while the record's own data length is the
  // compressed one. A reader needs both to unpack the chunk.
  record(out_,
         {{"op", std::string(1, '\x05')},
          {"compression", options_.compression},
          {"size", u32_text(static_cast<std::uint32_t>(chunk_.size()))}},
         compress(options_.compression, chunk_));
  std::string info_data;
  // One index record per connection, in order of id because the map is sorted. Each entry takes 12
  // bytes: eight of time and four of offset.
  for (const auto& [conn, entries] : chunk_index_) {
    std::string data;
    for (const auto& [t, offset] : entries) {
      data += time_text(t);
      put_u32(data, offset);
    }
    record(out_,
           {{"op", std::string(1, '\x04')},
            {"ver", u32_text(1)},
            {"conn", u32_text(conn)},
            {"count", u32_text(static_cast<std::uint32_t>(entries.size()))}},
           data);
    put_u32(info_data, conn);
    put_u32(info_data, static_cast<std::uint32_t>(entries.size()));
  }
  // "count" is the number of connections in the chunk, not of messages; the message counts are in
  // the data as pairs of connection and count. The record is held back because chunk infos belong
  // in the index at the end.
  record(chunk_infos_,
         {{"op", std::string(1, '\x06')},
          {"ver", u32_text(1)},
          {"chunk_pos", u64_text(pos)},
          {"start_time", time_text(chunk_start_)},
          {"end_time", time_text(chunk_end_)},
          {"count", u32_text(static_cast<std::uint32_t>(chunk_index_.size()))}},
         info_data);
  ++chunk_count_;
  chunk_.clear();
  chunk_index_.clear();
  // The next chunk has to repeat the connection records it uses.
  std::fill(in_chunk_.begin(), in_chunk_.end(), false);
}

void Ros1Writer::finish() {
  if (finished_) return;
  // Set before the work starts, so if writing throws, the destructor does not try again.
  finished_ = true;
  flush_chunk();
  // Without messages no chunk has started the file, yet the bag still needs its magic line and
  // header.
  if (out_.empty()) start_file();
  // Taken after the last flush and before the connection records, so it is where the index begins.
  const std::uint64_t index_pos = out_.size();
  if (options_.index) {
    // Lists every connection, including those that never got a message.
    for (std::uint32_t id = 0; id < connections_.size(); ++id) out_ += connection_record(id);
    out_ += chunk_infos_;
  }
  std::string header;
  record(header,
         {{"op", std::string(1, '\x03')},
          {"index_pos", u64_text(options_.index ? index_pos : 0)},
          {"conn_count",
           u32_text(static_cast<std::uint32_t>(options_.index ? connections_.size() : 0))},
          {"chunk_count", u32_text(options_.index ? chunk_count_ : 0)}},
         "");
  // The bag header record is padded to a fixed size so that a recorder can rewrite it in place.
  const std::size_t padding = k_header_record_bytes - header.size();
  // Replaces the zero data length at the end with the padding length, then adds the padding. The
  // header record takes 77 bytes unpadded, so the padding is 4019, and 77 - 4 + 4 + 4019 gives
  // exactly 4096.
  header.resize(header.size() - 4);
  put_u32(header, static_cast<std::uint32_t>(padding));
  header.append(padding, ' ');
  // Offset 13 is the length of the magic line. The replacement is as long as the space reserved by
  // start_file(), so the chunk positions already recorded stay valid.
  out_.replace(13, k_header_record_bytes, header);
  std::ofstream file(path_, std::ios::binary | std::ios::trunc);
  file.write(out_.data(), static_cast<std::streamsize>(out_.size()));
  if (!file) throw std::runtime_error("cannot write " + path_);
}

// The blanks hold the place of the bag header until finish() knows its values.
void Ros1Writer::start_file() {
  out_ = "#ROSBAG V2.0\n";
  out_.append(k_header_record_bytes, ' ');
}

namespace msgdef = bag::msg_definitions;
using bag::decode::Value;

struct Ros1Transcoder::Impl {
  std::shared_ptr<msgdef::DefinitionSet> set = std::make_shared<msgdef::DefinitionSet>();
  std::map<std::string, std::string> definitions;  // by ROS 2 type, made once

  // Time and duration are built into ROS 1 and so have no package. dependencies() recognises them
  // by the missing slash.
  static std::string ros1_name(const std::string& ros2_type) {
    const std::string short_name = msgdef::normalize_type_name(ros2_type);
    if (short_name == "builtin_interfaces/Time") return "time";
    if (short_name == "builtin_interfaces/Duration") return "duration";
    return short_name;
  }

  static std::string field_type(const msgdef::FieldType& t) {
    // Indexed by the numeric value of Primitive, so the order must follow that enum. Message is
    // handled before the lookup, as it has no entry.
    static const char* const k_names[] = {"bool",   "byte",    "char",    "int8",   "uint8",
                                          "int16",  "uint16",  "int32",   "uint32", "int64",
                                          "uint64", "float32", "float64", "string", "wstring"};
    std::string out = t.primitive == msgdef::Primitive::Message
                          ? ros1_name(t.message_type)
                          : k_names[static_cast<int>(t.primitive)];
    if (t.array == msgdef::ArrayKind::Fixed) out += "[" + std::to_string(t.array_size) + "]";
    // ROS 1 has no bounded arrays, so the bound is dropped and both kinds become "[]".
    if (t.array == msgdef::ArrayKind::Bounded || t.array == msgdef::ArrayKind::Unbounded) {
      out += "[]";
    }
    return out;
  }

  static std::string text_of(const msgdef::MessageSpec& spec) {
    std::string out;
    // The extra seq line must stay first, because write_message() puts the value ahead of the
    // other header fields.
    if (spec.name == "std_msgs/Header") out += "uint32 seq\n";
    for (const auto& f : spec.fields) out += field_type(f.type) + " " + f.name + "\n";
    return out;
  }

  // Walks the nested types depth first, adding each before its own dependencies and just once. For
  // geometry_msgs/PoseStamped that gives Header, Pose, Point, Quaternion. The pointers refer into
  // `set`, which has to stay unchanged while they are used.
  void dependencies(const msgdef::MessageSpec& spec, std::vector<const msgdef::MessageSpec*>& out,
                    std::set<std::string>& seen) {
    for (const auto& f : spec.fields) {
      if (f.type.primitive != msgdef::Primitive::Message) continue;
      const msgdef::MessageSpec* nested = f.type.message;
      if (ros1_name(nested->name).find('/') == std::string::npos) continue;  // time, duration
      if (!seen.insert(nested->name).second) continue;
      out.push_back(nested);
      dependencies(*nested, out, seen);
    }
  }

  const msgdef::MessageSpec& spec(const std::string& ros2_type) {
    const auto* found = set->find(msgdef::normalize_type_name(ros2_type));
    if (found == nullptr) throw std::runtime_error("no definition of " + ros2_type);
    return *found;
  }

  // Appends one field in ROS 1 layout, which unlike CDR has no alignment padding. Arrays call back
  // into this method for their elements, and nested messages go through write_message().
  void write(std::string& out, const msgdef::FieldType& type, const Value& v, std::uint32_t seq) {
    if (type.array != msgdef::ArrayKind::None) {
      std::size_t n = 0;
      if (const auto* b = std::get_if<bag::decode::Bytes>(&v.data)) n = b->size();
      if (const auto* d = std::get_if<std::vector<double>>(&v.data)) n = d->size();
      if (const auto* l = std::get_if<std::vector<Value>>(&v.data)) n = l->size();
      // A fixed array has no count on the wire, as the reader knows it from the definition.
      if (type.array != msgdef::ArrayKind::Fixed) put_u32(out, static_cast<std::uint32_t>(n));
      msgdef::FieldType element = type;
      // Clearing the array kind sends the elements to the scalar code below instead of back into
      // this branch.
      element.array = msgdef::ArrayKind::None;
      if (const auto* b = std::get_if<bag::decode::Bytes>(&v.data)) {
        out.append(reinterpret_cast<const char*>(b->data()), b->size());
      } else if (const auto* d = std::get_if<std::vector<double>>(&v.data)) {
        for (double x : *d) write(out, element, Value{x}, seq);
      } else if (const auto* l = std::get_if<std::vector<Value>>(&v.data)) {
        for (const Value& x : *l) write(out, element, x, seq);
      }
      return;
    }
    const auto raw = [&](auto x) { out.append(reinterpret_cast<const char*>(&x), sizeof x); };
    const double number = v.number().value_or(0.0);
    // Integers are taken from the variant directly, since a double cannot hold every value above
    // 2^53. Negative ones wrap and are then cut to width: -1 as an int8 ends up as 0xff, its two's
    // complement form.
    const auto as_u64 = [&]() -> std::uint64_t {
      if (const auto* u = std::get_if<std::uint64_t>(&v.data)) return *u;
      if (const auto* i = std::get_if<std::int64_t>(&v.data)) return static_cast<std::uint64_t>(*i);
      return static_cast<std::uint64_t>(number);
    };
    switch (type.primitive) {
      case msgdef::Primitive::Bool:
      case msgdef::Primitive::Byte:
      case msgdef::Primitive::Char:
      case msgdef::Primitive::Int8:
      case msgdef::Primitive::UInt8:
        raw(static_cast<std::uint8_t>(as_u64()));
        break;
      case msgdef::Primitive::Int16:
      case msgdef::Primitive::UInt16:
        raw(static_cast<std::uint16_t>(as_u64()));
        break;
      case msgdef::Primitive::Int32:
      case msgdef::Primitive::UInt32:
        raw(static_cast<std::uint32_t>(as_u64()));
        break;
      case msgdef::Primitive::Int64:
      case msgdef::Primitive::UInt64:
        raw(as_u64());
        break;
      case msgdef::Primitive::Float32:
        raw(static_cast<float>(number));
        break;
      case msgdef::Primitive::Float64:
        raw(number);
        break;
      case msgdef::Primitive::String:
      case msgdef::Primitive::WString: {
        const std::string* t = v.text();
        // The length counts the characters alone, without the terminating zero that CDR includes.
        // A value without text is written as an empty string.
        put_u32(out, static_cast<std::uint32_t>(t ? t->size() : 0));
        if (t) out += *t;
        break;
      }
      case msgdef::Primitive::Message:
        write_message(out, std::get<bag::decode::MessageValue>(v.data), seq);
        break;
    }
  }

  // Values and schema fields are matched by index. The same seq is passed down, so headers inside
  // nested messages get it as well.
  void write_message(std::string& out, const bag::decode::MessageValue& m, std::uint32_t seq) {
    if (m.schema->name == "std_msgs/Header") put_u32(out, seq);
    for (std::size_t i = 0; i < m.fields.size(); ++i) {
      write(out, m.schema->fields[i].type, m.fields[i], seq);
    }
  }
};

Ros1Transcoder::Ros1Transcoder(std::map<std::string, std::string> extra_definitions)
    : impl_(std::make_unique<Impl>()) {
  const auto add = [&](const std::string& name, std::string_view text) {
    auto spec = msgdef::parse_message(name, text);
    if (!spec) throw std::runtime_error("bad definition of " + name + ": " + spec.error().text);
    impl_->set->add(std::move(spec.value()));
  };
  for (const char* name : {"builtin_interfaces/Time",
                           "builtin_interfaces/Duration",
                           "std_msgs/Header",
                           "std_msgs/MultiArrayDimension",
                           "std_msgs/MultiArrayLayout",
                           "std_msgs/Float64MultiArray",
                           "geometry_msgs/Point",
                           "geometry_msgs/Quaternion",
                           "geometry_msgs/Vector3",
                           "geometry_msgs/Pose2D",
                           "geometry_msgs/Pose",
                           "geometry_msgs/PoseStamped",
                           "geometry_msgs/PoseWithCovariance",
                           "geometry_msgs/PoseWithCovarianceStamped",
                           "geometry_msgs/Twist",
                           "geometry_msgs/TwistStamped",
                           "geometry_msgs/TwistWithCovariance",
                           "geometry_msgs/TwistWithCovarianceStamped",
                           "sensor_msgs/LaserScan",
                           "sensor_msgs/Image",
                           "sensor_msgs/CompressedImage",
                           "sensor_msgs/Imu",
                           "sensor_msgs/JointState",
                           "sensor_msgs/Temperature",
                           "sensor_msgs/RegionOfInterest",
                           "sensor_msgs/CameraInfo",
                           "nav_msgs/Odometry",
                           "vision_msgs/Point2D",
                           "vision_msgs/Pose2D",
                           "vision_msgs/BoundingBox2D",
                           "vision_msgs/ObjectHypothesis",
                           "vision_msgs/ObjectHypothesisWithPose",
                           "vision_msgs/Detection2D",
                           "vision_msgs/Detection2DArray",
                           "trajectory_msgs/JointTrajectoryPoint",
                           "trajectory_msgs/JointTrajectory",
                           "geometry_msgs/Accel"}) {
    if (auto text = msgdef::builtin_definition_text(name)) add(name, *text);
  }
  for (const auto& [name, text] : extra_definitions) add(msgdef::normalize_type_name(name), text);
  // Linking waits until the built-in and extra definitions are all in, because they can refer to
  // one another.
  if (auto s = impl_->set->link(); !s) throw std::runtime_error(s.error().text);
}

// Defined here because the unique_ptr needs the complete Impl to delete it.
Ros1Transcoder::~Ros1Transcoder() = default;

std::string Ros1Transcoder::ros1_type(const std::string& ros2_type) const {
  return Impl::ros1_name(ros2_type);
}

std::string Ros1Transcoder::ros1_definition(const std::string& ros2_type) {
  // An empty string marks a definition not made yet. If the lookup below throws, the entry stays
  // empty and the next call tries again.
  auto& cached = impl_->definitions[ros2_type];
  if (!cached.empty()) return cached;
  const msgdef::MessageSpec& main = impl_->spec(ros2_type);
  std::vector<const msgdef::MessageSpec*> deps;
  std::set<std::string> seen;
  impl_->dependencies(main, deps, seen);
  cached = Impl::text_of(main);
  for (const auto* d : deps) {
    // The line of 80 '=' and the MSG: line are how ROS 1 separates the types in a full definition.
    cached +=
        std::string(80, '=') + "\nMSG: " + Impl::ros1_name(d->name) + "\n" + Impl::text_of(*d);
  }
  return cached;
}

// Decodes the CDR bytes into a tree of values by the ROS 2 definition, then writes that tree out
// again in ROS 1 layout. An unknown type or undecodable bytes throw std::runtime_error.
std::string Ros1Transcoder::payload(const std::string& ros2_type,
                                    const std::vector<std::uint8_t>& cdr, std::uint32_t seq) {
  auto msg = bag::decode::decode_message(impl_->spec(ros2_type), cdr);
  if (!msg) throw std::runtime_error("cannot transcode " + ros2_type + ": " + msg.error().text);
  std::string out;
  impl_->write_message(out, msg.value(), seq);
  return out;
}

}  // namespace vantrel::tools
