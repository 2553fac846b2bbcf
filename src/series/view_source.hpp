#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyzers/finding.hpp"
#include "bag/decode.hpp"
#include "core/result.hpp"

namespace vantrel::series {

// What the mission page shows of a bag, read from it once: plain data sized by budgets, never by
// the bag. Times are seconds since the recording's first message of any topic (the one clock).

// A series decimated to the smallest and largest value of each time bucket, at their own times,
// so spikes survive; a NaN value between two points marks a gap (buckets with no value).
struct ViewSeries {
  std::string label;
  std::string unit;
  std::vector<double> t;  // seconds, ascending
  std::vector<double> v;  // NaN: a gap
};

// One plot panel: series that share a unit and an axis.
struct ViewPlot {
  std::string title;
  std::string robot;
  std::string unit;
  std::vector<ViewSeries> series;
};

// A message of a lane as `vantrel cat --decode` gives its "data", kept for the message panel.
struct ViewMessage {
  double t = 0;
  std::string json;  // the decoded fields as compact JSON; "null" when they could not be decoded
  std::string problem;  // why not decoded, or that long arrays were shortened; empty otherwise
};

// One topic of the timeline.
struct ViewLane {
  std::string topic;
  std::string type;
  std::string robot;
  std::string kind;  // the sensor kind's name ("camera", "imu", ...), empty for other topics
  std::uint64_t messages = 0;         // in the page's window
  std::vector<std::uint32_t> density;  // messages per time bucket
  // The longest time between two consecutive messages of the lane; 0 with fewer than two.
  double longest_gap_start = 0, longest_gap = 0;
  std::vector<ViewMessage> samples;  // in time order, at most the sample budget
};

// A camera frame kept for the page, encoded for the browser.
struct ViewFrame {
  std::size_t camera = 0;  // index into ViewData::cameras
  double t = 0;
  std::string mime;   // "image/jpeg" or "image/png"; empty when the frame could not be decoded
  std::string bytes;  // the image, or why it could not be decoded
  std::uint32_t width = 0, height = 0;
};

// A finding of the gap detectors placed on the one clock.
struct ViewFinding {
  double t = 0;
  std::string robot;
  analyzers::RealityGapFinding finding;
};

struct ViewData {
  std::string bag;  // as the user named it
  std::int64_t clock_start_ns = 0;  // Unix ns of second 0
  double start = 0, end = 0;        // the window shown, seconds
  std::size_t buckets = 0;
  std::vector<std::string> robots;  // in order of their first topic
  std::vector<ViewLane> lanes;      // grouped by robot, then kind, then name
  std::vector<ViewPlot> plots;
  std::vector<std::string> cameras;  // camera topics
  std::vector<ViewFrame> frames;     // in time order
  std::size_t frames_in_bag = 0;     // camera frames in the window, kept or not
  bool detect_gaps = false;
  std::vector<ViewFinding> findings;  // in the detectors' order
};

// A plot the user asks for: a numeric field of a topic's messages, `twist.twist.linear.x` or
// `position[0]` (fields by name, array elements by index).
struct PlotRequest {
  std::string topic;
  std::string field;
};

// Parses "TOPIC:FIELD" (the topic is everything before the last ':'). Fails with "invalid plot
// '{text}': expected TOPIC:FIELD, e.g. /odom:twist.twist.linear.x".
core::Result<PlotRequest> parse_plot_request(std::string_view text);

struct ViewOptions {
  std::vector<std::string> topics;  // lane patterns; empty: every topic
  std::optional<std::string> robot;
  // Window bounds in core::parse_time_point's forms; checked against the recording.
  std::optional<std::string> start_time, end_time;
  std::vector<PlotRequest> plots;
  bool detect_gaps = false;
  double wheel_radius = 0.033;
  bool strict = false;
  std::size_t buckets = 800;           // time buckets of every strip and series
  std::size_t samples_per_lane = 300;  // messages kept per lane for the message panel
  std::size_t max_frames_per_camera = 600;  // 0: every frame
  std::uint64_t max_frame_bytes = 100'000'000;  // all frames together
  unsigned threads = 0;  // series threads, as SeriesOptions::threads
  // The message panel's text of a decoded message (its `json` and `problem`); no message is
  // sampled without it.
  std::function<ViewMessage(const bag::decode::MessageValue&)> describe_message;
};

// Reads the bag at `path` once and gathers everything the mission page shows: per-topic density
// strips with their longest gap, message samples spread over the window, camera frames spread
// to the budget, the detectors' series (and the requested fields) decimated to min/max per
// bucket, and with `detect_gaps` the findings of `analyze --detect-gaps`. Memory is set by the
// budgets, not by the bag's size. Fails like `bag::load_mission`, with a usage error (exit status
// 2) for a window outside the recording or a plot naming no topic of it, and with
// "No topic matches the filters in {path}" when the filters leave no lane.
core::Result<ViewData> read_view_data(const std::string& path, const ViewOptions& options);

// Min/max decimation of one series into fixed time buckets over [start, end], fed in any order of
// time within a bucket; values outside the window or not finite are ignored.
class MinMaxBuckets {
 public:
  MinMaxBuckets(double start, double end, std::size_t buckets);
  void add(double t, double v);
  // Up to two points per bucket (its smallest and largest value in time order), a NaN point
  // where two or more buckets in a row hold nothing.
  ViewSeries series(std::string label, std::string unit) const;

 private:
  struct Bucket {
    double min = std::numeric_limits<double>::infinity(), min_t = 0;
    double max = -std::numeric_limits<double>::infinity(), max_t = 0;
    bool used = false;
  };
  double start_, width_;
  std::vector<Bucket> buckets_;
};

}  // namespace vantrel::series
