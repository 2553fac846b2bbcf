#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"

namespace vantrel::bag::msg_definitions {

// The element types of a ros2msg field. `Message` is a nested message type.
enum class Primitive : std::uint8_t {
  Bool,
  Byte,
  Char,
  Int8,
  UInt8,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Int64,
  UInt64,
  Float32,
  Float64,
  String,
  WString,
  Message,
};

enum class ArrayKind : std::uint8_t { None, Fixed, Bounded, Unbounded };

struct MessageSpec;

struct FieldType {
  Primitive primitive = Primitive::Int32;
  std::string message_type;                   // Message only: "pkg/Type"
  const MessageSpec* message = nullptr;       // Message only: set when the set is linked
  std::optional<std::uint32_t> string_bound;  // string<=N
  ArrayKind array = ArrayKind::None;
  std::uint32_t array_size = 0;  // the length of T[N], the bound of T[<=N]
};

struct Field {
  std::string name;
  FieldType type;
  std::optional<std::string> default_value;  // as written
};

struct Constant {
  FieldType type;
  std::string name;
  std::string value;  // as written
};

// The serialization a type's payloads are in: CDR (ROS 2), or ROS 1's (little-endian, packed,
// uint32 lengths) for a definition a ROS 1 bag gave.
enum class Wire : std::uint8_t { Cdr, Ros1 };

// One message type: its fields in wire order and its constants (which are not on the wire).
struct MessageSpec {
  std::string name;  // "pkg/Type"
  Wire wire = Wire::Cdr;
  std::vector<Field> fields;
  std::vector<Constant> constants;
};

// "pkg/msg/Type" and "pkg/Type" name the same type; this gives the short form. Other names
// ("pkg/srv/Name_Event", "Type") are returned unchanged.
std::string normalize_type_name(std::string_view name);

// Message types by name, with nested types linked to each other. Once linked, the specs do not
// move, so decoders may keep pointers to them for the life of the set.
class DefinitionSet {
 public:
  // Adds or replaces a type (unlinks the set).
  void add(MessageSpec schema);
  // Links every nested field to its type. Fails naming the first type that is missing or that
  // contains itself.
  core::Status link();
  const MessageSpec* find(std::string_view type_name) const;
  std::size_t size() const { return specs_.size(); }

 private:
  std::unordered_map<std::string, MessageSpec> specs_;
  bool linked_ = false;
};

// Parses the text of one message type (fields, constants, defaults, comments). Relative nested
// type names resolve in the type's own package; "Header" is std_msgs/Header; the old builtins
// `time` and `duration` are builtin_interfaces/Time and Duration.
core::Result<MessageSpec> parse_message(std::string_view type_name, std::string_view text);

// Parses a ros2msg definition as bags store it: the main type's text, then each type it depends
// on after a line of '=' and a line "MSG: pkg/Type". The result is linked; the builtin
// builtin_interfaces types are added when the text uses them without defining them.
core::Result<std::shared_ptr<const DefinitionSet>> parse_ros2msg(std::string_view main_type,
                                                                 std::string_view text);

// A ROS 1 connection's definition (the same text layout as ros2msg, "MSG:" sections included)
// travels to the decoders with this first line, so that whoever holds the text knows the
// serialization its payloads are in.
inline constexpr std::string_view k_ros1_definition_mark = "# ros1msg\n";
std::string mark_ros1_definition(std::string_view text);
bool is_ros1_definition(std::string_view text);

// Parses a definition as a bag reader hands it on: a marked ROS 1 definition gives types whose
// wire is Ros1 (`time` and `duration` read as builtin_interfaces' Time and Duration, Header keeps
// its seq); anything else is read by parse_ros2msg.
core::Result<std::shared_ptr<const DefinitionSet>> parse_definition(std::string_view main_type,
                                                                    std::string_view text);

// The types the project understands without a definition from the bag: builtin_interfaces,
// std_msgs/Header, the geometry_msgs, sensor_msgs, nav_msgs, vision_msgs, trajectory_msgs and
// std_msgs multi-array types that robots record for the event kinds and the analyses. Linked.
std::shared_ptr<const DefinitionSet> builtin_definitions();

// The text of one built-in type, or nothing when there is none.
std::optional<std::string_view> builtin_definition_text(std::string_view type_name);

}  // namespace vantrel::bag::msg_definitions
