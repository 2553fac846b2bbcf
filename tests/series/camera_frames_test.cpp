// The camera frames a page carries: chosen by a reading without payloads, then decoded for the
// browser one at a time by a second reading.
#include "series/camera_frames.hpp"

#include <gtest/gtest.h>

#include <set>

#include "bag_writer.hpp"
#include "image_encode.hpp"
#include "ros_messages.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::series {
namespace {

using testing::TempDir;
namespace msgs = tools::ros_messages;

constexpr std::int64_t k_ms = 1'000'000;
constexpr std::int64_t k_t0 = 1'700'000'000'000'000'000;

// robot_a: a raw 8×4 rgb8 camera at 10 Hz over 0–0.9 s whose seventh frame has an encoding no
// browser image can be made of; robot_b: JPEG frames at 2 Hz over 0–2 s, 1 ns after robot_a's.
std::string write_bag(const TempDir& dir) {
  const std::string path = dir.file("cameras.db3");
  tools::BagWriter bag(path);
  const auto raw = bag.add_topic("/robot_a/camera/image_raw", "sensor_msgs/msg/Image");
  const auto jpeg =
      bag.add_topic("/robot_b/camera/image/compressed", "sensor_msgs/msg/CompressedImage");
  for (int i = 0; i < 10; ++i) {
    const std::int64_t t = k_t0 + i * 100 * k_ms;
    msgs::Image image;
    image.header = msgs::stamp_at(t, "cam_a");
    image.width = 8;
    image.height = 4;
    image.encoding = i == 6 ? "yuv-odd" : "rgb8";
    image.step = 8 * 3;
    image.data.assign(8 * 4 * 3, static_cast<std::uint8_t>(i * 20));
    bag.add_message(raw, t, msgs::image(image));
    if (i % 5 != 0) continue;
    msgs::CompressedImage compressed;
    compressed.header = msgs::stamp_at(t + 1, "cam_b");
    compressed.format = "jpeg";
    compressed.data =
        tools::image_encode::jpeg_from_rgb(std::vector<std::uint8_t>(16 * 8 * 3, 90), 16, 8);
    bag.add_message(jpeg, t + 1, msgs::compressed_image(compressed));
  }
  for (int i = 2; i <= 4; ++i) {
    msgs::CompressedImage compressed;
    compressed.header = msgs::stamp_at(k_t0 + i * 500 * k_ms + 1, "cam_b");
    compressed.format = "jpeg";
    compressed.data =
        tools::image_encode::jpeg_from_rgb(std::vector<std::uint8_t>(16 * 8 * 3, 90), 16, 8);
    bag.add_message(jpeg, k_t0 + i * 500 * k_ms + 1, msgs::compressed_image(compressed));
  }
  bag.finish();
  return path;
}

TEST(CameraFrameSource, ChoosesFramesWithoutImagesThenHandsEachOverDecoded) {
  TempDir dir;
  // From 0.1 s on: raw frames 1–9 (four of them kept: 1, 4, 6, 9) and JPEG frames at 0.5–2 s.
  auto opened = CameraFrameSource::open(
      write_bag(dir), {.max_frames_per_camera = 4, .start = core::UtcTime{k_t0 + 100 * k_ms}});
  ASSERT_TRUE(opened) << opened.error().text;
  CameraFrameSource& source = opened.value();
  ASSERT_EQ(source.cameras().size(), 2u);
  EXPECT_EQ(source.cameras()[0].robot, "robot_a");
  EXPECT_EQ(source.cameras()[0].frames_in_bag, 9u);
  EXPECT_EQ(source.cameras()[1].frames_in_bag, 4u);
  EXPECT_EQ(source.frames_in_bag(), 13u);

  // Mission order, offsets from the recording's first message (not the window's), and nothing
  // read of any image yet.
  struct Want {
    const char* topic;
    double offset_s;
  } const want[] = {
      {"/robot_a/camera/image_raw", 0.1},        {"/robot_a/camera/image_raw", 0.4},
      {"/robot_b/camera/image/compressed", 0.5}, {"/robot_a/camera/image_raw", 0.6},
      {"/robot_a/camera/image_raw", 0.9},        {"/robot_b/camera/image/compressed", 1.0},
      {"/robot_b/camera/image/compressed", 1.5}, {"/robot_b/camera/image/compressed", 2.0}};
  ASSERT_EQ(source.frames().size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const CameraFrameInfo& f = source.frames()[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(f.index, i);
    EXPECT_EQ(f.topic, want[i].topic);
    EXPECT_NEAR(f.offset_s, want[i].offset_s, 1e-6);
    EXPECT_EQ(f.width, 0u);
  }

  std::set<std::size_t> handed;
  std::string failure;
  auto read = source.read_frames(0, [&](const CameraFrameInfo& f, const auto& image) {
    EXPECT_TRUE(handed.insert(f.index).second) << f.index;
    if (!image) failure += std::to_string(f.index) + ": " + image.error().text;
    return core::ok();
  });
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(handed.size(), std::size(want));
  EXPECT_EQ(failure, "3: encoding \"yuv-odd\" is not supported");
  // The recorded size and encoding, filled as each frame was read.
  EXPECT_EQ(source.frames()[0].width, 8u);
  EXPECT_EQ(source.frames()[0].encoding, "rgb8");
  EXPECT_EQ(source.frames()[3].encoding, "yuv-odd");
  EXPECT_EQ(source.frames()[2].width, 16u);
  EXPECT_EQ(source.frames()[2].encoding, "jpeg");
  EXPECT_EQ(source.cameras()[0].frames_shown, 4u);
  EXPECT_EQ(source.cameras()[0].frames_failed, 1u);
  EXPECT_EQ(source.cameras()[0].problem, "");  // some of its frames show
}

TEST(CameraFrameSource, AFailingSinkEndsTheReadingWithItsText) {
  TempDir dir;
  auto opened = CameraFrameSource::open(write_bag(dir), {});
  ASSERT_TRUE(opened) << opened.error().text;
  int calls = 0;
  auto read = opened.value().read_frames(0, [&](const CameraFrameInfo&, const auto&) {
    ++calls;
    return core::Status(core::Error{"No space left on device"});
  });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, "Failed to parse data: No space left on device");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vantrel::series
