// Decodes every message of every recorded bag with our decoder and with an independent one
// (@foxglove/rosmsg2-serialization under Node) and requires the same values, field by field.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "bag/decode.hpp"
#include "bag/msg_definitions.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::bag::decode {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using msg_definitions::ArrayKind;
using msg_definitions::FieldType;
using msg_definitions::Primitive;

// Whole groups of three bytes go first, then one or two leftover bytes are shifted into the high
// end of a 24-bit number and padded. The single byte 0x4D gives n = 0x4D0000, so the indices are
// 19 and 16 and the text is "TQ==".
std::string base64(const std::vector<std::uint8_t>& data) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    const unsigned n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += {k[n >> 18], k[(n >> 12) & 63], k[(n >> 6) & 63], k[n & 63]};
  }
  // With no bytes left over, neither branch runs and no padding is added.
  if (i + 1 == data.size()) {
    const unsigned n = data[i] << 16;
    out += {k[n >> 18], k[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == data.size()) {
    const unsigned n = (data[i] << 16) | (data[i + 1] << 8);
    out += {k[n >> 18], k[(n >> 12) & 63], k[(n >> 6) & 63], '='};
  }
  return out;
}

// JSON has no literal for these values, and NaN would not equal itself in the comparison, so they
// travel as strings.
json number_json(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return d;
}

// Our decoded value in the oracle's JSON form.
json to_json(const Value& v, const FieldType& type);

// The variant says how the value is held, the field type says how wide it was declared. Nested
// messages go back through to_json, so the two functions recurse together.
json scalar_json(const Value& v, const FieldType& type) {
  if (const auto* b = std::get_if<bool>(&v.data)) return *b;
  if (const auto* i = std::get_if<std::int64_t>(&v.data)) {
    // A JavaScript number is exact only up to 2^53: 9007199254740993 would turn into
    // 9007199254740992. 64-bit integers therefore travel as decimal text, while narrower ones held
    // in the same int64_t stay plain numbers.
    if (type.primitive == Primitive::Int64) return json{{"bigint", std::to_string(*i)}};
    return *i;
  }
  if (const auto* u = std::get_if<std::uint64_t>(&v.data)) {
    if (type.primitive == Primitive::UInt64) return json{{"bigint", std::to_string(*u)}};
    return *u;
  }
  if (const auto* d = std::get_if<double>(&v.data)) return number_json(*d);
  if (const auto* s = std::get_if<std::string>(&v.data)) return *s;
  if (const auto* m = std::get_if<MessageValue>(&v.data)) {
    json out = json::object();
    // Values and schema fields are paired by index. An ordered_json object compares its members in
    // order, so fields must be written in schema order.
    for (std::size_t i = 0; i < m->fields.size(); ++i) {
      out[m->schema->fields[i].name] = to_json(m->fields[i], m->schema->fields[i].type);
    }
    return out;
  }
  // A text instead of an exception, so that the mismatch is reported with the message it belongs
  // to.
  return "unexpected value";
}

json to_json(const Value& v, const FieldType& type) {
  if (type.array == ArrayKind::None) return scalar_json(v, type);
  json out = json::array();
  // Byte arrays carry no sign of their own: for an Int8 field 0xFF has to come out as -1,
  // otherwise as 255.
  if (const auto* bytes = std::get_if<Bytes>(&v.data)) {
    for (std::uint8_t b : *bytes) {
      if (type.primitive == Primitive::Int8)
        out.push_back(static_cast<std::int8_t>(b));
      else
        out.push_back(b);
    }
  } else if (const auto* numbers = std::get_if<std::vector<double>>(&v.data)) {
    for (double d : *numbers) out.push_back(number_json(d));
  } else if (const auto* items = std::get_if<std::vector<Value>>(&v.data)) {
    // The element type keeps the primitive, so 64-bit integers inside an array get the same bigint
    // form as single ones.
    FieldType element = type;
    element.array = ArrayKind::None;
    for (const Value& item : *items) out.push_back(scalar_json(item, element));
  }
  return out;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A ros2msg definition assembled from .msg files (main type, then each dependency once), for
// bags that carry no definitions of their own.
std::optional<std::string> definition_from_files(const std::vector<fs::path>& roots,
                                                 const std::string& type) {
  // Looks for root/package/msg/Name.msg, so std_msgs/Header is sought as std_msgs/msg/Header.msg
  // under each root. The first root that has the file wins, which makes the order of roots a
  // preference.
  const auto file_of = [&](const std::string& name) -> std::optional<fs::path> {
    const std::string n = msg_definitions::normalize_type_name(name);
    const auto slash = n.find('/');
    if (slash == std::string::npos) return std::nullopt;
    for (const auto& root : roots) {
      const fs::path p = root / n.substr(0, slash) / "msg" / (n.substr(slash + 1) + ".msg");
      if (fs::exists(p)) return p;
    }
    return std::nullopt;
  };
  const auto main_file = file_of(type);
  if (!main_file) return std::nullopt;
  std::string text = read_text(*main_file);
  std::vector<std::string> queue = {msg_definitions::normalize_type_name(type)};
  std::set<std::string> seen(queue.begin(), queue.end());
  // The queue grows while it is walked, so it is read by index: push_back may move the elements
  // and would invalidate iterators.
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const auto file = file_of(queue[i]);
    // One dependency that is missing or does not parse gives up the whole definition, since a
    // partial one could not describe the message.
    if (!file) return std::nullopt;
    auto schema = msg_definitions::parse_message(queue[i], read_text(*file));
    if (!schema) return std::nullopt;
    // The main type is already at the start of the text and takes no separator; each dependency
    // follows a line of equals signs and its own MSG: line.
    if (i > 0)
      text +=
          "\n================================================================================\nMSG:"
          " " +
          queue[i] + "\n" + read_text(*file);
    for (const auto& f : schema.value().fields) {
      // insert reports whether the name is new, so a type used by several fields is queued once
      // and a cycle of types still ends.
      if (f.type.primitive == Primitive::Message && seen.insert(f.type.message_type).second) {
        queue.push_back(f.type.message_type);
      }
    }
  }
  return text;
}

// Kept in step with input["messages"]: entry i here belongs to answer i of the oracle.
struct Sample {
  std::string where;  // bag and message id
  std::string type;
  json ours;  // {"ok": ..., "value"/"error": ...}
};

// A command that cannot be started or is killed by a signal counts as failed too.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

TEST(CdrOracle, EveryRecordedMessageDecodesAsTheIndependentDecoderDoes) {
  const fs::path fixtures = VANTREL_SHARED_FIXTURES;
  if (!fs::is_directory(fixtures)) GTEST_SKIP() << "no recorded bags at " << fixtures;
  if (!run("command -v node >/dev/null 2>&1")) GTEST_SKIP() << "node is not installed";
  const fs::path oracle = fs::path(VANTREL_SOURCE_DIR) / "tests" / "oracle";
  if (!fs::is_directory(oracle / "node_modules") &&
      !run("cd '" + oracle.string() + "' && npm ci --no-audit --no-fund >/dev/null 2>&1")) {
    GTEST_SKIP() << "could not install the oracle's npm packages (is the npm registry reachable?)";
  }

  testing::TempDir dir;
  json input = {{"definitions", json::object()}, {"messages", json::array()}};
  std::vector<Sample> samples;
  std::map<std::string, std::size_t> per_type;
  std::size_t bags = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fixtures)) {
    if (entry.path().extension() != ".db3") continue;
    const std::string bag = fs::relative(entry.path(), fixtures).string();
    // The running number keeps bags with the same file name in different folders apart.
    const std::string copy = dir.file(std::to_string(bags++) + ".db3");
    fs::copy_file(entry.path(), copy);
    std::vector<fs::path> roots;
    // This root goes in first so that its files take precedence over those of the same name in the
    // general folder.
    if (bag.find("legacy_2018") != std::string::npos) {
      roots.push_back(fixtures / "msg_definitions" / "legacy_2018");
    }
    roots.push_back(fixtures / "msg_definitions");

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::map<std::string, std::string> embedded;
    sqlite3_stmt* s = nullptr;
    // Preparing fails on a bag without this table. That is no error: embedded stays empty and
    // sqlite3_finalize accepts the null statement.
    if (sqlite3_prepare_v2(db,
                           "SELECT topic_type, encoded_message_definition FROM "
                           "message_definitions WHERE encoding = 'ros2msg'",
                           -1, &s, nullptr) == SQLITE_OK) {
      while (sqlite3_step(s) == SQLITE_ROW) {
        embedded[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] =
            reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
      }
    }
    sqlite3_finalize(s);
    // Definitions by topic id: the bag's own, else assembled from the definition files.
    std::map<std::int64_t,
             std::pair<std::string, std::shared_ptr<const msg_definitions::DefinitionSet>>>
        topics;
    sqlite3_prepare_v2(db, "SELECT id, type FROM topics", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
      std::optional<std::string> text;
      if (auto it = embedded.find(type); it != embedded.end())
        text = it->second;
      else
        text = definition_from_files(roots, type);
      // The topic then has no entry in topics, so its messages are passed over and neither decoder
      // gets them.
      if (!text) continue;
      // The same type name may be defined differently by different bags.
      const std::string key = bag + "|" + type;
      input["definitions"][key] = *text;
      // A text that does not parse is kept with a null set, so its messages are still sent to the
      // oracle and count as our failure.
      auto parsed = msg_definitions::parse_ros2msg(type, *text);
      topics[sqlite3_column_int64(s, 0)] = {key, parsed ? parsed.value() : nullptr};
    }
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db, "SELECT id, topic_id, data FROM messages ORDER BY id", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      const auto it = topics.find(sqlite3_column_int64(s, 1));
      if (it == topics.end()) continue;
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 2));
      // Copied because the blob pointer is valid only until the next step or finalize of the
      // statement.
      std::vector<std::uint8_t> blob(bytes, bytes + sqlite3_column_bytes(s, 2));
      // Payloads compressed per message are not CDR until decompressed; both sides would fail.
      if (blob.size() < 4 || blob[0] != 0 || blob[1] > 1) continue;
      const auto& [key, set] = it->second;
      const std::string type = key.substr(key.find('|') + 1);
      Sample sample{bag + " message " + std::to_string(sqlite3_column_int64(s, 0)), type, {}};
      const auto* schema = set ? set->find(type) : nullptr;
      if (schema == nullptr) {
        sample.ours = {{"ok", false}, {"error", "definition not parsed"}};
      } else if (auto msg = decode_message(*schema, blob); msg) {
        // The outermost message is no one's field, so a field type is made up for it; the fields
        // below take theirs from the schema.
        FieldType root;
        root.primitive = Primitive::Message;
        root.message = schema;
        sample.ours = {{"ok", true}, {"value", scalar_json(Value{std::move(msg.value())}, root)}};
      } else {
        sample.ours = {{"ok", false}, {"error", msg.error().text}};
      }
      // Sent under the key with the bag's name, so the oracle uses this bag's definition. Both
      // lists must grow together.
      input["messages"].push_back({{"type", key}, {"data", base64(blob)}});
      samples.push_back(std::move(sample));
      ++per_type[type];
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
  }
  ASSERT_FALSE(samples.empty());

  const std::string in = dir.file("oracle_in.json"), out = dir.file("oracle_out.json");
  // The temporary stream closes at the end of the statement, so the file is complete before node
  // reads it.
  std::ofstream(in) << input.dump();
  ASSERT_TRUE(run("node '" + (oracle / "decode.js").string() + "' '" + in + "' '" + out + "'"));
  const json theirs = json::parse(read_text(out));
  ASSERT_EQ(theirs.size(), samples.size());

  std::size_t both_decoded = 0, both_failed = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Sample& ours = samples[i];
    const json& other = theirs[i];
    SCOPED_TRACE(ours.where + " (" + ours.type + ")");
    // Disagreement about whether a message decodes ends the test here, whereas differing values
    // below are reported and the loop goes on.
    ASSERT_EQ(ours.ours["ok"], other["ok"]) << "ours: " << ours.ours.dump().substr(0, 300)
                                            << "\ntheirs: " << other.dump().substr(0, 300);
    // Rejection by both counts as agreement; the error texts are not compared.
    if (!other["ok"].get<bool>()) {
      ++both_failed;
      continue;
    }
    ++both_decoded;
    if (ours.ours["value"] != other["value"]) {
      // The diff is a JSON Patch, which names the paths that differ instead of printing both
      // messages whole.
      ADD_FAILURE() << "values differ: "
                    << json::diff(ours.ours["value"], other["value"]).dump().substr(0, 600);
    }
  }
  std::cout << "[ oracle   ] " << both_decoded << " messages decoded alike, " << both_failed
            << " rejected by both; by type:";
  for (const auto& [type, n] : per_type) std::cout << " " << type << "×" << n;
  std::cout << "\n";
  // Without this, a run in which both sides rejected everything would pass.
  EXPECT_GT(both_decoded, 0u);
}

}  // namespace
}  // namespace vantrel::bag::decode
