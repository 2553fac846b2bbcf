#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "bag_writer.hpp"
#include "ros_messages.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

using testing::run_vantrel;
using testing::slurp;
using testing::TempDir;
using testing::without_log_lines;

// Bag file names reach the terminal, JSON, HTML and the dashboard script. Each medium gets them
// escaped its own way, and none of them lets the name change what the output does.
TEST(HostileNames, FileNamesAreEscapedForEveryMedium) {
  const std::vector<std::string> stems = {
      "it's \"quoted\"", "<script>alert(1)<!-- x -->", "fish & chips",
      "two\nlines",      "bell\x07 and \x1b[2Jclear",  "$(touch pwned)`id`",
  };
  for (const std::string& stem : stems) {
    SCOPED_TRACE(stem);
    TempDir dir;
    const std::string bag = dir.file(stem + ".db3");
    {
      tools::BagWriter writer(bag);
      auto cam = writer.add_topic("/camera/image_raw", "sensor_msgs/msg/Image");
      // Real frames: the camera page refuses a bag none of whose frames can be shown.
      tools::ros_messages::Image image;
      image.width = 2;
      image.height = 1;
      image.encoding = "mono8";
      image.step = 2;
      image.data = {0, 255};
      writer.add_message(cam, 1'000'000'000, tools::ros_messages::image(image));
      writer.add_message(cam, 2'000'000'000, tools::ros_messages::image(image));
    }

    // Terminal: no raw control byte anywhere in what the program prints.
    auto r = run_vantrel({"analyze", bag});
    EXPECT_EQ(r.status, 0) << r.err;
    for (char c : r.out) {
      const bool control = (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f;
      EXPECT_FALSE(control) << "raw control byte " << int(c);
    }
    // The whole name stays on its one line, right above the rule.
    const std::string stats = r.out;
    const auto title = stats.find("\n📊 Mission Analysis: ");
    ASSERT_EQ(title, 0u) << stats;
    EXPECT_EQ(stats.find("\n", title + 1) + 1, stats.find("━"));

    // JSON: parses, and the name comes back exactly.
    r = run_vantrel({"analyze", bag, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    const std::string name = doc["data"]["mission_name"];
    EXPECT_EQ(name.rfind(stem + " (", 0), 0u) << name;

    // HTML: the name is text, never markup.
    const std::string page = dir.file("page.html");
    r = run_vantrel({"replay", bag, "--export-camera", page});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = slurp(page);
    EXPECT_EQ(html.find("<script>alert(1)"), std::string::npos);
    EXPECT_EQ(html.find("<!-- x -->"), std::string::npos);
    if (stem == "fish & chips") {
      EXPECT_NE(html.find("<title>Camera Timeline - fish &amp; chips</title>"), std::string::npos);
    }
  }
}

TEST(HostileNames, NonUtf8FileNamesAreRefusedAsUsageErrors) {
  const auto r = run_vantrel({"analyze", "bad\xff\xfe.db3"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("invalid UTF-8"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vantrel
