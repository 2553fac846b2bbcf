/*
 * Turns ROS message definition text into linked sets of MessageSpecs that describe each type field
 * by field. parse_sections cuts the text into one section per type, parse_message reads a section
 * line by line, and parse_type resolves each type token to a primitive or a full type name. Once
 * all sections are in the DefinitionSet, link() must run to turn those names into pointers and
 * refuse types that are missing, contain themselves or nest too deep. A mark at the front of the
 * text tells parse_definition to read it as ROS 1 instead of CDR.
 */
#include "bag/msg_definitions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <unordered_set>
#include <utility>

namespace vantrel::bag::msg_definitions {
namespace {

using core::Error;
using core::Result;

// The built-in types, written as ros2msg text without comments. Their wire layout is the one
// every ROS 2 distribution from Foxy on records.
constexpr std::pair<std::string_view, std::string_view> k_builtin[] = {
    {"builtin_interfaces/Time", "int32 sec\nuint32 nanosec\n"},
    {"builtin_interfaces/Duration", "int32 sec\nuint32 nanosec\n"},
    {"std_msgs/Header", "builtin_interfaces/Time stamp\nstring frame_id\n"},
    {"std_msgs/MultiArrayDimension", "string label\nuint32 size\nuint32 stride\n"},
    {"std_msgs/MultiArrayLayout", "MultiArrayDimension[] dim\nuint32 data_offset\n"},
    {"std_msgs/Float64MultiArray", "MultiArrayLayout layout\nfloat64[] data\n"},
    {"geometry_msgs/Point", "float64 x\nfloat64 y\nfloat64 z\n"},
    {"geometry_msgs/Quaternion", "float64 x 0\nfloat64 y 0\nfloat64 z 0\nfloat64 w 1\n"},
    {"geometry_msgs/Vector3", "float64 x\nfloat64 y\nfloat64 z\n"},
    {"geometry_msgs/Pose2D", "float64 x\nfloat64 y\nfloat64 theta\n"},
    {"geometry_msgs/Pose", "Point position\nQuaternion orientation\n"},
    {"geometry_msgs/PoseStamped", "std_msgs/Header header\nPose pose\n"},
    {"geometry_msgs/PoseWithCovariance", "Pose pose\nfloat64[36] covariance\n"},
    {"geometry_msgs/PoseWithCovarianceStamped",
     "std_msgs/Header header\nPoseWithCovariance pose\n"},
    {"geometry_msgs/Twist", "Vector3 linear\nVector3 angular\n"},
    {"geometry_msgs/TwistStamped", "std_msgs/Header header\nTwist twist\n"},
    {"geometry_msgs/TwistWithCovariance", "Twist twist\nfloat64[36] covariance\n"},
    {"geometry_msgs/TwistWithCovarianceStamped",
     "std_msgs/Header header\nTwistWithCovariance twist\n"},
    {"sensor_msgs/LaserScan",
     "std_msgs/Header header\nfloat32 angle_min\nfloat32 angle_max\nfloat32 angle_increment\n"
     "float32 time_increment\nfloat32 scan_time\nfloat32 range_min\nfloat32 range_max\n"
     "float32[] ranges\nfloat32[] intensities\n"},
    {"sensor_msgs/Image",
     "std_msgs/Header header\nuint32 height\nuint32 width\nstring encoding\nuint8 is_bigendian\n"
     "uint32 step\nuint8[] data\n"},
    {"sensor_msgs/CompressedImage", "std_msgs/Header header\nstring format\nuint8[] data\n"},
    {"sensor_msgs/Imu",
     "std_msgs/Header header\ngeometry_msgs/Quaternion orientation\n"
     "float64[9] orientation_covariance\ngeometry_msgs/Vector3 angular_velocity\n"
     "float64[9] angular_velocity_covariance\ngeometry_msgs/Vector3 linear_acceleration\n"
     "float64[9] linear_acceleration_covariance\n"},
    {"sensor_msgs/JointState",
     "std_msgs/Header header\nstring[] name\nfloat64[] position\nfloat64[] velocity\n"
     "float64[] effort\n"},
    {"sensor_msgs/Temperature", "std_msgs/Header header\nfloat64 temperature\nfloat64 variance\n"},
    {"sensor_msgs/RegionOfInterest",
     "uint32 x_offset\nuint32 y_offset\nuint32 height\nuint32 width\nbool do_rectify\n"},
    {"sensor_msgs/CameraInfo",
     "std_msgs/Header header\nuint32 height\nuint32 width\nstring distortion_model\n"
     "float64[] d\nfloat64[9] k\nfloat64[9] r\nfloat64[12] p\nuint32 binning_x\n"
     "uint32 binning_y\nRegionOfInterest roi\n"},
    {"nav_msgs/Odometry",
     "std_msgs/Header header\nstring child_frame_id\ngeometry_msgs/PoseWithCovariance pose\n"
     "geometry_msgs/TwistWithCovariance twist\n"},
    {"vision_msgs/Point2D", "float64 x\nfloat64 y\n"},
    {"vision_msgs/Pose2D", "Point2D position\nfloat64 theta\n"},
    {"vision_msgs/BoundingBox2D", "vision_msgs/Pose2D center\nfloat64 size_x\nfloat64 size_y\n"},
    {"vision_msgs/ObjectHypothesis", "string class_id\nfloat64 score\n"},
    {"vision_msgs/ObjectHypothesisWithPose",
     "ObjectHypothesis hypothesis\ngeometry_msgs/PoseWithCovariance pose\n"},
    {"vision_msgs/Detection2D",
     "std_msgs/Header header\nObjectHypothesisWithPose[] results\nBoundingBox2D bbox\n"
     "string id\n"},
    {"vision_msgs/Detection2DArray", "std_msgs/Header header\nDetection2D[] detections\n"},
    {"trajectory_msgs/JointTrajectoryPoint",
     "float64[] positions\nfloat64[] velocities\nfloat64[] accelerations\nfloat64[] effort\n"
     "builtin_interfaces/Duration time_from_start\n"},
    {"trajectory_msgs/JointTrajectory",
     "std_msgs/Header header\nstring[] joint_names\nJointTrajectoryPoint[] points\n"},
    {"geometry_msgs/Accel", "Vector3 linear\nVector3 angular\n"},
};

// Deeper nesting than any real message type has; bounds the decoder's recursion.
constexpr std::size_t k_max_nesting = 64;

// The '\r' lets text with Windows line ends parse like the rest. A blank string gives an empty
// view; the result points into the caller's text.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// The text before a '#' that is outside quotes.
std::string_view strip_comment(std::string_view s) {
  // Holds the quote that is open, so the other kind inside it is plain text: in "it's #1" # note
  // the cut comes at the second '#'. A backslash inside quotes skips the next character, so an
  // escaped quote does not close the string.
  char quote = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote != 0) {
      if (c == '\\')
        ++i;
      else if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#') {
      return s.substr(0, i);
    }
  }
  return s;
}

// Compares ASCII ranges by hand, so the answer does not depend on the locale. The first character
// must be a letter: 'x2' and 'frame_id' pass, '2x' and '_x' do not.
bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(s[0])) return false;
  for (char c : s) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

// Accepts a whole decimal number and nothing else. For an unsigned type from_chars takes no sign
// or leading blanks, reports overflow past 4294967295 in ec, and leaves end short of the text for
// '3x', so each of these gives nullopt.
std::optional<std::uint32_t> parse_count(std::string_view s) {
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

struct PrimitiveName {
  std::string_view name;
  Primitive primitive;
};
// A name missing here is taken for a message type, so a misspelt 'flot32' passes parse_type and
// fails later in link() as an undefined type.
constexpr PrimitiveName k_primitives[] = {
    {"bool", Primitive::Bool},       {"byte", Primitive::Byte},     {"char", Primitive::Char},
    {"int8", Primitive::Int8},       {"uint8", Primitive::UInt8},   {"int16", Primitive::Int16},
    {"uint16", Primitive::UInt16},   {"int32", Primitive::Int32},   {"uint32", Primitive::UInt32},
    {"int64", Primitive::Int64},     {"uint64", Primitive::UInt64}, {"float32", Primitive::Float32},
    {"float64", Primitive::Float64}, {"string", Primitive::String}, {"wstring", Primitive::WString},
};

std::string_view package_of(std::string_view type_name) {
  const auto slash = type_name.find('/');
  return slash == std::string_view::npos ? std::string_view{} : type_name.substr(0, slash);
}

// Parses a type token such as "float32[]", "string<=8[<=3]", "Point[4]" or "std_msgs/Header".
Result<FieldType> parse_type(std::string_view token, std::string_view owner) {
  FieldType type;
  std::string_view base = token;
  // Brackets are cut off first, so the '<=' of an array bound is not taken for a string bound. For
  // 'string<=8[<=3]', inside is '<=3' and base is 'string<=8', which gives array_size 3 and
  // string_bound 8.
  if (const auto open = token.find('['); open != std::string_view::npos) {
    // Requiring the ']' at the end also keeps token.size() - open - 2 from wrapping below zero.
    if (token.back() != ']') return Error{fmt::format("bad array type '{}'", token)};
    const std::string_view inside = token.substr(open + 1, token.size() - open - 2);
    base = token.substr(0, open);
    if (inside.empty()) {
      type.array = ArrayKind::Unbounded;
    } else if (inside.starts_with("<=")) {
      auto n = parse_count(inside.substr(2));
      if (!n) return Error{fmt::format("bad array bound in '{}'", token)};
      type.array = ArrayKind::Bounded;
      type.array_size = *n;
    } else {
      // A second pair of brackets fails here: 'float32[2][3]' gives inside '2][3', which is not a
      // count.
      auto n = parse_count(inside);
      if (!n) return Error{fmt::format("bad array size in '{}'", token)};
      type.array = ArrayKind::Fixed;
      type.array_size = *n;
    }
  }
  if (const auto bound = base.find("<="); bound != std::string_view::npos) {
    auto n = parse_count(base.substr(bound + 2));
    base = base.substr(0, bound);
    if (!n || (base != "string" && base != "wstring")) {
      return Error{fmt::format("bad string bound in '{}'", token)};
    }
    type.string_bound = *n;
  }
  for (const auto& p : k_primitives) {
    if (base == p.name) {
      type.primitive = p.primitive;
      return type;
    }
  }
  type.primitive = Primitive::Message;
  // These bare names mean one fixed type whatever package the owner is in, so they are settled
  // before the owner's package is tried.
  if (base == "time") {
    type.message_type = "builtin_interfaces/Time";
  } else if (base == "duration") {
    type.message_type = "builtin_interfaces/Duration";
  } else if (base == "Header") {
    type.message_type = "std_msgs/Header";
  } else if (base.find('/') != std::string_view::npos) {
    type.message_type = normalize_type_name(base);
  } else {
    // A bare name belongs to the package of the type that uses it: 'Point' inside
    // geometry_msgs/Pose becomes geometry_msgs/Point, the key link() looks up.
    const std::string_view package = package_of(owner);
    type.message_type = package.empty() ? std::string(base) : fmt::format("{}/{}", package, base);
  }
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is checked.
  const std::string_view short_name =
      std::string_view(type.message_type).substr(type.message_type.rfind('/') + 1);
  if (!is_identifier(short_name)) return Error{fmt::format("bad type '{}'", token)};
  return type;
}

}  // namespace

// Drops the middle of 'pkg/msg/Type', so 'std_msgs/msg/Header' and 'std_msgs/Header' share one
// key. Names with no slash, with another middle part such as 'srv', or with more than two slashes
// come back unchanged.
std::string normalize_type_name(std::string_view name) {
  const auto first = name.find('/');
  if (first == std::string_view::npos) return std::string(name);
  const auto second = name.find('/', first + 1);
  if (second == std::string_view::npos) return std::string(name);
  if (name.substr(first + 1, second - first - 1) != "msg") return std::string(name);
  if (name.find('/', second + 1) != std::string_view::npos) return std::string(name);
  return fmt::format("{}/{}", name.substr(0, first), name.substr(second + 1));
}

// The key is copied before the schema, and its name with it, is moved away. A second spec of the
// same name replaces the first. The new spec's message fields may be unresolved, so the set needs
// link() again.
void DefinitionSet::add(MessageSpec schema) {
  linked_ = false;
  std::string key = schema.name;
  specs_.insert_or_assign(std::move(key), std::move(schema));
}

// Takes either spelling of a name and gives null for an unknown type. The pointer refers to an
// entry of this set and must not outlive it.
const MessageSpec* DefinitionSet::find(std::string_view type_name) const {
  const auto it = specs_.find(normalize_type_name(type_name));
  return it == specs_.end() ? nullptr : &it->second;
}

// Works in two passes: the first points each message field at its spec, the second follows those
// pointers to measure nesting, so it needs the first complete. Nothing is inserted meanwhile, so
// the pointers into specs_ stay good.
core::Status DefinitionSet::link() {
  for (auto& [name, schema] : specs_) {
    for (Field& field : schema.fields) {
      if (field.type.primitive != Primitive::Message) continue;
      const auto it = specs_.find(field.type.message_type);
      if (it == specs_.end()) {
        return Error{
            fmt::format("type {} used by {} is not defined", field.type.message_type, name)};
      }
      field.type.message = &it->second;
    }
  }
  // A type that contains itself (directly or through others) would make an endless layout, and a
  // very deep one would exhaust the stack of the recursive decoder.
  // Height of each type (1 for a type without nested types); 0 while it is being visited.
  std::unordered_map<const MessageSpec*, std::size_t> heights;
  std::string problem;
  // Depth-first walk that returns a type's height, or 0 on failure. Finished heights are kept, so
  // a type shared by many others is walked once. Point has height 1, Pose 2 and PoseStamped 3.
  const std::function<std::size_t(const MessageSpec*, std::size_t)> height =
      [&](const MessageSpec* schema, std::size_t depth) -> std::size_t {
    if (auto it = heights.find(schema); it != heights.end()) {
      // Finished heights are at least 1, so a 0 found here belongs to a type still on the current
      // path, which means a cycle. A failed walk leaves zeros behind too, but link() then returns
      // without looking them up.
      if (it->second == 0) problem = fmt::format("type {} contains itself", schema->name);
      return it->second;
    }
    // Bounds this walk's own recursion. problem stays empty, which the loop below reads as nesting
    // too deep, not as a cycle.
    if (depth > k_max_nesting) return 0;
    heights[schema] = 0;
    std::size_t h = 1;
    for (const Field& field : schema->fields) {
      if (field.type.message == nullptr) continue;
      const std::size_t nested = height(field.type.message, depth + 1);
      if (nested == 0) return 0;
      h = std::max(h, nested + 1);
    }
    // The depth test does not see below a type whose height is already known. If a type of height
    // 64 was measured first, its user gets h = 65 and fails here, just as it would when walked
    // from the top.
    if (h > k_max_nesting) return 0;
    heights[schema] = h;
    return h;
  };
  for (const auto& [name, schema] : specs_) {
    if (height(&schema, 1) == 0) {
      if (problem.empty()) {
        problem = fmt::format("type {} nests more than {} levels deep", name, k_max_nesting);
      }
      return Error{problem};
    }
  }
  linked_ = true;
  return core::ok();
}

Result<MessageSpec> parse_message(std::string_view type_name, std::string_view text) {
  MessageSpec schema;
  schema.name = normalize_type_name(type_name);
  std::size_t line_no = 0;
  std::size_t start = 0;
  // With '<=', empty text still gets one pass and yields a spec with no fields. After a last line
  // without a newline, start is size + 1 and the loop ends.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    // Counts from 1 within the text passed in, so for a type after a separator, errors number
    // lines from the one below its MSG: header.
    ++line_no;
    const std::string_view line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    const auto fail = [&](const std::string& why) {
      return Error{fmt::format("{} line {}: {}", schema.name, line_no, why)};
    };
    const auto space = line.find_first_of(" \t");
    if (space == std::string_view::npos) return fail(fmt::format("'{}' has no name", line));
    auto type = parse_type(line.substr(0, space), schema.name);
    if (!type) return fail(type.error().text);
    const std::string_view rest = trim(line.substr(space));

    // A constant is NAME=VALUE; a field is `name [default]`.
    std::size_t name_end = 0;
    // Stopping at '=' and '#' as well as at blanks lets 'int32 X=5' and 'float64 x# note' give the
    // names X and x.
    while (name_end < rest.size() && rest[name_end] != '=' && rest[name_end] != ' ' &&
           rest[name_end] != '\t' && rest[name_end] != '#') {
      ++name_end;
    }
    const std::string_view name = rest.substr(0, name_end);
    if (!is_identifier(name)) return fail(fmt::format("bad name '{}'", name));
    const std::string_view after = trim(rest.substr(name_end));
    if (!after.empty() && after[0] == '=') {
      std::string_view value = trim(after.substr(1));
      const bool is_string = type.value().primitive == Primitive::String ||
                             type.value().primitive == Primitive::WString;
      // A string constant runs to the end of its line: 'string S=a # b' keeps 'a # b', while
      // 'int32 N=5 # max' is cut to '5'.
      if (!is_string) value = trim(strip_comment(value));
      if (type.value().array != ArrayKind::None || type.value().primitive == Primitive::Message) {
        return fail(fmt::format("constant {} must be of a primitive type", name));
      }
      schema.constants.push_back(Constant{type.value(), std::string(name), std::string(value)});
      continue;
    }
    Field field{std::string(name), type.value(), std::nullopt};
    // Unlike a string constant, a string default loses its trailing comment; a '#' inside quotes
    // survives. The text is kept as written, quotes included.
    const std::string_view default_value = trim(strip_comment(after));
    if (!default_value.empty()) field.default_value = std::string(default_value);
    schema.fields.push_back(std::move(field));
  }
  return schema;
}

namespace {

Result<std::shared_ptr<const DefinitionSet>> parse_sections(std::string_view main_type,
                                                            std::string_view text, Wire wire) {
  auto set = std::make_shared<DefinitionSet>();
  std::string current = normalize_type_name(main_type);
  std::size_t section_start = 0;
  std::size_t pos = 0;
  bool expect_header = false;
  // Files the text from section_start to section_end under the name in current, so it must run
  // before a new header changes either of them.
  const auto close_section = [&](std::size_t section_end) -> core::Status {
    auto schema = parse_message(current, text.substr(section_start, section_end - section_start));
    if (!schema) return schema.error();
    schema.value().wire = wire;
    set->add(std::move(schema.value()));
    return core::ok();
  };
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(pos, end - pos));
    const std::size_t line_start = pos;
    pos = end + 1;
    if (expect_header) {
      if (line.empty()) continue;
      if (!line.starts_with("MSG:")) {
        return Error{fmt::format("expected \"MSG: pkg/Type\" after a separator, found '{}'", line)};
      }
      current = normalize_type_name(trim(line.substr(4)));
      // A header on the last line, with no newline after it, opens an empty section.
      section_start = std::min(pos, text.size());
      expect_header = false;
      continue;
    }
    // The section stops at line_start, so the separator itself does not reach parse_message. Two
    // '=' are not enough to make a separator.
    if (line.size() >= 3 && line.find_first_not_of('=') == std::string_view::npos) {
      auto closed = close_section(line_start);
      if (!closed) return closed.error();
      expect_header = true;
    }
  }
  if (expect_header) return Error{"definition ends with a separator"};
  // The last section has no separator after it. In a definition without separators it is the whole
  // text, filed under the main type.
  auto closed = close_section(text.size());
  if (!closed) return closed.error();
  // Old definitions use `time` and `duration` without defining them.
  for (std::string_view builtin : {"builtin_interfaces/Time", "builtin_interfaces/Duration"}) {
    // A version in the definition itself wins. Both names are in k_builtin, so the optional holds
    // a text.
    if (set->find(builtin) == nullptr) {
      auto schema = parse_message(builtin, *builtin_definition_text(builtin));
      schema.value().wire = wire;
      set->add(std::move(schema.value()));
    }
  }
  // Some ROS 1 recorders left std_msgs/Header out of the definitions that use it; ROS 1 has
  // only the one.
  if (wire == Wire::Ros1 && set->find("std_msgs/Header") == nullptr) {
    // The k_builtin Header has no seq, so using it here would misplace the fields that follow in
    // ROS 1 data. The 'time' resolves to builtin_interfaces/Time, which the set holds by now.
    auto schema = parse_message("std_msgs/Header", "uint32 seq\ntime stamp\nstring frame_id\n");
    schema.value().wire = wire;
    set->add(std::move(schema.value()));
  }
  // Must follow the additions above, because it fails on the first name it cannot find. Other
  // built-in types are not filled in: a definition that uses geometry_msgs/Point has to carry it.
  auto linked = set->link();
  if (!linked) return linked.error();
  // Moving the shared_ptr leaves the set in place, so the pointers link() made still hold. Being
  // const, the shared set takes no further add().
  return std::shared_ptr<const DefinitionSet>(std::move(set));
}

}  // namespace

// Reads the text as it stands; text from mark_ros1_definition has to go through parse_definition,
// which removes the mark.
Result<std::shared_ptr<const DefinitionSet>> parse_ros2msg(std::string_view main_type,
                                                           std::string_view text) {
  return parse_sections(main_type, text, Wire::Cdr);
}

// The mark lets a plain string carry its wire format along. parse_definition removes just one, so
// the text must not be marked already.
std::string mark_ros1_definition(std::string_view text) {
  std::string out(k_ros1_definition_mark);
  out += text;
  return out;
}

bool is_ros1_definition(std::string_view text) { return text.starts_with(k_ros1_definition_mark); }

Result<std::shared_ptr<const DefinitionSet>> parse_definition(std::string_view main_type,
                                                              std::string_view text) {
  if (!is_ros1_definition(text)) return parse_ros2msg(main_type, text);
  return parse_sections(main_type, text.substr(k_ros1_definition_mark.size()), Wire::Ros1);
}

// Takes either spelling of the name. The view points at a string literal, so it stays valid for
// the whole program.
std::optional<std::string_view> builtin_definition_text(std::string_view type_name) {
  const std::string name = normalize_type_name(type_name);
  for (const auto& [builtin, text] : k_builtin) {
    if (builtin == name) return text;
  }
  return std::nullopt;
}

std::shared_ptr<const DefinitionSet> builtin_definitions() {
  // Built on the first call, under the language's thread-safe initialisation of local statics,
  // then shared by later calls.
  static const std::shared_ptr<const DefinitionSet> set = [] {
    auto s = std::make_shared<DefinitionSet>();
    // Row order does not matter, because link() resolves names after the last add:
    // PoseWithCovariance could stand before Pose.
    for (const auto& [name, text] : k_builtin) {
      auto schema = parse_message(name, text);
      if (schema) s->add(std::move(schema.value()));
    }
    (void)s->link();
    return std::shared_ptr<const DefinitionSet>(std::move(s));
  }();
  return set;
}

}  // namespace vantrel::bag::msg_definitions
