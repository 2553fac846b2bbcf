/*
 * Checks the parser of ROS message definitions on three levels: one message's text, a text with
 * its dependencies appended, and the built-in set. Parsed specs are turned back into text by the
 * two describe functions, so a test compares a whole message as one string and a mismatch shows
 * the differing line. Single messages go through parse_message, which accepts references to types
 * it has no definition for; parse_ros2msg also splits sections and links each reference to its
 * spec. The built-ins are held against recorded .msg files when those are present.
 */
#include "bag/msg_definitions.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantrel::bag::msg_definitions {
namespace {

namespace fs = std::filesystem;

// A field type in the compact form the cases below are written in:
// "float32", "string<=8", "int32[4]", "pkg/Type[<=3]", "string[]".
std::string describe(const FieldType& t) {
  // Indexed by the numeric value of Primitive, so the order here must follow the enumerators. A
  // new enumerator in the middle would shift the later names. Message takes the other branch and
  // prints its type name instead.
  static const char* names[] = {"bool",    "byte",   "char",    "int8",   "uint8",  "int16",
                                "uint16",  "int32",  "uint32",  "int64",  "uint64", "float32",
                                "float64", "string", "wstring", "message"};
  std::string out =
      t.primitive == Primitive::Message ? t.message_type : names[static_cast<int>(t.primitive)];
  // The string bound comes before the array suffix, as in a definition: "string<=5[<=3]" is an
  // array of at most 3 strings, each of at most 5 characters.
  if (t.string_bound) out += "<=" + std::to_string(*t.string_bound);
  switch (t.array) {
    case ArrayKind::None:
      break;
    case ArrayKind::Fixed:
      out += "[" + std::to_string(t.array_size) + "]";
      break;
    case ArrayKind::Bounded:
      out += "[<=" + std::to_string(t.array_size) + "]";
      break;
    case ArrayKind::Unbounded:
      out += "[]";
      break;
  }
  return out;
}

// Lists the fields first and the constants after them, so expected texts put constants last even
// where the source mixes them in. Defaults print as " = value" and constants as "=value", which
// keeps the two apart.
std::string describe(const MessageSpec& schema) {
  std::string out;
  for (const Field& f : schema.fields) {
    out += describe(f.type) + " " + f.name;
    if (f.default_value) out += " = " + *f.default_value;
    out += "\n";
  }
  for (const Constant& c : schema.constants)
    out += "const " + describe(c.type) + " " + c.name + "=" + c.value + "\n";
  return out;
}

// A middle "msg" is dropped so both spellings give one lookup key. A middle "srv" stays, and a
// name without a package comes back as it is.
TEST(MsgDefinitions, TypeNamesWithAndWithoutMsgAreTheSame) {
  EXPECT_EQ(normalize_type_name("sensor_msgs/msg/Image"), "sensor_msgs/Image");
  EXPECT_EQ(normalize_type_name("sensor_msgs/Image"), "sensor_msgs/Image");
  EXPECT_EQ(normalize_type_name("example_interfaces/srv/AddTwoInts_Event"),
            "example_interfaces/srv/AddTwoInts_Event");
  EXPECT_EQ(normalize_type_name("Image"), "Image");
}

// Unqualified names resolve in different ways: Header goes to std_msgs, time and duration go to
// builtin_interfaces, and another name such as Point goes to the package of the message being
// parsed, here geometry_msgs. A '#' starts a comment except inside a quoted default or in a string
// constant, whose value takes the rest of the line.
TEST(MsgDefinitions, ParsesFieldsConstantsDefaultsAndBounds) {
  const char* text =
      "# a comment line\n"
      "std_msgs/Header header   # trailing comment\n"
      "Header legacy_header\n"
      "time stamp\n"
      "duration span\n"
      "Point relative\n"
      "geometry_msgs/msg/Point absolute\n"
      "string<=8 short_name\n"
      "string<=5[<=3] few_short\n"
      "float32[] ranges\n"
      "int32[4] fixed\n"
      "uint8[<=16] bounded\n"
      "  float64 x 1.5   # default with a comment\n"
      "string greeting \"hi # not a comment\"\n"
      "bool[3] flags [false, true, false]\n"
      "int32 MAX=10\n"
      "string NAME = a # kept: string constants run to the end of the line\n"
      "float64 PI=3.14 # comment\n"
      "char c\nbyte b\nwstring w\n";
  auto schema = parse_message("geometry_msgs/msg/Demo", text);
  ASSERT_TRUE(schema) << schema.error().text;
  EXPECT_EQ(schema.value().name, "geometry_msgs/Demo");
  EXPECT_EQ(describe(schema.value()),
            "std_msgs/Header header\n"
            "std_msgs/Header legacy_header\n"
            "builtin_interfaces/Time stamp\n"
            "builtin_interfaces/Duration span\n"
            "geometry_msgs/Point relative\n"
            "geometry_msgs/Point absolute\n"
            "string<=8 short_name\n"
            "string<=5[<=3] few_short\n"
            "float32[] ranges\n"
            "int32[4] fixed\n"
            "uint8[<=16] bounded\n"
            "float64 x = 1.5\n"
            "string greeting = \"hi # not a comment\"\n"
            "bool[3] flags = [false, true, false]\n"
            "char c\nbyte b\nwstring w\n"
            "const int32 MAX=10\n"
            "const string NAME=a # kept: string constants run to the end of the line\n"
            "const float64 PI=3.14\n");
}

TEST(MsgDefinitions, RejectsMalformedLines) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"int32", "pkg/T line 1: 'int32' has no name"},
      {"int32[ x", "pkg/T line 1: bad array type 'int32['"},
      {"int32[x] v", "pkg/T line 1: bad array size in 'int32[x]'"},
      {"int32[<=] v", "pkg/T line 1: bad array bound in 'int32[<=]'"},
      {"int32[3 v", "pkg/T line 1: bad array type 'int32[3'"},
      {"int32<=3 v", "pkg/T line 1: bad string bound in 'int32<=3'"},
      {"\n\nfloat64 9lives", "pkg/T line 3: bad name '9lives'"},
      {"Point[] A=1", "pkg/T line 1: constant A must be of a primitive type"},
      {"pkg/9Bad v", "pkg/T line 1: bad type 'pkg/9Bad'"},
  };
  for (const auto& c : cases) {
    auto schema = parse_message("pkg/msg/T", c.text);
    // Must stop the test here, since the next line reads the error, which a successful parse does
    // not have.
    ASSERT_FALSE(schema) << c.text;
    EXPECT_EQ(schema.error().text, c.want) << c.text;
  }
}

// The text before the first separator is the root message, and each later section names its type
// on a MSG line. Sections may refer to ones that follow them, as Header does to Time.
TEST(MsgDefinitions, SplitsDependenciesAndLinksThem) {
  const std::string text =
      "std_msgs/Header header\nPoint[<=2] points\n"
      "================================================================================\n"
      "MSG: std_msgs/Header\nbuiltin_interfaces/Time stamp\nstring frame_id\n"
      "================================================================================\n"
      "MSG: builtin_interfaces/Time\nint32 sec\nuint32 nanosec\n"
      "================================================================================\n"
      "MSG: demo_msgs/Point\nfloat64 x\n";
  auto set = parse_ros2msg("demo_msgs/msg/Path", text);
  ASSERT_TRUE(set) << set.error().text;
  const MessageSpec* path = set.value()->find("demo_msgs/msg/Path");
  ASSERT_NE(path, nullptr);
  ASSERT_EQ(path->fields.size(), 2u);
  // Compares addresses, not contents: the link must lead to the spec held by the set itself. Point
  // was written without a package and resolves to demo_msgs, the root's own.
  EXPECT_EQ(path->fields[1].type.message, set.value()->find("demo_msgs/Point"));
  // Follows two links, Path to Header to Time, so dependencies of dependencies are linked too.
  EXPECT_EQ(path->fields[0].type.message->fields[0].type.message->name, "builtin_interfaces/Time");
}

// A definition may end on a dependency's header with no newline after it: an empty message
// (the reading of the section once ran past the end of the text).
TEST(MsgDefinitions, HeaderOnTheLastLineIsAnEmptyMessage) {
  // Three '=' are enough for a separator; the line need not have the usual length.
  auto set = parse_ros2msg("demo/msg/Top", "Empty e\n===\nMSG: demo/Empty");
  ASSERT_TRUE(set) << set.error().text;
  const MessageSpec* empty = set.value()->find("demo/Empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->fields.empty());
}

// Each case breaks one rule: a used type has a definition, a separator is followed by a MSG line,
// the text does not end on a separator, and a type does not contain itself. In the last case the
// root is sound, and the error names the dependency that loops.
TEST(MsgDefinitions, DependencyProblemsAreErrors) {
  struct Case {
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      {"Missing m\n", "type demo/Missing used by demo/Top is not defined"},
      {"int32 a\n===\nint32 b\n", "expected \"MSG: pkg/Type\" after a separator, found 'int32 b'"},
      {"int32 a\n=====\n", "definition ends with a separator"},
      {"Loop l\n===\nMSG: demo/Loop\nLoop again\n", "type demo/Loop contains itself"},
  };
  for (const auto& c : cases) {
    auto set = parse_ros2msg("demo/msg/Top", c.text);
    ASSERT_FALSE(set) << c.text;
    EXPECT_EQ(set.error().text, c.want) << c.text;
  }
}

TEST(MsgDefinitions, NestingIsLimitedTo64Levels) {
  // T0 holds T1 holds ... holds T{n-1}, which holds an int: n levels.
  const auto chain = [](int n) {
    std::string text;
    // For n = 2 this gives "T1 next", a separator, "MSG: deep/T1" and "int32 leaf". Section 0 gets
    // no header because it is the root.
    for (int i = 0; i < n; ++i) {
      if (i > 0) text += "===\nMSG: deep/T" + std::to_string(i) + "\n";
      text += i + 1 < n ? "T" + std::to_string(i + 1) + " next\n" : "int32 leaf\n";
    }
    return text;
  };
  // The pair 64 and 65 pins both sides of the limit, with the root counted as the first level.
  EXPECT_TRUE(parse_ros2msg("deep/T0", chain(64)));
  auto too_deep = parse_ros2msg("deep/T0", chain(65));
  ASSERT_FALSE(too_deep);
  EXPECT_NE(too_deep.error().text.find("nests more than 64 levels deep"), std::string::npos);
}

TEST(MsgDefinitions, OldBuiltinTimeIsProvidedWhenNotDefined) {
  auto set = parse_ros2msg("old/Stamped", "time t\nduration d\n");
  ASSERT_TRUE(set) << set.error().text;
  EXPECT_NE(set.value()->find("old/Stamped")->fields[0].type.message, nullptr);
}

// The built-in definitions must lay out every type exactly as the upstream .msg files do.
TEST(MsgDefinitions, BuiltinsMatchTheRecordedDefinitionFiles) {
  const fs::path root = fs::path(VANTREL_SHARED_FIXTURES) / "msg_definitions";
  if (!fs::is_directory(root)) GTEST_SKIP() << "no message definition files at " << root;
  const auto builtins = builtin_definitions();
  const char* types[] = {
      "builtin_interfaces/Time",
      "builtin_interfaces/Duration",
      "std_msgs/Header",
      "std_msgs/Float64MultiArray",
      "std_msgs/MultiArrayLayout",
      "std_msgs/MultiArrayDimension",
      "geometry_msgs/Point",
      "geometry_msgs/Quaternion",
      "geometry_msgs/Vector3",
      "geometry_msgs/Pose",
      "geometry_msgs/Pose2D",
      "geometry_msgs/PoseStamped",
      "geometry_msgs/PoseWithCovariance",
      "geometry_msgs/PoseWithCovarianceStamped",
      "geometry_msgs/Twist",
      "geometry_msgs/TwistStamped",
      "geometry_msgs/TwistWithCovariance",
      "geometry_msgs/TwistWithCovarianceStamped",
      "geometry_msgs/Accel",
      "sensor_msgs/LaserScan",
      "sensor_msgs/Image",
      "sensor_msgs/CompressedImage",
      "sensor_msgs/Imu",
      "sensor_msgs/JointState",
      "sensor_msgs/Temperature",
      "sensor_msgs/CameraInfo",
      "sensor_msgs/RegionOfInterest",
      "nav_msgs/Odometry",
  };
  for (const char* type : types) {
    SCOPED_TRACE(type);
    const std::string name = type;
    const auto slash = name.find('/');
    // For "geometry_msgs/Pose" this is geometry_msgs/msg/Pose.msg under the root.
    const fs::path file = root / name.substr(0, slash) / "msg" / (name.substr(slash + 1) + ".msg");
    std::ifstream in(file);
    ASSERT_TRUE(in) << file;
    std::stringstream text;
    text << in.rdbuf();
    auto upstream = parse_message(type, text.str());
    ASSERT_TRUE(upstream) << upstream.error().text;
    upstream.value().constants.clear();  // constants are not on the wire
    const MessageSpec* ours = builtins->find(type);
    ASSERT_NE(ours, nullptr);
    // A copy, because the built-in set is shared and read-only while the defaults are removed
    // below.
    MessageSpec mine = *ours;
    // Defaults do not change the layout; compare fields by type and name only.
    for (auto* schema : {&upstream.value(), &mine}) {
      for (Field& f : schema->fields) f.default_value.reset();
    }
    // Constants were cleared on the upstream side alone, so a constant in one of these built-ins
    // would show up as a difference.
    EXPECT_EQ(describe(mine), describe(upstream.value()));
  }
}

TEST(MsgDefinitions, EveryBuiltinTypeIsLinked) {
  const auto builtins = builtin_definitions();
  for (const char* type :
       {"vision_msgs/Detection2DArray", "trajectory_msgs/JointTrajectory", "sensor_msgs/msg/Image",
        "std_msgs/Float64MultiArray", "geometry_msgs/msg/PoseWithCovarianceStamped"}) {
    const MessageSpec* schema = builtins->find(type);
    ASSERT_NE(schema, nullptr) << type;
    // Looks at direct fields; the types they lead to are not followed further.
    for (const Field& f : schema->fields) {
      if (f.type.primitive == Primitive::Message) {
        EXPECT_NE(f.type.message, nullptr) << type;
      }
    }
  }
}

}  // namespace
}  // namespace vantrel::bag::msg_definitions
