/*
 * Writes small bags with known frames, exports them as camera pages through the library or the
 * command, and checks the returned summary, the manifest inside the page and the HTML around it.
 * The two bag writers near the top fix the times, colours and faults that the expected numbers
 * further down are worked out from, so a change there has to be carried into the tests. The last
 * part gives exported pages to a Node script with Chromium, along with colours computed from the
 * recorded bag itself.
 */
#include "report/camera_page.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "bag/bag_reader.hpp"
#include "bag/decode.hpp"
#include "bag/image_codec.hpp"
#include "bag/msg_definitions.hpp"
#include "bag_writer.hpp"
#include "image_encode.hpp"
#include "ros_messages.hpp"
#include "support/browser_pages.hpp"
#include "support/fixtures.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::report {
namespace {

namespace msgs = tools::ros_messages;
using testing::on_path;
using testing::run_program;
using testing::TempDir;

// Frame times are nanoseconds counted from here, and the timestamps expected in the page follow
// from it.
constexpr std::int64_t k_t0 = 1'700'000'000'000'000'000;  // 2023-11-14T22:13:20Z

// Read as bytes, because the size of the result is compared with the page_bytes the export
// reports.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fleet of two robots, 10 frames each at 10 Hz: robot_a sends raw bgr8 frames whose colour is
// (blue 200, green 100, red 10 + frame number), robot_b JPEG frames (grey 50 + frame number) of
// which the fourth is cut in half. A lidar topic starts the mission 50 ms before the first frame.
std::string write_camera_bag(const TempDir& dir, int frames = 10) {
  const std::string path = dir.file("fleet.db3");
  tools::BagWriter bag(path);
  const auto lidar = bag.add_topic("/robot_a/scan", "sensor_msgs/msg/LaserScan");
  const auto raw = bag.add_topic("/robot_a/camera/image_raw", "sensor_msgs/msg/Image");
  const auto jpeg =
      bag.add_topic("/robot_b/camera/image/compressed", "sensor_msgs/msg/CompressedImage");
  bag.add_message(lidar, k_t0 - 50'000'000, 16);
  for (int i = 0; i < frames; ++i) {
    const std::int64_t t = k_t0 + i * 100'000'000LL;
    msgs::Image image;
    image.header = msgs::stamp_at(t, "cam_a");
    image.width = 32;
    image.height = 24;
    image.encoding = "bgr8";
    // Bytes per row: 32 pixels of three bytes with no padding, which is what the loop below fills
    // in.
    image.step = 32 * 3;
    for (int p = 0; p < 32 * 24; ++p) {
      image.data.insert(image.data.end(), {200, 100, static_cast<std::uint8_t>(10 + i)});
    }
    bag.add_message(raw, t, msgs::image(image));
    msgs::CompressedImage compressed;
    // One nanosecond after the raw frame, so in time order the cameras alternate: frame i of
    // robot_a has index 2i and frame i of robot_b has 2i + 1.
    compressed.header = msgs::stamp_at(t + 1, "cam_b");
    compressed.format = "jpeg";
    std::vector<std::uint8_t> rgb(40 * 30 * 3, static_cast<std::uint8_t>(50 + i));
    if (i == 3) {
      // Noise, so that cutting the file in half cuts its pixel data, not its header.
      for (std::size_t p = 0; p < rgb.size(); ++p) {
        // The product is taken before the shift, and the cast keeps bits 24 to 31. For p = 1 that
        // gives 0x9E, for p = 2 it gives 0x3C, so the noise is the same in each run.
        rgb[p] = static_cast<std::uint8_t>(p * 2654435761u >> 24);
      }
    }
    compressed.data = tools::image_encode::jpeg_from_rgb(rgb, 40, 30);
    // Cut after encoding, so the message around it stays well formed and the fault lies in the
    // JPEG data alone.
    if (i == 3) compressed.data.resize(compressed.data.size() / 2);
    bag.add_message(jpeg, t + 1, msgs::compressed_image(compressed));
  }
  bag.finish();
  return path;
}

// Takes the text between the assignment and the first semicolon that ends a line. JSON escapes
// line breaks inside strings, so that pair cannot occur within the manifest. The page must contain
// the assignment.
nlohmann::json manifest_in(const std::string& page) {
  const std::string start = "const manifest = ";
  const std::size_t from = page.find(start) + start.size();
  return nlohmann::json::parse(page.substr(from, page.find(";\n", from) - from));
}

// A budget of 0 means no limit, and a budget above the count keeps all frames. For 10 frames and a
// budget of 3 the middle index is half of 9, 4.5 taken up to 5. A budget of 1 has room for the
// first frame but not the last.
TEST(CameraExport, SpreadKeepsFirstAndLastAndAllWhenTheyFit) {
  struct Case {
    std::size_t count, budget;
    std::vector<std::size_t> want;
  } cases[] = {
      {5, 0, {0, 1, 2, 3, 4}},
      {5, 600, {0, 1, 2, 3, 4}},
      {10, 3, {0, 5, 9}},
      {10, 1, {0}},
      {0, 3, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(spread_frames(c.count, c.budget), c.want) << c.count;
  const auto many = spread_frames(27'000, 600);
  ASSERT_EQ(many.size(), 600u);
  EXPECT_EQ(many.front(), 0u);
  EXPECT_EQ(many.back(), 26'999u);
  // Looks for a neighbour that is not larger than the one before it. Finding none proves the
  // indices strictly increase, so no frame is picked twice.
  EXPECT_TRUE(std::adjacent_find(many.begin(), many.end(), std::greater_equal<>()) == many.end());
}

// Uses the bag of two cameras with ten frames each, one of them damaged, and follows the same
// frames through the summary, the HTML and the manifest.
TEST(CameraExport, EveryCameraIsItsOwnStripWithItsFramesEmbedded) {
  TempDir dir;
  const std::string bag = write_camera_bag(dir);
  const std::string out = dir.file("page.html");
  auto done =
      export_camera_page(bag, out, {.mission_id = "m-1", .mission_name = "fleet (1700000000)"});
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done.value().cameras, 2u);
  EXPECT_EQ(done.value().frames_in_bag, 20u);
  EXPECT_EQ(done.value().frames_shown, 20u);
  // The cut JPEG is among the 20 frames shown as well: a frame that fails keeps its place in the
  // timeline.
  EXPECT_EQ(done.value().frames_failed, 1u);

  const std::string page = slurp(out);
  EXPECT_EQ(done.value().page_bytes, page.size());
  EXPECT_NE(page.find("showing all 20 frames"), std::string::npos);
  // "/9j/" is the base64 form of FF D8 FF, the start of a JPEG, so the raw bgr8 frame has been
  // encoded for the browser.
  EXPECT_NE(page.find(R"(<i id="f0" data-src="data:image/jpeg;base64,/9j/)"), std::string::npos);
  // The damaged frame is number 3 of robot_b, which is index 2 * 3 + 1 = 7 in time order.
  EXPECT_NE(page.find(R"(<i id="f7" data-error="JPEG data is truncated or damaged"></i>)"),
            std::string::npos);
  // Double braces mark the template's slots, so none may be left once the page is filled.
  EXPECT_EQ(page.find("{{"), std::string::npos);

  const auto manifest = manifest_in(page);
  EXPECT_EQ(manifest["mission_id"], "m-1");
  EXPECT_EQ(manifest["total_frames"], 20);
  const auto& frames = manifest["frames"];
  ASSERT_EQ(frames.size(), 20u);
  // Time order across cameras; offsets from the lidar scan that starts the mission.
  const nlohmann::json first = {{"index", 0},
                                {"timestamp", "2023-11-14T22:13:20+00:00"},
                                {"width", 32},
                                {"height", 24},
                                {"encoding", "bgr8"},
                                {"event_index", 0},
                                {"topic", "/robot_a/camera/image_raw"},
                                {"robot", "robot_a"},
                                {"offset_s", 0.05}};
  EXPECT_EQ(frames[0], first);
  EXPECT_EQ(frames[7]["topic"], "/robot_b/camera/image/compressed");
  EXPECT_EQ(frames[7]["robot"], "robot_b");
  EXPECT_EQ(frames[7]["encoding"], "jpeg");
  // A CompressedImage message has no width field, so 40 has to come from the picture itself.
  EXPECT_EQ(frames[1]["width"], 40);

  // Each camera with the rate measured from its frames' times: 10 frames 100 ms apart.
  const nlohmann::json raw_camera = {{"topic", "/robot_a/camera/image_raw"},
                                     {"robot", "robot_a"},
                                     {"type", "sensor_msgs/msg/Image"},
                                     {"frames_in_bag", 10},
                                     {"rate_per_s", 10.0},
                                     {"rate", "10 /s"},
                                     {"problem", ""}};
  ASSERT_EQ(manifest["cameras"].size(), 2u);
  // Ten frames span nine gaps, 0.9 s in all, and 9 / 0.9 gives 10 per second. Dividing the ten
  // frames by that span would give about 11.1.
  EXPECT_EQ(manifest["cameras"][0], raw_camera);
  EXPECT_EQ(manifest["cameras"][1]["topic"], "/robot_b/camera/image/compressed");
  // The header on the shared shell labels what it shows.
  for (const std::string& want : std::vector<std::string>{
           "<title>Camera Timeline - fleet</title>", "<dt>Mission ID</dt><dd><code>m-1</code></dd>",
           "<dt>Recording</dt><dd><code>" + bag + "</code>",
           "<dt>Read at</dt><dd>2023-11-14 22:13:20 UTC</dd>", "<dt>Duration</dt><dd>950 ms</dd>",
           "<dt>Version</dt><dd>vantrel "}) {
    // The 950 ms are the 50 ms between the lidar scan and the first frame plus nine gaps of 100
    // ms.
    EXPECT_NE(page.find(want), std::string::npos) << want;
  }
  EXPECT_EQ(page.find("FPS"), std::string::npos);
}

// Frames of a camera topic that cannot become an image: the reason each camera gives once, in
// its manifest entry and on each of its frames.
std::string write_undecodable_bag(const TempDir& dir) {
  const std::string path = dir.file("odd.db3");
  tools::BagWriter bag(path);
  const auto thermal = bag.add_topic("/thermal/image_raw", "sensor_msgs/msg/Image");
  const auto events = bag.add_topic("/dvs/camera/events", "dvs_msgs/msg/EventArray");
  const auto custom = bag.add_topic("/robot/camera/frame", "acme_msgs/msg/Frame");
  for (int i = 0; i < 5; ++i) {
    const std::int64_t t = k_t0 + i * 200'000'000LL;
    msgs::Image image;
    image.width = 4;
    image.height = 2;
    image.encoding = "thermal_y16x";
    // Four pixels of two bytes, and two such rows make the 16 bytes of data. The sizes agree, so
    // the encoding's name is what stands in the way of an image.
    image.step = 8;
    image.data.assign(16, 7);
    bag.add_message(thermal, t, msgs::image(image));
    // The offsets of 1 and 2 ns settle the order within each round: thermal, events, custom. Frame
    // f1 is therefore the first of the event camera.
    bag.add_message(events, t + 1, 64);
    bag.add_message(custom, t + 2, 32);
  }
  bag.finish();
  return path;
}

// Three cameras fail for three different reasons, and each reason has to read the same in the
// summary, the manifest and the command's messages.
TEST(CameraExport, CamerasWithoutAnyImageKeepTheirTimelineWithTheReason) {
  TempDir dir;
  const std::string out = dir.file("page.html");
  auto done = export_camera_page(write_undecodable_bag(dir), out, {});
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done.value().cameras, 3u);
  EXPECT_EQ(done.value().frames_shown, 15u);
  // Shown and failed overlap: all 15 frames have a place on the timeline and none of them has a
  // picture.
  EXPECT_EQ(done.value().frames_failed, 15u);
  struct Case {
    std::string topic, problem;
  } cases[] = {
      {"/thermal/image_raw", "encoding \"thermal_y16x\" is not supported"},
      {"/dvs/camera/events",
       "dvs_msgs/EventArray messages are an event camera's events, not images"},
      {"/robot/camera/frame",
       "acme_msgs/Frame is not an image type this page can decode (it shows sensor_msgs/Image and "
       "sensor_msgs/CompressedImage)"},
  };
  const std::string page = slurp(out);
  const auto manifest = manifest_in(page);
  // Checked with ASSERT because the loop below indexes per_camera by the position of the case.
  ASSERT_EQ(done.value().per_camera.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const CameraSummary& c = done.value().per_camera[i];
    EXPECT_EQ(c.topic, cases[i].topic);
    EXPECT_EQ(c.problem, cases[i].problem);
    EXPECT_EQ(c.frames_shown, 5u);
    EXPECT_EQ(c.frames_failed, 5u);
    EXPECT_EQ(manifest["cameras"][i]["problem"], cases[i].problem);
    // Five frames 200 ms apart span four gaps, 0.8 s, which makes 5 per second even though no
    // frame can be decoded.
    EXPECT_EQ(manifest["cameras"][i]["rate"], "5 /s") << c.topic;
  }
  EXPECT_EQ(manifest["frames"].size(), 15u);
  // The apostrophe is escaped here because the text stands in an HTML attribute; in the manifest
  // the same reason is compared unescaped.
  EXPECT_NE(
      page.find(
          R"(<i id="f1" data-error="dvs_msgs/EventArray messages are an event camera&#x27;s events, not images"></i>)"),
      std::string::npos);

  // The command writes the page, names each camera with its reason and succeeds.
  const std::string bag = write_undecodable_bag(dir);
  const auto r = testing::run_vantrel({"replay", bag, "--export-camera", dir.file("cli.html")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir.file("cli.html")));
  for (const Case& c : cases) {
    EXPECT_NE(r.err.find("⚠️  No frame of " + c.topic + " can be shown (" + c.problem +
                         "); the page shows its timeline\n"),
              std::string::npos)
        << r.err;
  }
  // The reason given for each camera already covers its frames, so the general message about
  // undecodable frames must not appear too.
  EXPECT_EQ(r.err.find("could not be decoded"), std::string::npos) << r.err;
}

TEST(CameraExport, BudgetSpreadsTheFramesOverTheMission) {
  TempDir dir;
  const std::string bag = write_camera_bag(dir);
  const std::string out = dir.file("page.html");
  auto done = export_camera_page(bag, out, {.max_frames_per_camera = 3});
  ASSERT_TRUE(done) << done.error().message();
  // The budget holds per camera, so two cameras with 3 frames each give 6.
  EXPECT_EQ(done.value().frames_shown, 6u);
  const std::string page = slurp(out);
  EXPECT_NE(page.find("showing 6 of 20 frames"), std::string::npos);
  std::vector<double> offsets;
  const auto manifest = manifest_in(page);
  for (const auto& f : manifest["frames"]) {
    // One camera is enough to check the spread; robot_b's frames lie 1 ns later.
    if (f["robot"] == "robot_a") offsets.push_back(f["offset_s"]);
  }
  // Frames 0, 5 and 9 at 100 ms steps, plus the 50 ms by which the lidar scan comes first. The
  // doubles are compared exactly, so the manifest must hold these very values.
  EXPECT_EQ(offsets, (std::vector<double>{0.05, 0.55, 0.95}));
}

// The four frames hold 307,200 bytes of noise each, which compresses badly. Base64 turns three
// bytes into four, so a page of 200,000 bytes leaves less than 37,500 bytes for each picture and
// they can fit only if made smaller.
TEST(CameraExport, PageSizeBudgetScalesFramesDownRatherThanDroppingThem) {
  TempDir dir;
  const std::string path = dir.file("big.db3");
  {
    // The inner block ends the writer's life before the export opens the bag.
    tools::BagWriter bag(path);
    const auto cam = bag.add_topic("/camera/image_raw", "sensor_msgs/msg/Image");
    for (int i = 0; i < 4; ++i) {
      msgs::Image image;
      image.width = 640;
      image.height = 480;
      image.encoding = "mono8";
      image.step = 640;
      for (std::uint32_t p = 0; p < 640 * 480; ++p) {
        // Here p has 32 bits, so the product wraps and the shift leaves its top byte.
        image.data.push_back(static_cast<std::uint8_t>((p * 2654435761u) >> 24));  // noise
      }
      bag.add_message(cam, k_t0 + i, msgs::image(image));
    }
  }
  const std::string out = dir.file("page.html");
  auto done = export_camera_page(path, out, {.max_page_bytes = 200'000});
  ASSERT_TRUE(done) << done.error().message();
  // Together with the size limit below, this shows that the page was kept small without giving up
  // a frame.
  EXPECT_EQ(done.value().frames_failed, 0u);
  EXPECT_LE(done.value().page_bytes, 200'000u);
}

// The same name stands in the title, in the heading and in the script, and HTML and script need
// different escaping.
TEST(CameraExport, MissionNameIsEscapedWhereverItStands) {
  TempDir dir;
  const std::string bag = write_camera_bag(dir, 1);
  const std::string out = dir.file("page.html");
  // Braces too: a name must never be read back as a template slot.
  const std::string name = "</script><b>&'\"{{manifest}}";
  ASSERT_TRUE(export_camera_page(bag, out, {.mission_name = name}));
  const std::string page = slurp(out);
  // The braces come through unchanged, which shows that the inserted name was not searched for
  // slots again.
  const std::string escaped = "&lt;/script&gt;&lt;b&gt;&amp;&#x27;&quot;{{manifest}}";
  EXPECT_NE(page.find("<title>Camera Timeline - " + escaped + "</title>"), std::string::npos);
  EXPECT_NE(page.find(escaped + "</h1>"), std::string::npos);
  EXPECT_NE(page.find(R"("\u003c/script>\u003cb>&'\"{{manifest}}")"), std::string::npos);
  // First and last match are the same, so the name has not added a closing tag of its own.
  EXPECT_EQ(page.find("</script>"), page.rfind("</script>"));
  EXPECT_EQ(page.find("<b>"), std::string::npos);
}

// The three failures are a bag without a camera, a target in a folder that does not exist and a
// target that is itself a folder. Afterwards a good export replaces an existing file.
TEST(CameraExport, FailuresLeaveNoFileAndCarryTheirText) {
  TempDir dir;
  const std::string camera_bag = write_camera_bag(dir, 2);
  const std::string lidar_bag = dir.file("lidar.db3");
  {
    tools::BagWriter bag(lidar_bag);
    bag.add_message(bag.add_topic("/scan", "sensor_msgs/msg/LaserScan"), k_t0, 16);
  }
  struct Case {
    std::string bag, out, want;
  } cases[] = {
      {lidar_bag, dir.file("out/a.html"), "No camera frames found in mission"},
      {camera_bag, dir.file("missing/page.html"),
       "cannot write " + dir.file("missing/page.html") +
           ": No such file or directory (os error 2)"},
      {camera_bag, dir.file("out"),
       "cannot write " + dir.file("out") + ": Is a directory (os error 21)"},
  };
  // The cases above hold just paths, so creating the folder here is early enough. It must exist
  // before the loop, since the third case needs a directory as its target.
  std::filesystem::create_directory(dir.file("out"));
  for (const Case& c : cases) {
    auto written = export_camera_page(c.bag, c.out, {});
    ASSERT_FALSE(written) << c.out;
    EXPECT_EQ(written.error().message(), c.want);
  }
  // Covers temporary files as well as the page itself.
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("out")));

  // A replaced file keeps its mode and nothing else is left beside it.
  const std::string out = dir.file("out/page.html");
  std::ofstream(out) << "old";
  // Mode 0600 differs from the 0644 a new file gets under the common umask of 022, so the check
  // below can tell a kept mode from a default one.
  std::filesystem::permissions(
      out, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(export_camera_page(camera_bag, out, {}));
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // One entry means the page alone, with no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("out")),
                          std::filesystem::directory_iterator()),
            1);
}

// ---- The page in a real browser -------------------------------------------------------------

// The mean colour of the 5×5 pixels around the centre of each camera's first frame, decoded
// straight from the bag, by topic.
nlohmann::ordered_json centre_colours(const std::string& bag_path) {
  // Reads the bag without going through the page, so the result can serve as the expected value
  // for it. A bag whose layout cannot be read gives an empty object.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto layout = bag::read_layout(bag_path);
  if (!layout) return out;
  std::vector<bag::BagTopic> topics;
  bag::decode::BagDefinitions definitions;
  bag::MessageHandler h;
  h.with_payload = true;
  // on_message receives a topic as an index into this list, so topics have to be stored in the
  // order they are announced.
  h.on_topic = [&](const bag::BagTopic& t) {
    topics.push_back(t);
    if (!t.definition.empty()) {
      definitions.try_emplace(bag::msg_definitions::normalize_type_name(t.type), t.definition);
    }
    return core::ok();
  };
  h.on_message = [&](std::size_t topic, std::int64_t, std::string_view payload) {
    const auto type = bag::msg_definitions::normalize_type_name(topics[topic].type);
    const bool raw = type == "sensor_msgs/Image";
    // Returning ok skips the message and lets the reading go on; the same holds for the frames
    // below that cannot be decoded.
    if (!raw && type != "sensor_msgs/CompressedImage") return core::ok();
    auto set = bag::decode::definitions_for(topics[topic].type, definitions);
    const std::span<const std::uint8_t> blob(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                             payload.size());
    auto msg = bag::decode::decode_message(*set->find(type), blob);
    if (!msg) return core::ok();
    const auto& v = msg.value();
    const auto data = std::get<bag::decode::Bytes>(bag::decode::value_at(v, {"data"})->data);
    // A raw image needs its encoding, size, row length and byte order from the message, while a
    // compressed one carries what it needs in its data.
    auto rgb = raw ? bag::image_codec::raw_to_rgb(
                         {*bag::decode::field_text(v, {"encoding"}),
                          static_cast<std::uint32_t>(*bag::decode::field_number(v, {"width"})),
                          static_cast<std::uint32_t>(*bag::decode::field_number(v, {"height"})),
                          static_cast<std::uint32_t>(*bag::decode::field_number(v, {"step"})),
                          *bag::decode::field_number(v, {"is_bigendian"}) != 0, data})
                   : bag::image_codec::compressed_to_rgb(data);
    if (!rgb) return core::ok();
    const auto& img = rgb.value();
    // For a width of 32 the window starts at 14 and covers columns 14 to 18. Below a width of 4
    // the subtraction would wrap around, so the window starts at 0, and the minimum in the next
    // step keeps it inside the image.
    const std::uint32_t x0 = img.width / 2 >= 2 ? img.width / 2 - 2 : 0;
    const std::uint32_t y0 = img.height / 2 >= 2 ? img.height / 2 - 2 : 0;
    const std::uint32_t w = std::min(5u, img.width - x0), hh = std::min(5u, img.height - y0);
    double sum[3] = {0, 0, 0};
    for (std::uint32_t y = y0; y < y0 + hh; ++y) {
      for (std::uint32_t x = x0; x < x0 + w; ++x) {
        for (int c = 0; c < 3; ++c)
          sum[c] += img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 3 + c];
      }
    }
    // The first frame that decodes sets the topic's colour and later ones leave it alone, so a
    // damaged first frame does not leave the topic without a value.
    if (!out.contains(topics[topic].name)) {
      // Divides by the pixels really summed, which are fewer than 25 in a very small image.
      out[topics[topic].name] = {std::lround(sum[0] / (w * hh)), std::lround(sum[1] / (w * hh)),
                                 std::lround(sum[2] / (w * hh))};
    }
    return core::ok();
  };
  (void)bag::read_messages(layout.value(), h);
  return out;
}

// Each exported page gets a folder of its own under the temporary directory, and the script
// receives that directory as a whole. Without Chromium or node the test is skipped.
TEST(CameraPageInBrowser, FramesRenderWithTheirPixelsAndThePlayerWorks) {
  const std::string chromium = "/usr/bin/chromium";
  if (::access(chromium.c_str(), X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  if (!on_path("node")) GTEST_SKIP() << "node is not installed";

  TempDir dir;
  std::filesystem::create_directory(dir.path() / "fleet");
  // If either piece got through as markup, it would set window.pwned in the page: the script
  // element directly, the image through its failed load.
  const std::string hostile =
      "</script><script>window.pwned=1</script><img src=x onerror=\"window.pwned=2\">'&\"";
  ASSERT_TRUE(export_camera_page(write_camera_bag(dir), dir.file("fleet/camera.html"),
                                 {.mission_name = hostile}));
  std::filesystem::create_directory(dir.path() / "odd");
  ASSERT_TRUE(export_camera_page(write_undecodable_bag(dir), dir.file("odd/camera.html"),
                                 {.mission_id = "m-2", .mission_name = "odd"}));
  // axe-core comes from tests/browser's npm packages; without them the page is checked all the
  // same.
  (void)testing::browser_pages_missing();

  // The recorded sample: one raw bgr8 Image and one CompressedImage, exported by the binary.
  std::string sample_page;
  const auto sample_dir = testing::recorded_bags() / "klintan-rosbag2js";
  // The recorded sample is optional; without it the generated pages are still checked.
  if (std::filesystem::is_directory(sample_dir)) {
    const std::string copy = testing::copy_recorded("klintan-rosbag2js", dir);
    std::filesystem::create_directory(dir.path() / "sample");
    const auto r = testing::run_vantrel(
        {"replay", copy + "/sample.db3", "--export-camera", dir.file("sample/camera.html")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("📖 Open in browser: xdg-open " + dir.file("sample/camera.html")),
              std::string::npos)
        << r.out;
    // The expected colours come from the bag and not from the exported page. The temporary stream
    // closes here, before the script starts.
    std::ofstream(dir.file("sample/expected.json")) << centre_colours(copy + "/sample.db3").dump();
  }

  const std::filesystem::path artifacts =
      std::filesystem::path(VANTREL_BUILD_DIR) / "test-artifacts";
  // Kept in the build directory, because the temporary one goes away with the test and the
  // screenshot should outlast it.
  std::filesystem::create_directories(artifacts);
  const auto r =
      run_program({"node", std::string(VANTREL_SOURCE_DIR) + "/tests/browser/camera_page_test.mjs",
                   chromium, dir.path().string(), (artifacts / "camera_timeline.png").string()},
                  {.timeout_seconds = 240});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::exists(artifacts / "camera_timeline.png"));
}

}  // namespace
}  // namespace vantrel::report
