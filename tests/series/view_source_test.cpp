// The mission page's one reading of a bag: density strips and longest gaps, min/max decimation,
// message samples and camera frames to their budgets, plots of message fields, and its errors.
#include "series/view_source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "bag_writer.hpp"
#include "core/json.hpp"
#include "report/message_json.hpp"
#include "ros_messages.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::series {
namespace {

using testing::TempDir;
namespace msgs = tools::ros_messages;

// Checks the reader end to end against a small synthetic bag, and the bucketing and plot-request
// parsing directly without one. Each test that reads a bag writes its own into a temporary folder,
// starts from the shared options, changes the settings it is about, and then inspects either the
// returned data or the error. The message times are chosen so that counts, gaps and bucket
// positions can be worked out by hand. The expected numbers therefore depend on the writer:
// changing a rate, offset or silence there means recalculating them.
constexpr std::int64_t k_ms = 1'000'000;
// Nanoseconds, kept as an integer: near 1.7e18 a double can only step by 256 ns, so times become
// seconds only relative to this start.
constexpr std::int64_t k_t0 = 1'700'000'000'000'000'000;

// Passed to the reader as its `describe_message` callback. The JSON it builds is what the samples
// carry, which is why a test can parse a sample and look up a message field.
ViewMessage as_cat_prints(const bag::decode::MessageValue& m) {
  return ViewMessage{0,
                     core::write_json(report::decoded_message_json(m, false),
                                      core::JsonLayout::Compact, core::JsonFloats::F64),
                     ""};
}

// /rosout at 0 s; /robot1/odom at 10 Hz over 0–10 s and 20–30 s (position.x = the second, with
// one spike of 100 at 5 s); a 4×2 rgb8 camera at 1 Hz over 0–30 s.
std::string write_bag(const TempDir& dir) {
  const std::string path = dir.file("gap.db3");
  tools::BagWriter bag(path);
  const auto rosout = bag.add_topic("/rosout", "rcl_interfaces/msg/Log");
  const auto odom = bag.add_topic("/robot1/odom", "nav_msgs/msg/Odometry");
  const auto camera = bag.add_topic("/robot1/camera/image_raw", "sensor_msgs/msg/Image");
  msgs::Log line;
  line.msg = "starting";
  bag.add_message(rosout, k_t0, msgs::log(line));
  for (int i = 0; i < 300; ++i) {
    // Skips i = 100 to 199, which leaves 200 messages. The last one before the silence is at 9.9 s
    // and the next at 20.0 s, so the gap is 10.1 s, not 10.
    if (i >= 100 && i < 200) continue;  // ten silent seconds
    const std::int64_t t = k_t0 + i * 100 * k_ms;
    msgs::Odometry o;
    o.header = msgs::stamp_at(t, "odom");
    // The other values climb by 0.1 to 29.9, so 100 can only come from the message at 5 s.
    o.position = {i == 50 ? 100.0 : i * 0.1, 0, 0};
    o.linear = {0.5, 0, 0};
    bag.add_message(odom, t, msgs::odometry(o));
  }
  for (int i = 0; i < 30; ++i) {
    // The 50 ms offset puts the frames at 0.05 to 29.05 s, so the odometry message at 29.9 s stays
    // the last one and sets the mission's end.
    const std::int64_t t = k_t0 + i * 1000 * k_ms + 50 * k_ms;
    msgs::Image image;
    image.header = msgs::stamp_at(t, "camera");
    image.width = 4;
    image.height = 2;
    image.encoding = "rgb8";
    // Bytes per row: 4 pixels of 3 bytes. Two rows make the 24 bytes of data below, so width,
    // height, step and data must change together.
    image.step = 12;
    // Gives each frame its own grey level; the largest, 29 * 8 = 232, still fits a byte.
    image.data.assign(24, static_cast<std::uint8_t>(i * 8));
    bag.add_message(camera, t, msgs::image(image));
  }
  bag.finish();
  return path;
}

ViewOptions options_for_tests() {
  ViewOptions o;
  o.buckets = 60;  // half a second each over the 29.9 s mission
  o.samples_per_lane = 10;
  o.max_frames_per_camera = 5;
  o.threads = 1;
  o.describe_message = as_cat_prints;
  return o;
}

// The reference points into `d`, which must outlive it. A missing lane throws, which fails the
// calling test rather than handing back an empty lane.
const ViewLane& lane_of(const ViewData& d, const std::string& topic) {
  for (const auto& l : d.lanes) {
    if (l.topic == topic) return l;
  }
  throw std::runtime_error("no lane " + topic);
}

TEST(MinMaxBuckets, KeepsSpikesAndBreaksAtGaps) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> points;
    std::vector<double> want_t, want_v;  // NaN in want_v: a gap point
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"spike inside a bucket survives", {{0.1, 1}, {0.2, 9}, {0.3, 2}}, {0.1, 0.2}, {1, 9}},
      {"max before min keeps time order", {{0.1, 5}, {0.4, -5}}, {0.1, 0.4}, {5, -5}},
      {"one empty bucket is no gap", {{0.5, 1}, {2.5, 1}}, {0.5, 2.5}, {1, 1}},
      {"two empty buckets are a gap", {{0.5, 1}, {3.5, 2}}, {0.5, 1, 3.5}, {1, nan, 2}},
      {"outside the window and NaN ignored", {{-1, 7}, {11, 7}, {0.5, nan}, {0.6, 3}}, {0.6}, {3}},
      {"the end belongs to the last bucket", {{10, 4}}, {10}, {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ten buckets of one second. In the two-empty case 0.5 falls in bucket 0 and 3.5 in bucket 3,
    // and the gap point sits at 1, where the first empty bucket begins. A time of exactly 10 would
    // index bucket 10, so it has to be folded into bucket 9.
    MinMaxBuckets b(0, 10, 10);
    for (auto [t, v] : c.points) b.add(t, v);
    const auto s = b.series("x", "m");
    ASSERT_EQ(s.t, c.want_t);
    ASSERT_EQ(s.v.size(), c.want_v.size());
    for (std::size_t i = 0; i < s.v.size(); ++i) {
      // NaN compares unequal even to itself, so an expected gap point needs its own check.
      if (std::isnan(c.want_v[i])) {
        EXPECT_TRUE(std::isnan(s.v[i])) << i;
      } else {
        EXPECT_EQ(s.v[i], c.want_v[i]) << i;
      }
    }
  }
}

TEST(MinMaxBuckets, PointsAreBoundedByBucketsWhateverTheInput) {
  // Buckets of 2 s take 4000 points each, and the sine runs through 40 radians in each of them, so
  // a bucket has a distinct minimum and maximum. Two points for each of 50 buckets gives the
  // ceiling of 100; the floor of 90 catches extremes being lost.
  MinMaxBuckets b(0, 100, 50);
  for (int i = 0; i < 200'000; ++i) b.add(i * 0.0005, std::sin(i * 0.01));
  const auto s = b.series("x", "");
  EXPECT_LE(s.t.size(), 100u);
  EXPECT_GE(s.t.size(), 90u);
}

TEST(ViewSource, LanesStripsGapsSamplesFramesAndPlotsFromOneReading) {
  TempDir dir;
  const auto bag = write_bag(dir);
  auto options = options_for_tests();
  options.plots = {{"/robot1/odom", "pose.pose.position.x"}};
  auto read = read_view_data(bag, options);
  ASSERT_TRUE(read) << read.error().text;
  const ViewData& d = read.value();
  EXPECT_EQ(d.clock_start_ns, k_t0);
  EXPECT_DOUBLE_EQ(d.start, 0.0);
  EXPECT_NEAR(d.end, 29.9, 1e-9);
  ASSERT_EQ(d.lanes.size(), 3u);
  // Robots in order of their first topic by name.
  EXPECT_EQ(d.robots, (std::vector<std::string>{"robot1", "robot_1"}));

  const ViewLane& odom = lane_of(d, "/robot1/odom");
  EXPECT_EQ(odom.kind, "odometry");
  EXPECT_EQ(odom.messages, 200u);
  ASSERT_EQ(odom.density.size(), 60u);
  // The total shows that no message is dropped or counted twice at a bucket edge, including the
  // one at 29.9 s, exactly on the window's end.
  std::uint64_t sum = 0;
  for (auto n : odom.density) sum += n;
  EXPECT_EQ(sum, 200u);
  EXPECT_EQ(odom.density[25], 0u);  // 12.5 s: inside the silence
  EXPECT_NEAR(odom.longest_gap_start, 9.9, 1e-6);
  EXPECT_NEAR(odom.longest_gap, 10.1, 1e-6);

  // Samples: the first message of each tenth of the window, at most the budget.
  ASSERT_LE(odom.samples.size(), 10u);
  // Tenths of the window are 2.99 s long. The fifth and sixth, 11.96 to 17.94 s, lie inside the
  // silence and have nothing to sample, so the full budget of ten cannot be reached.
  ASSERT_GE(odom.samples.size(), 6u);
  EXPECT_DOUBLE_EQ(odom.samples.front().t, 0.0);
  // Strictly increasing times also rule out the same message being sampled twice.
  for (std::size_t i = 1; i < odom.samples.size(); ++i) {
    EXPECT_GT(odom.samples[i].t, odom.samples[i - 1].t);
  }
  const auto first = nlohmann::json::parse(odom.samples.front().json);
  EXPECT_EQ(first["twist"]["twist"]["linear"]["x"], 0.5);

  // Frames: five spread over the mission, encoded for the browser.
  ASSERT_EQ(d.cameras, (std::vector<std::string>{"/robot1/camera/image_raw"}));
  // Counts the camera messages in the bag, not the five kept under the budget.
  EXPECT_EQ(d.frames_in_bag, 30u);
  ASSERT_EQ(d.frames.size(), 5u);
  for (const auto& f : d.frames) {
    EXPECT_EQ(f.mime, "image/jpeg") << f.bytes;
    EXPECT_EQ(f.width, 4u);
  }
  EXPECT_NEAR(d.frames.front().t, 0.05, 1e-9);

  // The odometry plots every such lane gets, and the field asked for with its spike and gap.
  const ViewPlot* asked = nullptr;
  bool speed = false;
  for (const auto& p : d.plots) {
    // Points into `d.plots`, so it stays usable only while `read` is alive.
    if (p.title == "/robot1/odom pose.pose.position.x") asked = &p;
    speed = speed || p.title == "/robot1/odom linear velocity";
  }
  EXPECT_TRUE(speed);
  ASSERT_NE(asked, nullptr);
  const ViewSeries& x = asked->series.at(0);
  // The series holds a NaN at its gap. This ordering never lets a NaN replace a number and lets
  // any number replace a NaN, whereas a plain less-than would get stuck on a NaN that came first.
  EXPECT_EQ(*std::max_element(x.v.begin(), x.v.end(),
                              [](double a, double b) { return !(a >= b) && !std::isnan(b); }),
            100.0);
  // One silence gives one gap point, however many buckets it spans.
  EXPECT_EQ(std::count_if(x.v.begin(), x.v.end(), [](double v) { return std::isnan(v); }), 1);
  // A minimum and a maximum for each of the 60 buckets, plus the single gap point.
  EXPECT_LE(x.t.size(), 2 * 60u + 1);
}

TEST(ViewSource, FiltersChooseLanesAndTheWindowBoundsEverything) {
  TempDir dir;
  const auto bag = write_bag(dir);
  auto options = options_for_tests();
  options.topics = {"/robot1/*"};
  // Both bounds count from the mission's start, and the two spellings, plain seconds and
  // minutes:seconds, are mixed on purpose to cover each.
  options.start_time = "20";
  options.end_time = "0:25";
  auto read = read_view_data(bag, options);
  ASSERT_TRUE(read) << read.error().text;
  const ViewData& d = read.value();
  EXPECT_EQ(d.lanes.size(), 2u);
  EXPECT_DOUBLE_EQ(d.start, 20.0);
  EXPECT_DOUBLE_EQ(d.end, 25.0);
  // Both ends are included: 10 Hz from 20.0 to 25.0 s is i = 200 to 250, or 51 messages.
  EXPECT_EQ(lane_of(d, "/robot1/odom").messages, 51u);
  for (const auto& f : d.frames) {
    EXPECT_GE(f.t, 20.0);
    EXPECT_LE(f.t, 25.0);
  }
}

TEST(ViewSource, ErrorsNameTheFileOrTheMistake) {
  TempDir dir;
  const auto bag = write_bag(dir);
  struct Case {
    const char* name;
    std::string path;
    ViewOptions options;
    std::string want;
    int status;
  };
  auto base = options_for_tests();
  auto late = base;
  late.start_time = "99";
  auto unknown = base;
  unknown.plots = {{"/nope", "x"}};
  auto nothing = base;
  nothing.topics = {"/nope/*"};
  // Status 2 goes with a request that does not fit the bag, a window or plot it lacks; status 1
  // with a bag that cannot be read or filters that leave no lane.
  const Case cases[] = {
      {"missing bag", dir.file("missing.db3"), base, "missing.db3", 1},
      {"window outside", bag, late, "is outside the mission", 2},
      {"plot of no topic", bag, unknown, "--plot names no topic of " + bag + ": /nope", 2},
      {"no lane left", bag, nothing, "No topic matches the filters in " + bag, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_view_data(c.path, c.options);
    ASSERT_FALSE(read);
    // Looks for a fragment, so the wording around it may change without breaking the test.
    EXPECT_NE(read.error().text.find(c.want), std::string::npos) << read.error().text;
    EXPECT_EQ(read.error().exit_status, c.status);
  }
}

TEST(ViewSource, PlotRequestsParse) {
  struct Case {
    const char* text;
    bool ok;
    const char* topic;
    const char* field;
  };
  // The split is at the last colon, so `/a:b:c` gives topic `/a:b` and field `c`. An empty topic
  // or field is refused just like a missing colon.
  const Case cases[] = {
      {"/robot1/odom:twist.twist.linear.x", true, "/robot1/odom", "twist.twist.linear.x"},
      {"/joints:position[2]", true, "/joints", "position[2]"},
      {"/a:b:c", true, "/a:b", "c"},
      {"/odom", false, "", ""},
      {"/odom:", false, "", ""},
      {":x", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = parse_plot_request(c.text);
    // Has to stop the test on a mismatch, because the lines after it read the error or the value
    // according to `c.ok`.
    ASSERT_EQ(bool(p), c.ok);
    if (!c.ok) {
      EXPECT_EQ(p.error().text, std::string("invalid plot '") + c.text +
                                    "': expected TOPIC:FIELD, e.g. /odom:twist.twist.linear.x");
      continue;
    }
    EXPECT_EQ(p.value().topic, c.topic);
    EXPECT_EQ(p.value().field, c.field);
  }
}

}  // namespace
}  // namespace vantrel::series
