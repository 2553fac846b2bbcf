/*
 * Checks the ROS 1 reader and decoder against an independent JavaScript one by turning both
 * answers into the same plain text. On our side ours() opens the bags one after another, parses a
 * definition set per connection, decodes the messages against it and has flatten() write the
 * values as tokens. The test gives both sides one list of paths, sorts the lines inside each
 * file's block and compares the results by position. It skips when node, the recorded bags or the
 * npm packages can't be had.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <sstream>
#include <unordered_map>

#include "bag/decode.hpp"
#include "bag/msg_definitions.hpp"
#include "bag/ros1_bag.hpp"
#include "support/fixtures.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::bag::ros1 {
namespace {

namespace fs = std::filesystem;
using decode::Value;
using msg_definitions::Primitive;
using testing::TempDir;

// Two lowercase digits per byte, so the byte 10 gives "0a". Going through unsigned char keeps
// bytes from 0x80 up from being read as negative numbers.
std::string hex(const void* data, std::size_t size) {
  std::string out;
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) out += fmt::format("{:02x}", p[i]);
  return out;
}

// Prints the bit pattern rather than a decimal, so rounding can't hide a difference and -0.0 stays
// apart from 0.0. There is no zero padding: 1.0 gives 3ff0000000000000, but 0.0 gives just 0.
std::string bits(double x) { return fmt::format("{:x}", std::bit_cast<std::uint64_t>(x)); }

// A decoded value in the oracle script's flat form (see read_ros1.mjs).
void flatten(const Value& v, Primitive primitive, std::string& out) {
  const auto token = [&](const std::string& t) { out += " " + t; };
  if (const auto* m = v.message()) {
    for (std::size_t i = 0; i < m->fields.size(); ++i) {
      // Field names are left out, so both sides must walk the fields in schema order. The field's
      // declared primitive goes down with its value because the number branches below choose the
      // text form by it.
      flatten(m->fields[i], m->schema->fields[i].type.primitive, out);
    }
  } else if (const auto* b = std::get_if<decode::Bytes>(&v.data)) {
    token("b" + hex(b->data(), b->size()));
  } else if (const auto* d = std::get_if<std::vector<double>>(&v.data)) {
    // The count comes first and a bracket closes the list: {1.0, 2.0} gives "[2 3ff0000000000000
    // 4000000000000000 ]", and an empty list still shows up as "[0 ]".
    token(fmt::format("[{}", d->size()));
    for (double x : *d) token(bits(x));
    token("]");
  } else if (const auto* l = std::get_if<std::vector<Value>>(&v.data)) {
    token(fmt::format("[{}", l->size()));
    for (const Value& x : *l) flatten(x, primitive, out);
    token("]");
  } else if (const auto* s = v.text()) {
    token("s" + hex(s->data(), s->size()));
  } else if (const auto* flag = std::get_if<bool>(&v.data)) {
    token(*flag ? "true" : "false");
  } else if (primitive == Primitive::Int64 || primitive == Primitive::UInt64) {
    // Decimal text keeps 64-bit integers exact. As a double, 9007199254740993 (2^53 + 1) would
    // turn into 9007199254740992 and a wrong last digit would go unnoticed.
    if (const auto* i = std::get_if<std::int64_t>(&v.data)) token(std::to_string(*i));
    if (const auto* u = std::get_if<std::uint64_t>(&v.data)) token(std::to_string(*u));
  } else {
    // Other numbers are compared as doubles, so an integer 7 and a floating 7.0 give the same
    // token, 401c000000000000.
    token(bits(v.number().value_or(0)));
  }
}

// Our reader and decoder's answer in the oracle script's form.
std::string ours(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& path : paths) {
    out += "file " + path + "\n";
    auto r = Reader::open(path);
    if (!r) return out + "error " + r.error().text + "\n";
    // Made anew for each file, because the keys are connection ids and two bags may use the same
    // id for different types.
    std::unordered_map<std::uint32_t, std::shared_ptr<const msg_definitions::DefinitionSet>> sets;
    auto status = r.value().read_messages(
        [&](const Connection& c) -> core::Status {
          const std::string type = msg_definitions::normalize_type_name(ros2_type_name(c.type));
          auto set = msg_definitions::parse_definition(
              type, msg_definitions::mark_ros1_definition(c.definition));
          if (!set) return core::Error{c.topic + ": " + set.error().text};
          sets[c.id] = set.value();
          return core::ok();
        },
        [&](const MessageView& m) -> core::Status {
          const std::string type =
              msg_definitions::normalize_type_name(ros2_type_name(m.connection.type));
          // at() throws for an id it doesn't hold, so the connection callback must have stored the
          // set before that connection's first message arrives.
          const auto* spec = sets.at(m.connection.id)->find(type);
          const auto* data = reinterpret_cast<const std::uint8_t*>(m.data.data());
          auto msg = decode::decode_message(*spec, {data, m.data.size()});
          if (!msg) return core::Error{m.connection.topic + ": " + msg.error().text};
          out += fmt::format("{} {}", m.connection.topic, m.time);
          flatten(Value{std::move(msg.value())}, Primitive::Message, out);
          out += "\n";
          return core::ok();
        });
    if (!status) out += "error " + status.error().text + "\n";
  }
  return out;
}

// @foxglove/rosbag with @foxglove/rosmsg-serialization (npm) read and decode every recorded ROS 1
// bag: topics, receive times, order and every decoded value must agree.
TEST(Ros1Oracle, IndependentReaderDecodesTheSameValues) {
  if (!testing::on_path("node")) GTEST_SKIP() << "node is not installed";
  const fs::path root = testing::recorded_ros1_bags();
  if (!fs::is_directory(root)) GTEST_SKIP() << "no recorded ROS 1 bags at " << root;
  const std::string oracle = std::string(VANTREL_SOURCE_DIR) + "/tests/oracle_ros1";
  if (!fs::exists(oracle + "/node_modules/@foxglove/rosbag")) {
    const std::string install =
        "cd " + testing::shell_quote(oracle) + " && npm ci --no-audit --no-fund >/dev/null 2>&1";
    if (testing::run_shell(install, 600).status != 0) {
      GTEST_SKIP() << "npm ci failed in " << oracle << " (no registry?)";
    }
  }
  TempDir dir;
  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().extension() != ".bag") continue;
    // Numbering the copies keeps apart bags that share a file name in different folders.
    const std::string copy = dir.file(std::to_string(paths.size()) + ".bag");
    fs::copy_file(e.path(), copy);
    paths.push_back(copy);
  }
  // This is string order, so 10.bag comes before 2.bag. That does no harm, since both sides get
  // this same list.
  std::sort(paths.begin(), paths.end());
  std::string command = "node " + testing::shell_quote(oracle + "/read_ros1.mjs");
  for (const auto& p : paths) command += " " + testing::shell_quote(p);
  const auto oracle_run = testing::run_shell(command, 600);
  const bool ok = oracle_run.status == 0;
  const std::string& theirs = oracle_run.out;
  ASSERT_TRUE(ok) << "the oracle failed";
  // The oracle puts every message of a file in time order; ours keeps a chunk's storage order
  // (the recording's own, which the clock checks read). Each file's lines are compared sorted.
  const auto sorted_by_file = [](const std::string& text) {
    std::vector<std::string> lines, file;
    std::istringstream in(text);
    // Sorts and closes the current file's block. It has to run once more after the loop, or the
    // last file's lines would be lost.
    const auto flush = [&] {
      std::sort(file.begin(), file.end());
      lines.insert(lines.end(), file.begin(), file.end());
      file.clear();
    };
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("file ")) {
        flush();
        lines.push_back(line);
      } else {
        file.push_back(line);
      }
    }
    flush();
    return lines;
  };
  const auto mine = sorted_by_file(ours(paths));
  const auto expected = sorted_by_file(theirs);
  EXPECT_EQ(mine.size(), expected.size());
  std::size_t differences = 0;
  for (std::size_t i = 0; i < std::min(mine.size(), expected.size()); ++i) {
    // The increment runs for each unequal pair, also after the third, so the total stays right
    // while just the first three are printed.
    if (mine[i] != expected[i] && ++differences <= 3) {
      ADD_FAILURE() << "ours:   " << mine[i].substr(0, 600)
                    << "\noracle: " << expected[i].substr(0, 600);
    }
  }
  EXPECT_EQ(differences, 0u);
}

}  // namespace
}  // namespace vantrel::bag::ros1
