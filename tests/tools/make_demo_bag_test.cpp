#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "bag/bag_reader.hpp"
#include "bag/topic_kind.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

// The demo bag carries real messages: every recognised topic decodes, with plausible values.
TEST(MakeDemoBag, EveryPayloadDecodesToRealValues) {
  testing::TempDir dir;
  const std::string path = dir.file("demo.db3");
  const auto generated = testing::run_program({VANTREL_DEMO_GENERATOR, path, "3"});
  ASSERT_EQ(generated.status, 0) << generated.err;
  std::ostringstream warnings;
  auto loaded = bag::load_mission(path, {.decode = true, .warnings = &warnings});
  ASSERT_TRUE(static_cast<bool>(loaded));
  EXPECT_EQ(warnings.str(), "");
  std::size_t seen[5] = {};
  for (const auto& e : loaded.value().events) {
    if (const auto* s = e.get<core::LidarScan>()) {
      EXPECT_EQ(s->ranges.size(), 360u);
      EXPECT_TRUE(s->frame_id == "robot1/base_scan" || s->frame_id == "robot2/base_scan")
          << s->frame_id;
      // The room is 12 m wide, so no wall is further away than its diagonal.
      for (float r : s->ranges) EXPECT_LT(r, 17.0f);
      ++seen[0];
    } else if (const auto* c = e.get<core::CameraFrame>()) {
      // Raw frames carry their size; compressed ones keep it inside the JPEG.
      if (c->encoding == "jpeg") {
        EXPECT_EQ(c->width, 0u);
      } else {
        EXPECT_EQ(c->width, 80u);
        EXPECT_EQ(c->encoding, "mono8");
      }
      ++seen[1];
    } else if (const auto* i = e.get<core::ImuData>()) {
      EXPECT_NEAR(i->linear_acceleration.z, 9.81, 0.2);
      ++seen[2];
    } else if (const auto* o = e.get<core::OdometryUpdate>()) {
      EXPECT_NEAR(std::hypot(o->position.x, o->position.y), 3.0, 1e-9);
      ++seen[3];
    } else if (const auto* p = e.get<core::RobotPose>()) {
      EXPECT_FALSE(p->confidence.has_value());
      ASSERT_TRUE(p->header_stamp.has_value());
      // Sensors stamp before the recorder receives; robot1's recorder clock jumps 2 s back
      // late in the mission, so its later poses arrive "before" they were stamped.
      if (p->robot_id == "robot2") {
        EXPECT_LT(*p->header_stamp, e.timestamp());
      } else {
        EXPECT_LT(p->header_stamp->unix_ns, e.timestamp().unix_ns + 2'000'000'000);
      }
      ++seen[4];
    }
  }
  for (std::size_t n : seen) EXPECT_GT(n, 0u);
}

}  // namespace
}  // namespace vantrel
