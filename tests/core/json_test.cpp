/*
 * Pins the JSON text of numbers and whole documents. The first test covers the double and float
 * forms of the number writer; the second passes one document through the compact and pretty
 * layouts and both float modes, then checks key order and invalid UTF-8. Expected strings are
 * compared byte for byte, so a change in spacing or digits fails here.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantrel::core {
namespace {

TEST(JsonNumber, ShortestFormsWithPointAndNullForNonFinite) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* want;
  };
  // Whole numbers keep a decimal point, so 3.0 still looks like a float to a reader of the JSON.
  // JSON has no NaN or infinity, which is why these become null.
  const Case wide[] = {
      {static_cast<double>(0.7f), "0.699999988079071"},
      {3.0, "3.0"},
      {-2.0, "-2.0"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {1e17, "100000000000000000.0"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& c : wide) EXPECT_EQ(json_number(c.value), c.want) << c.want;

  struct Case32 {
    float value;
    const char* want;
  };
  // A float needs only enough digits to identify it as a float: 2/3 * 100 ends at 66.66667 rather
  // than showing the digits of its widened double.
  const Case32 narrow[] = {
      {2.0f / 3.0f * 100.0f, "66.66667"},
      {1.0f / 3.0f * 100.0f, "33.333336"},
      {100.0f, "100.0"},
      {50.0f, "50.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : narrow) EXPECT_EQ(json_number(c.value), c.want) << c.want;
}

TEST(WriteJson, CompactAndPrettyLayouts) {
  nlohmann::ordered_json doc;
  doc["zeta"] = 1;
  doc["alpha"] = {{"list", nlohmann::ordered_json::array()},
                  {"obj", nlohmann::ordered_json::object()}};
  // nlohmann::json stores 0.7f as a double, so the writer's float mode decides whether it prints
  // as 0.7 or 0.699999988079071.
  doc["items"] = {0.7f, true, nullptr, "é\"\n"};
  EXPECT_EQ(write_json(doc, JsonLayout::Compact, JsonFloats::F32),
            R"({"zeta":1,"alpha":{"list":[],"obj":{}},"items":[0.7,true,null,"é\"\n"]})");
  EXPECT_EQ(
      write_json(doc, JsonLayout::Compact, JsonFloats::F64),
      R"({"zeta":1,"alpha":{"list":[],"obj":{}},"items":[0.699999988079071,true,null,"é\"\n"]})");
  EXPECT_EQ(write_json(doc, JsonLayout::Pretty, JsonFloats::F32),
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"alpha\": {\n"
            "    \"list\": [],\n"
            "    \"obj\": {}\n"
            "  },\n"
            "  \"items\": [\n"
            "    0.7,\n"
            "    true,\n"
            "    null,\n"
            "    \"é\\\"\\n\"\n"
            "  ]\n"
            "}");
  // A sorted json object writes its keys in ascending byte order whatever the insertion order.
  nlohmann::json sorted;
  // In byte order B (0x42) precedes a (0x61), and _ (0x5f) precedes b (0x62), which puts a_b
  // before ab.
  sorted["b"] = 1;
  sorted["B"] = 2;
  sorted["a_b"] = 3;
  sorted["ab"] = 4;
  EXPECT_EQ(write_json(sorted, JsonLayout::Compact, JsonFloats::F64),
            R"({"B":2,"a_b":3,"ab":4,"b":1})");
  // Invalid UTF-8 in a string does not stop the writer.
  EXPECT_EQ(write_json(nlohmann::json("a\xff"), JsonLayout::Compact, JsonFloats::F64),
            "\"a\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace vantrel::core
