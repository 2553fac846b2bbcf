/*
 * Turns the serialized payloads of a bag's topics into trees of values that follow the message
 * definition, and those trees into event payloads. Two parallel walks go over the wire through one
 * cdr::Reader: the reading one fills a MessageValue, the skimming one only moves the reader
 * forward, and they share the length and bound checks so that they agree on what is malformed. A
 * failed step returns false or nothing, the walk stops there, and the public functions take the
 * reason from the reader. The event builders then look fields up by name path through an Extract,
 * which remembers the first misfit until finish. TopicDecoder ties this together for one topic,
 * choosing the definition once and then counting messages and failures payload by payload.
 */
#include "bag/decode.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <unordered_set>

#include "bag/cdr.hpp"
#include "bag/topic_kind.hpp"
#include "core/text.hpp"

namespace vantrel::bag::decode {
namespace {

using core::Error;
using core::EventKind;
using core::Result;
using msg_definitions::ArrayKind;
using msg_definitions::Field;
using msg_definitions::FieldType;
using msg_definitions::MessageSpec;
using msg_definitions::Primitive;

// The fewest bytes one element can take on the wire, to refuse sequence lengths that cannot fit.
std::size_t min_element_bytes(Primitive primitive) {
  // A string counts as 4 bytes because its length prefix is there even when the text is empty.
  // Nested messages fall to the default of 1, a low estimate: their real size depends on their
  // fields and shows only as they are read.
  switch (primitive) {
    case Primitive::Int16:
    case Primitive::UInt16:
      return 2;
    case Primitive::Int32:
    case Primitive::UInt32:
    case Primitive::Float32:
    case Primitive::String:
    case Primitive::WString:
      return 4;
    case Primitive::Int64:
    case Primitive::UInt64:
    case Primitive::Float64:
      return 8;
    default:
      return 1;
  }
}

// Arrays of these types are kept as a view of the payload and not as a list of values. Bool is
// left out, so a bool array becomes a list.
bool is_byte_like(Primitive p) {
  return p == Primitive::UInt8 || p == Primitive::Int8 || p == Primitive::Byte ||
         p == Primitive::Char;
}

// The size is in bytes and the bound is inclusive: with a bound of 10, a string of 10 bytes passes
// and one of 11 fails the reader. Reading and skimming both call this, which keeps their verdicts
// the same.
bool string_within_bound(cdr::Reader& r, const FieldType& type, std::size_t size) {
  if (!type.string_bound || size <= *type.string_bound) return true;
  r.fail(fmt::format("string of {} bytes exceeds its bound {}", size, *type.string_bound));
  return false;
}

// The reading functions below fill a value in place: one decoded before from the same type keeps
// its strings, arrays and nested fields, so decoding message after message of one topic into it
// allocates next to nothing. A value whose reading failed holds partial contents.

bool read_message_into(cdr::Reader& r, const MessageSpec& schema, MessageValue& out);

// An absent value means the read failed; `out` then keeps what it held before.
template <typename T>
bool put(Value& out, const std::optional<T>& v) {
  if (!v) return false;
  out.data = *v;
  return true;
}

// The caller names the wide type because the variant cannot always choose by itself: a uint8 fits
// both int64 and uint64, so assigning it directly would be ambiguous.
template <typename Wide, typename T>
bool put_as(Value& out, const std::optional<T>& v) {
  if (!v) return false;
  out.data = static_cast<Wide>(*v);
  return true;
}

// The alternative `T` of `out`, made (empty) when it holds another.
template <typename T>
T& hold(Value& out) {
  // Returning the held object as it is keeps its capacity for the next message. The caller has to
  // overwrite or clear the old contents itself.
  if (auto* held = std::get_if<T>(&out.data)) return *held;
  return out.data.emplace<T>();
}

bool read_scalar_into(cdr::Reader& r, const FieldType& type, Value& out) {
  switch (type.primitive) {
    case Primitive::Bool:
      return put(out, r.read_bool());
    case Primitive::Byte:
      // ROS 1's byte is signed (its char is the unsigned one).
      if (r.ros1()) return put_as<std::int64_t>(out, r.read_i8());
      return put_as<std::uint64_t>(out, r.read_u8());
    case Primitive::Char:
    case Primitive::UInt8:
      return put_as<std::uint64_t>(out, r.read_u8());
    case Primitive::Int8:
      return put_as<std::int64_t>(out, r.read_i8());
    case Primitive::Int16:
      return put_as<std::int64_t>(out, r.read_i16());
    case Primitive::UInt16:
      return put_as<std::uint64_t>(out, r.read_u16());
    case Primitive::Int32:
      return put_as<std::int64_t>(out, r.read_i32());
    case Primitive::UInt32:
      return put_as<std::uint64_t>(out, r.read_u32());
    case Primitive::Int64:
      return put_as<std::int64_t>(out, r.read_i64());
    case Primitive::UInt64:
      return put_as<std::uint64_t>(out, r.read_u64());
    case Primitive::Float32:
      return put_as<double>(out, r.read_f32());
    case Primitive::Float64:
      return put_as<double>(out, r.read_f64());
    case Primitive::String: {
      auto s = r.read_string_view();
      if (!s || !string_within_bound(r, type, s->size())) return false;
      // Copies the text out of the payload into the string already held. Texts therefore outlive
      // the payload, unlike byte arrays.
      hold<std::string>(out).assign(*s);
      return true;
    }
    case Primitive::WString:
      r.fail("wstring fields are not decoded");
      return false;
    case Primitive::Message:
      return read_message_into(r, *type.message, hold<MessageValue>(out));
  }
  // Reached only by a primitive value that none of the cases name.
  return false;
}

// The number of elements of an array field: its fixed size, or the sequence length read before
// the elements, checked against its bound and against the bytes left.
std::optional<std::size_t> element_count(cdr::Reader& r, const FieldType& type) {
  // array_size has two meanings: the exact count of a fixed array and the upper limit of a bounded
  // sequence. Callers deal with ArrayKind::None before coming here, since anything that is not
  // Fixed has a length read from the wire.
  std::size_t count = type.array_size;
  if (type.array != ArrayKind::Fixed) {
    auto n = r.read_sequence_length(min_element_bytes(type.primitive));
    if (!n) return std::nullopt;
    // The bound itself is allowed: with a bound of 5, five elements pass and six fail.
    if (type.array == ArrayKind::Bounded && *n > type.array_size) {
      r.fail(fmt::format("sequence of {} elements exceeds its bound {}", *n, type.array_size));
      return std::nullopt;
    }
    // Dividing the bytes left, and not multiplying the count, cannot overflow. A fixed array of 36
    // float64 needs 288 bytes: with 287 left, 287 / 8 gives 35 and the array is refused before
    // anything is allocated for it.
    count = *n;
  } else if (count > r.remaining() / min_element_bytes(type.primitive)) {
    r.fail(fmt::format("array of {} elements runs past the end of the payload", count));
    return std::nullopt;
  }
  return count;
}

// ---- Skimming: the same walk over the wire as reading, failing where reading fails, but
// building nothing ----

bool skip_message(cdr::Reader& r, const MessageSpec& schema);

// The wire size of a fixed-size primitive; 0 for strings and messages.
std::size_t primitive_bytes(Primitive p) {
  // Zero tells skip_field that the elements have to be walked one by one. For the other types the
  // minimum size is also the exact size.
  switch (p) {
    case Primitive::String:
    case Primitive::WString:
    case Primitive::Message:
      return 0;
    default:
      return min_element_bytes(p);
  }
}

// Must consume the same bytes as read_scalar_into for the same type; a new primitive or a changed
// rule has to go into both.
bool skip_scalar(cdr::Reader& r, const FieldType& type) {
  switch (type.primitive) {
    case Primitive::String: {
      auto s = r.read_string_view();
      return s && string_within_bound(r, type, s->size());
    }
    case Primitive::WString:
      r.fail("wstring fields are not decoded");
      return false;
    case Primitive::Message:
      return skip_message(r, *type.message);
    default:
      return r.skip_primitives(1, primitive_bytes(type.primitive));
  }
}

bool skip_field(cdr::Reader& r, const FieldType& type) {
  if (type.array == ArrayKind::None) return skip_scalar(r, type);
  const auto count = element_count(r, type);
  if (!count) return false;
  // Fixed-size elements are passed over in one step: 1000 float32 values take a single call with
  // count 1000 and size 4. Strings and messages need the loop below, as where one ends is known
  // only after reading it.
  if (const std::size_t size = primitive_bytes(type.primitive); size > 0) {
    return r.skip_primitives(*count, size);
  }
  for (std::size_t i = 0; i < *count; ++i) {
    if (!skip_scalar(r, type)) return false;
  }
  return true;
}

bool skip_message(cdr::Reader& r, const MessageSpec& schema) {
  // An empty type still takes one byte on the wire (in CDR).
  if (schema.fields.empty()) return r.ros1() || r.read_u8().has_value();
  // Fields lie on the wire in definition order without any tags, so no field can be left out: the
  // place of each depends on those before it.
  for (const Field& field : schema.fields) {
    if (!skip_field(r, field.type)) return false;
  }
  return true;
}

// ---- Reading ----

bool read_field_into(cdr::Reader& r, const FieldType& type, Value& out) {
  // Arrays take one of three forms: a view for byte-like types, a vector of doubles for both float
  // types, and a list of values for the rest. The lookups further down test for exactly these
  // forms, so a change here changes which fields they find.
  if (type.array == ArrayKind::None) return read_scalar_into(r, type, out);
  const auto counted = element_count(r, type);
  if (!counted) return false;
  const std::size_t count = *counted;
  if (is_byte_like(type.primitive)) {
    auto bytes = r.read_bytes(count);
    if (!bytes) return false;
    // This stores a view and copies nothing, which keeps large images and point clouds cheap. The
    // payload must stay alive as long as the value is used.
    out.data = *bytes;
    return true;
  }
  if (type.primitive == Primitive::Float32 || type.primitive == Primitive::Float64) {
    auto& numbers = hold<std::vector<double>>(out);
    // Clearing keeps the capacity from the previous message. The count has been checked against
    // the bytes left, so even float32 elements, 4 bytes on the wire and 8 in memory, reserve only
    // about twice the size of the payload.
    numbers.clear();
    numbers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      std::optional<double> v;
      if (type.primitive == Primitive::Float32) {
        if (auto f = r.read_f32()) v = *f;
      } else {
        v = r.read_f64();
      }
      if (!v) return false;
      numbers.push_back(*v);
    }
    return true;
  }
  auto& items = hold<std::vector<Value>>(out);
  // Resizing without clearing keeps the existing items, so their strings and nested fields are
  // reused. One wire byte, such as a bool, can become a whole Value here, which is how a payload
  // with valid lengths may still exhaust memory.
  items.resize(count);
  for (Value& item : items) {
    if (!read_scalar_into(r, type, item)) return false;
  }
  return true;
}

bool read_message_into(cdr::Reader& r, const MessageSpec& schema, MessageValue& out) {
  // Only the pointer is kept, so the schema must outlive the decoded message.
  out.schema = &schema;
  if (schema.fields.empty()) {
    out.fields.clear();
    // An empty type still takes one byte on the wire (in CDR).
    return r.ros1() || r.read_u8().has_value();
  }
  // Sized before the loop, so that fields[i] always pairs with schema.fields[i], also when reading
  // stops early. Fields after the failing one then hold empty values or those of the previous
  // message.
  out.fields.resize(schema.fields.size());
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    if (!read_field_into(r, schema.fields[i].type, out.fields[i])) return false;
  }
  return true;
}

// Starts from a new value, for a single field that has nothing to reuse.
std::optional<Value> read_field(cdr::Reader& r, const FieldType& type) {
  Value v;
  if (!read_field_into(r, type, v)) return std::nullopt;
  return v;
}

// A short path of field names, such as header.stamp.sec.
struct Path {
  // Holds views, so the strings behind the names must live as long as the path. Neither the
  // constructor nor plus checks the capacity of six; the longest paths built here, such as
  // pose.pose.position.x, have four names.
  std::array<std::string_view, 6> names{};
  std::size_t size = 0;
  Path() = default;
  Path(std::initializer_list<std::string_view> list) {
    for (std::string_view n : list) names[size++] = n;
  }
  Path plus(std::string_view name) const {
    Path p = *this;
    p.names[p.size++] = name;
    return p;
  }
  std::string text() const {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) out += (i == 0 ? "" : ".") + std::string(names[i]);
    return out;
  }
};

// The value at the `count` field names from `names`; nothing when any step is missing or not a
// message.
const Value* walk(const MessageValue& msg, const std::string_view* names, std::size_t count) {
  // The last value need not be a message: for header.stamp.sec, message() gives nullptr on sec,
  // but the loop has ended by then. One more name after sec would give nullptr. With a count of
  // zero no value is found either.
  const MessageValue* current = &msg;
  const Value* v = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    if (current == nullptr) return nullptr;
    v = current->field(names[i]);
    if (v == nullptr) return nullptr;
    current = v->message();
  }
  return v;
}

const Value* at(const MessageValue& msg, const Path& path) {
  return walk(msg, path.names.data(), path.size);
}

// Reads the fields an event kind needs, remembering the first one that is missing or of the
// wrong shape so that a misfit names it.
struct Extract {
  const MessageValue& msg;
  std::string missing;

  double number(const Path& path) {
    const Value* v = at(msg, path);
    auto n = v != nullptr ? v->number() : std::nullopt;
    if (!n) note(path);
    return n.value_or(0.0);
  }
  std::string text(const Path& path) {
    const Value* v = at(msg, path);
    if (v != nullptr && v->text() != nullptr) return *v->text();
    note(path);
    return {};
  }
  // Only float32 and float64 arrays match; an integer array is held as a list and is noted as
  // missing. The doubles are narrowed back to float.
  std::vector<float> floats(const Path& path) {
    const Value* v = at(msg, path);
    const auto* numbers = v != nullptr ? std::get_if<std::vector<double>>(&v->data) : nullptr;
    if (numbers == nullptr) {
      note(path);
      return {};
    }
    return std::vector<float>(numbers->begin(), numbers->end());
  }
  // For optional fields: it leaves no note, so an absent array does not make the message a misfit.
  const std::vector<double>* numbers_if_present(const Path& path) const {
    const Value* v = at(msg, path);
    return v != nullptr ? std::get_if<std::vector<double>>(&v->data) : nullptr;
  }
  // Braces evaluate left to right, so when the whole vector is absent the path noted ends in x.
  core::Vec3 vec3(const Path& path) {
    return core::Vec3{number(path.plus("x")), number(path.plus("y")), number(path.plus("z"))};
  }
  core::Quaternion quaternion(const Path& path) {
    return core::Quaternion{number(path.plus("x")), number(path.plus("y")), number(path.plus("z")),
                            number(path.plus("w"))};
  }
  bool has(const Path& path) const { return at(msg, path) != nullptr; }
  // The header stamp, when the message has a header with a stamp.
  std::optional<core::UtcTime> stamp() const {
    const auto ns = header_stamp_ns(msg);
    if (!ns) return std::nullopt;
    return core::UtcTime::from_unix_nanos(*ns);
  }
  // Must be the last step of a builder, after all its reads; a field read later could not turn the
  // result into an error.
  Result<core::EventPayload> finish(core::EventPayload payload) const {
    if (!missing.empty())
      return Error{fmt::format("{} has no field {}", msg.schema->name, missing)};
    return payload;
  }

 private:
  // Later misses are dropped, so the order of reads in a builder decides which field the error
  // names.
  void note(const Path& path) {
    if (missing.empty()) missing = path.text();
  }
};

Result<core::EventPayload> lidar_from(Extract& e, std::string robot_id) {
  core::LidarScan scan;
  scan.robot_id = std::move(robot_id);
  scan.frame_id = e.text({"header", "frame_id"});
  if (e.has({"point_step"}) && e.has({"row_step"})) {
    // A point cloud (PointCloud2) is a lidar frame without a scan line: its frame and stamp.
    scan.header_stamp = e.stamp();
    return e.finish(std::move(scan));
  }
  // From here on the fields are required, and a message without one of them is a misfit.
  scan.angle_min = static_cast<float>(e.number({"angle_min"}));
  scan.angle_max = static_cast<float>(e.number({"angle_max"}));
  scan.angle_increment = static_cast<float>(e.number({"angle_increment"}));
  scan.range_min = static_cast<float>(e.number({"range_min"}));
  scan.range_max = static_cast<float>(e.number({"range_max"}));
  scan.ranges = e.floats({"ranges"});
  // A scanner without intensities sends an empty list.
  if (const auto* intensities = e.numbers_if_present({"intensities"});
      intensities != nullptr && !intensities->empty()) {
    scan.intensities = std::vector<float>(intensities->begin(), intensities->end());
  }
  scan.header_stamp = e.stamp();
  return e.finish(std::move(scan));
}

Result<core::EventPayload> camera_from(Extract& e, std::string robot_id) {
  // Starts from the kind's default contents, so whatever is not set below keeps its default.
  core::CameraFrame frame =
      std::get<core::CameraFrame>(*core::default_payload(EventKind::CameraFrame));
  frame.robot_id = std::move(robot_id);
  frame.frame_id = e.text({"header", "frame_id"});
  // Both tests count: a message with a width is read as a raw image even when it also has a
  // format.
  if (e.has({"format"}) && !e.has({"width"})) {
    // A compressed image names its format; its size is inside the compressed bytes.
    frame.encoding = e.text({"format"});
    frame.width = 0;
    frame.height = 0;
  } else {
    frame.encoding = e.text({"encoding"});
    frame.width = static_cast<std::uint32_t>(e.number({"width"}));
    frame.height = static_cast<std::uint32_t>(e.number({"height"}));
  }
  frame.header_stamp = e.stamp();
  return e.finish(std::move(frame));
}

Result<core::EventPayload> imu_from(Extract& e, std::string robot_id) {
  core::ImuData imu;
  imu.robot_id = std::move(robot_id);
  imu.frame_id = e.text({"header", "frame_id"});
  // Read before the covariance is looked at, so a message type without an orientation is a misfit
  // whatever its covariance says.
  const core::Quaternion orientation = e.quaternion({"orientation"});
  // By convention a first covariance element of -1 says the sensor gives no orientation.
  const auto* covariance = e.numbers_if_present({"orientation_covariance"});
  // A missing or empty covariance counts as a known orientation; only a first element of exactly
  // -1 leaves imu.orientation as it was constructed.
  if (covariance == nullptr || covariance->empty() || (*covariance)[0] != -1.0) {
    imu.orientation = orientation;
  }
  imu.angular_velocity = e.vec3({"angular_velocity"});
  imu.linear_acceleration = e.vec3({"linear_acceleration"});
  imu.header_stamp = e.stamp();
  return e.finish(std::move(imu));
}

Result<core::EventPayload> odometry_from(Extract& e, std::string robot_id) {
  core::OdometryUpdate odom;
  odom.robot_id = std::move(robot_id);
  odom.frame_id = e.text({"header", "frame_id"});
  odom.child_frame_id = e.text({"child_frame_id"});
  // The name occurs twice because the outer pose pairs the actual pose with its covariance; the
  // twist is nested the same way.
  odom.position = e.vec3({"pose", "pose", "position"});
  odom.orientation = e.quaternion({"pose", "pose", "orientation"});
  odom.linear_velocity = e.vec3({"twist", "twist", "linear"});
  odom.angular_velocity = e.vec3({"twist", "twist", "angular"});
  odom.header_stamp = e.stamp();
  return e.finish(std::move(odom));
}

// OccupancyGrid, OccupancyGridUpdate and nav2 Costmap: the grid's size and, where the message
// has them, its frame and resolution.
Result<core::EventPayload> costmap_from(Extract& e, std::string robot_id) {
  core::CostmapUpdate costmap;
  costmap.robot_id = std::move(robot_id);
  costmap.frame_id = e.text({"header", "frame_id"});
  // The type name decides where the size is found, not a probe of the fields. An update carries
  // width and height at its top level and no resolution, so costmap.resolution keeps its initial
  // value.
  const bool grid = e.msg.schema->name != "map_msgs/OccupancyGridUpdate";
  // Kept in a local variable because the paths below hold views of it.
  const std::string info = e.msg.schema->name == "nav2_msgs/Costmap" ? "metadata" : "info";
  if (grid) {
    costmap.width = static_cast<std::uint32_t>(e.number({info, "width"}));
    costmap.height = static_cast<std::uint32_t>(e.number({info, "height"}));
    costmap.resolution = static_cast<float>(e.number({info, "resolution"}));
  } else {
    costmap.width = static_cast<std::uint32_t>(e.number({"width"}));
    costmap.height = static_cast<std::uint32_t>(e.number({"height"}));
  }
  return e.finish(std::move(costmap));
}

Result<core::EventPayload> pose_from(Extract& e, std::string robot_id) {
  // Pose, PoseStamped and PoseWithCovariance(Stamped) nest the same two fields at different
  // depths.
  Path base{};
  // PoseWithCovarianceStamped has pose.pose.position and gets the base pose.pose; PoseStamped and
  // PoseWithCovariance have pose.position and get pose; a plain Pose keeps the empty base.
  if (e.has({"pose", "pose", "position"})) {
    base = Path{"pose", "pose"};
  } else if (e.has({"pose", "position"})) {
    base = Path{"pose"};
  }
  core::RobotPose pose;
  pose.robot_id = std::move(robot_id);
  // The position is tested first, so theta counts only when there is none. A message with neither
  // goes on to the reads below and fails with position.x as the missing field.
  if (!e.has(base.plus("position")) && e.has({"theta"})) {
    // A planar pose (turtlesim/Pose, Pose2D): x, y and a heading.
    const double x = e.number({"x"}), y = e.number({"y"}), theta = e.number({"theta"});
    pose.position = core::Vec3{x, y, 0.0};
    // A rotation about z alone, as a quaternion built from half the angle: theta 0 gives (0, 0, 0,
    // 1), no rotation, and theta pi gives z = 1 with w close to 0, half a turn.
    pose.orientation = core::Quaternion{0.0, 0.0, std::sin(theta / 2), std::cos(theta / 2)};
    pose.header_stamp = e.stamp();
    return e.finish(std::move(pose));
  }
  pose.position = e.vec3(base.plus("position"));
  pose.orientation = e.quaternion(base.plus("orientation"));
  pose.header_stamp = e.stamp();
  return e.finish(std::move(pose));
}

}  // namespace

const Value* MessageValue::field(std::string_view name) const {
  if (schema == nullptr) return nullptr;
  // Names come from the schema and values from fields, paired by index. The second limit matters
  // for results of decode_message_header, which hold at most the first field: a later name is in
  // the schema but has no value, and nullptr is returned. The pointer is good only until the
  // message is changed or decoded into again.
  for (std::size_t i = 0; i < schema->fields.size() && i < fields.size(); ++i) {
    if (schema->fields[i].name == name) return &fields[i];
  }
  return nullptr;
}

const Value* value_at(const MessageValue& msg, std::initializer_list<std::string_view> path) {
  return walk(msg, path.begin(), path.size());
}

std::optional<double> field_number(const MessageValue& msg,
                                   std::initializer_list<std::string_view> path) {
  const Value* v = value_at(msg, path);
  return v != nullptr ? v->number() : std::nullopt;
}

const std::string* field_text(const MessageValue& msg,
                              std::initializer_list<std::string_view> path) {
  const Value* v = value_at(msg, path);
  return v != nullptr ? v->text() : nullptr;
}

// Finds float arrays only. An int32 array is reached through field_list, and a byte array through
// neither.
const std::vector<double>* field_numbers(const MessageValue& msg,
                                         std::initializer_list<std::string_view> path) {
  const Value* v = value_at(msg, path);
  return v != nullptr ? std::get_if<std::vector<double>>(&v->data) : nullptr;
}

const std::vector<Value>* field_list(const MessageValue& msg,
                                     std::initializer_list<std::string_view> path) {
  const Value* v = value_at(msg, path);
  return v != nullptr ? std::get_if<std::vector<Value>>(&v->data) : nullptr;
}

std::optional<std::int64_t> header_stamp_ns(const MessageValue& msg) {
  const auto sec = field_number(msg, {"header", "stamp", "sec"});
  const auto nanosec = field_number(msg, {"header", "stamp", "nanosec"});
  if (!sec || !nanosec) return std::nullopt;
  // Both parts are turned into int64 before the sum, as nanoseconds since 1970 no longer fit the
  // 53 bits a double holds exactly. For example, sec 12 and nanosec 500 give 12000000500.
  return static_cast<std::int64_t>(*sec) * 1'000'000'000LL + static_cast<std::int64_t>(*nanosec);
}

std::string header_frame_id(const MessageValue& msg) {
  const std::string* id = field_text(msg, {"header", "frame_id"});
  return id != nullptr ? *id : std::string();
}

std::optional<double> Value::number() const {
  // The alternatives are tried one at a time, and text, arrays and messages fall through to
  // nothing. Integers beyond 2^53 may be rounded by the conversion to double.
  if (const auto* b = std::get_if<bool>(&data)) return *b ? 1.0 : 0.0;
  if (const auto* i = std::get_if<std::int64_t>(&data)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&data)) return static_cast<double>(*u);
  if (const auto* d = std::get_if<double>(&data)) return *d;
  return std::nullopt;
}

namespace {

// The reader of the serialization the type's definition came with.
Result<cdr::Reader> reader_for(const MessageSpec& schema, std::span<const std::uint8_t> blob) {
  // The definition decides, not the bytes of the payload, so a schema marked with the wrong wire
  // format would have its payloads misread.
  if (schema.wire == msg_definitions::Wire::Ros1) return cdr::Reader::open_ros1(blob);
  return cdr::Reader::open(blob);
}

}  // namespace

Result<MessageValue> decode_message_header(const MessageSpec& schema,
                                           std::span<const std::uint8_t> blob) {
  auto reader = reader_for(schema, blob);
  if (!reader) return reader.error();
  cdr::Reader& r = reader.value();
  MessageValue msg{&schema, {}};
  if (schema.fields.empty()) {
    if (!r.ros1() && !r.read_u8()) return Error{r.failure()};
    return msg;
  }
  std::size_t first = 0;
  // The header is kept only when it is the first field, since values are matched to the schema by
  // index: stored from any other position it would be found under the first field's name.
  if (schema.fields.front().name == "header") {
    auto header = read_field(r, schema.fields.front().type);
    if (!header) return Error{r.failure()};
    msg.fields.push_back(std::move(*header));
    first = 1;
  }
  for (std::size_t i = first; i < schema.fields.size(); ++i) {
    // The rest is still walked, so damage after the header is reported although none of those
    // fields is kept.
    if (!skip_field(r, schema.fields[i].type)) return Error{r.failure()};
  }
  return msg;
}

// The reason for a failure stays in the reader and is dropped; decode_message gives it.
bool payload_decodes(const MessageSpec& schema, std::span<const std::uint8_t> blob) {
  auto reader = reader_for(schema, blob);
  return reader && skip_message(reader.value(), schema);
}

core::Status decode_message_into(const MessageSpec& schema, std::span<const std::uint8_t> blob,
                                 MessageValue& out) {
  auto reader = reader_for(schema, blob);
  if (!reader) return reader.error();
  // Only running out of memory is caught here; malformed input comes back as false from the
  // reading functions. In the catch branch `out` is emptied before the error text is built, which
  // frees the partial tree.
  try {
    if (!read_message_into(reader.value(), schema, out)) return Error{reader.value().failure()};
    return core::ok();
  } catch (const std::bad_alloc&) {
    // Lengths are checked against the payload, but a huge payload of tiny elements can still
    // need more memory than there is.
    out = MessageValue{};
    return Error{fmt::format("not enough memory to decode a {}-byte payload", blob.size())};
  }
}

Result<MessageValue> decode_message(const MessageSpec& schema, std::span<const std::uint8_t> blob) {
  MessageValue msg;
  if (auto s = decode_message_into(schema, blob, msg); !s) return s.error();
  return msg;
}

namespace {

// The namespace segments of a topic name: "/robot2/scan" gives robot2 and scan.
std::vector<std::string_view> segments_of(std::string_view name) {
  // Empty segments are dropped, so "//robot2/scan/" also gives robot2 and scan. The results are
  // views into `name`.
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const auto slash = name.find('/', pos);
    const auto end = slash == std::string_view::npos ? name.size() : slash;
    if (end > pos) out.push_back(name.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> robot_ids_for(std::span<const TopicInfo> topics) {
  // Two passes are needed because a topic may come before the one that proves its namespace: with
  // "/robot2/notes" listed ahead of a recognised "/robot2/scan", both must get robot2. The set
  // holds views into the topic names, which the caller keeps alive during the call.
  std::unordered_set<std::string_view> robots;
  for (const TopicInfo& topic : topics) {
    const auto segments = segments_of(topic.name);
    if (segments.size() < 2) continue;
    const bool sensor =
        classify_topic(topic.name, topic.type).has_value() ||
        msg_definitions::normalize_type_name(topic.type) == "sensor_msgs/JointState";
    // Without the second test, a segment that is itself named like a kind would be taken for a
    // robot.
    if (sensor && !classify_topic(segments[0])) robots.insert(segments[0]);
  }
  std::vector<std::string> ids;
  ids.reserve(topics.size());
  // Adds exactly one id per topic, so callers can match ids to topics by index.
  for (const TopicInfo& topic : topics) {
    const auto segments = segments_of(topic.name);
    if (segments.size() >= 2 && robots.contains(segments[0])) {
      ids.emplace_back(segments[0]);
    } else {
      ids.emplace_back(k_default_robot_id);
    }
  }
  return ids;
}

Result<core::EventPayload> event_payload_from(EventKind kind, const MessageValue& msg,
                                              std::string robot_id) {
  // A new Extract for each message, since the noted miss must not carry over. The message needs
  // its schema set, because the error texts and costmap_from read the type name from it.
  Extract e{msg, {}};
  switch (kind) {
    case EventKind::LidarScan:
      return lidar_from(e, std::move(robot_id));
    case EventKind::CameraFrame:
      return camera_from(e, std::move(robot_id));
    case EventKind::ImuData:
      return imu_from(e, std::move(robot_id));
    case EventKind::OdometryUpdate:
      return odometry_from(e, std::move(robot_id));
    case EventKind::RobotPose:
      return pose_from(e, std::move(robot_id));
    case EventKind::CostmapUpdate:
      return costmap_from(e, std::move(robot_id));
    default:
      return Error{fmt::format("no event is made from {}", msg.schema->name)};
  }
}

std::shared_ptr<const msg_definitions::DefinitionSet> definitions_for(
    std::string_view type, const BagDefinitions& bag_definitions) {
  const std::string name = msg_definitions::normalize_type_name(type);
  if (const auto it = bag_definitions.find(name); it != bag_definitions.end()) {
    // The bag's own definition comes first, as it describes the payloads as recorded. One that
    // does not parse or does not contain the type is passed over in favour of the built-in set,
    // unless it is a ROS 1 definition.
    auto parsed = msg_definitions::parse_definition(name, it->second);
    if (parsed && parsed.value()->find(name) != nullptr) return parsed.value();
    // The built-in types are ROS 2's: they do not read ROS 1 payloads.
    if (msg_definitions::is_ros1_definition(it->second)) return nullptr;
  }
  auto builtin = msg_definitions::builtin_definitions();
  if (builtin->find(name) != nullptr) return builtin;
  return nullptr;
}

TopicDecoder::TopicDecoder(std::string topic, std::string type, EventKind kind,
                           std::string robot_id, const BagDefinitions& bag_definitions, bool keep)
    : topic_(std::move(topic)),
      kind_(kind),
      robot_id_(std::move(robot_id)),
      definitions_(definitions_for(type, bag_definitions)),
      fallback_(core::default_payload(kind, robot_id_)),
      keep_(keep) {
  // spec_ points into the set that definitions_ keeps alive. The payload in fallback_ is built
  // from the member robot_id_, which is declared before it and so already set, while the parameter
  // has been moved from. A null spec_ makes decode count every message as a failure.
  if (definitions_) spec_ = definitions_->find(type);
}

std::shared_ptr<const core::EventPayload> TopicDecoder::decode(std::span<const std::uint8_t> blob) {
  ++messages_;
  // The quick path of a decoder that keeps nothing, open once some message has decoded. If the
  // type lacks the needed fields, the payload is not even walked and counts as a failure;
  // otherwise payload_decodes alone decides.
  if (spec_ != nullptr && !keep_ && gives_payload_) {
    if (*gives_payload_ && payload_decodes(*spec_, blob)) return fallback_;
    ++failures_;
    return fallback_;
  }
  if (spec_ != nullptr) {
    auto msg = decode_message(*spec_, blob);
    if (msg) {
      auto payload = event_payload_from(kind_, msg.value(), robot_id_);
      // Set only after a message has decoded, so a damaged payload settles nothing. Without keep,
      // if the first payload is truncated and the second decodes, the first counts as a failure,
      // the second is decoded in full and sets this, and the third is only skimmed.
      gives_payload_ = static_cast<bool>(payload);
      if (payload && !keep_) return fallback_;
      // The builders copy texts and numbers out of the message, so the payload handed on does not
      // depend on `blob`.
      if (payload) return std::make_shared<const core::EventPayload>(std::move(payload.value()));
    }
  }
  // Reached without a definition, after a failed decode, or when the message does not fit the
  // kind; each call adds at most one failure.
  ++failures_;
  return fallback_;
}

std::optional<std::string> TopicDecoder::warning() const {
  if (failures_ == 0) return std::nullopt;
  // The topic name comes from the bag, so it is escaped before it goes into text meant for a
  // terminal.
  return fmt::format("⚠️  {} of {} messages on {} could not be decoded", failures_, messages_,
                     core::escape_for_terminal(topic_));
}

}  // namespace vantrel::bag::decode
