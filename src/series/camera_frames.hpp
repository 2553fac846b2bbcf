#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bag/decode.hpp"
#include "bag/image_codec.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace vantrel::series {

// The camera frames a page carries: which frames the filters and the frames budget keep, and each
// one decoded and encoded for the browser. The camera page reads them through `CameraFrameSource`;
// the mission page (`view_source`) encodes its frames with `browser_image`.

// One camera frame kept for a page. The camera page's manifest writes its members in this order.
struct CameraFrameInfo {
  std::size_t index = 0;    // position among the page's frames, in time order
  std::string timestamp;    // RFC 3339, fraction only when not zero, offset +00:00
  std::uint32_t width = 0;  // as recorded; known once the frame has been read
  std::uint32_t height = 0;
  std::string encoding;         // the Image encoding, or the CompressedImage format
  std::size_t event_index = 0;  // position in the mission's full event list (when known)
  std::string topic;
  std::string robot;
  double offset_s = 0;  // seconds since the recording's first message
};

// One camera: a topic the mission counts as camera frames. The camera page's manifest writes its
// members in this order.
struct CameraInfo {
  std::string topic;
  std::string robot;
  std::string type;
  std::size_t frames_in_bag = 0;  // within the robot and time filters
  // Frames a second, measured from the first and last frame's times; none below two frames.
  std::optional<double> rate_per_s;
  std::string rate;               // rate_per_s as a person reads it ("4.98 /s"); "" without one
  std::string problem;            // why none of its frames can be shown; "" when any can
  std::size_t frames_shown = 0;   // not in the manifest
  std::size_t frames_failed = 0;  // not in the manifest
};

// Which of `count` frames a camera with a budget of `budget` frames keeps: all when the budget is
// 0 or large enough, otherwise `budget` positions evenly spread, always the first and the last.
std::vector<std::size_t> spread_frames(std::size_t count, std::size_t budget);

// The frames of one camera chosen as they are read, when their count is not known beforehand:
// the first frame of each of `budget` equal parts of the window, every frame with a budget of 0.
class FrameSpreadAsRead {
 public:
  explicit FrameSpreadAsRead(std::size_t budget = 0) : budget_(budget) {}
  // Whether the frame at `fraction` of the window (0 at its start, 1 at its end) is kept.
  bool keep(double fraction);

 private:
  std::size_t budget_;
  std::int64_t last_slot_ = -1;
};

// What a frame says of itself as recorded, before any scaling for the browser.
struct RecordedImage {
  std::string encoding;  // the Image encoding, or the CompressedImage format
  std::uint32_t width = 0, height = 0;
};

// A decoded sensor_msgs/Image (or CompressedImage when `compressed`) as an image the browser
// shows. With `recorded`, fills it with what it can read of the frame even when the image fails
// (a compressed frame's size costs a second decoding, so it is read only when asked for). Fails
// with "message has no image data", "message lacks the image fields" or the image codec's reason.
core::Result<bag::image_codec::WebImage> browser_image(const bag::decode::MessageValue& message,
                                                       bool compressed,
                                                       RecordedImage* recorded = nullptr);

// The image within `allowance` bytes of page (as base64 with its markup): a larger one is scaled
// down by halves and encoded again as JPEG, and given up below 80 pixels wide with "frame does
// not fit in its share of the page size budget". An allowance of 0 takes any size.
core::Result<bag::image_codec::WebImage> fit_image(bag::image_codec::WebImage image,
                                                   std::uint64_t allowance);

struct CameraFrameOptions {
  // Frames kept per camera; 0 keeps every frame.
  std::size_t max_frames_per_camera = 600;
  // The mission's event index of each camera frame event in order, to fill `event_index`; the
  // frame's rank among the camera frames when absent.
  std::optional<std::vector<std::size_t>> camera_event_indices = {};
  // Only frames of this robot, and within [start, end] (both inclusive).
  std::optional<std::string> robot = {};
  std::optional<core::UtcTime> start = {}, end = {};
  // Only cameras whose topic matches one of these names or globs (all when absent).
  std::optional<std::vector<std::string>> topics = {};
};

// The camera frames of one bag, chosen by a first reading without payloads and decoded by a
// second one that hands them over one at a time, so a page can write each frame as it is encoded
// and hold none of them. Memory is the chosen frames' descriptions, never their images.
class CameraFrameSource {
 public:
  // Reads the bag at `bag_path` without payloads: its camera topics (every topic the mission
  // counts as camera frames that has a frame within the filters), the frames the budget keeps,
  // spread over those the filters keep and numbered in mission order. Fails with the bag reader's
  // error, and with "No camera frames found in mission" when no camera topic has a frame within
  // the filters.
  static core::Result<CameraFrameSource> open(const std::string& bag_path,
                                              const CameraFrameOptions& options);
  CameraFrameSource(CameraFrameSource&&) noexcept;
  CameraFrameSource& operator=(CameraFrameSource&&) noexcept;
  ~CameraFrameSource();

  const std::string& bag_path() const;
  // The recording's first and last message of any topic, Unix ns; none in an empty recording.
  std::optional<std::int64_t> start_ns() const;
  std::optional<std::int64_t> end_ns() const;
  // The cameras in topic order. `frames_shown`, `frames_failed` and a `problem` found only by
  // decoding are filled by `read_frames`.
  const std::vector<CameraInfo>& cameras() const;
  // The kept frames in mission order; `width`, `height` and `encoding` are filled by `read_frames`.
  const std::vector<CameraFrameInfo>& frames() const;
  // Camera frames within the filters, kept or not.
  std::size_t frames_in_bag() const;

  // Receives each kept frame in the order the bag stores them, with its image or why it cannot
  // be shown. An error ends the reading with that error's text.
  using FrameSink = std::function<core::Status(
      const CameraFrameInfo& frame, const core::Result<bag::image_codec::WebImage>& image)>;

  // Reads the bag a second time and decodes each kept frame for the browser within `allowance`
  // bytes (see `fit_image`). A camera none of whose frames could be shown gets the first reason as
  // its `problem`. Fails with the bag reader's error, or a parse error with the sink's text.
  // Called once per source: the frames' places are used up as they are read.
  core::Status read_frames(std::uint64_t allowance, const FrameSink& sink);

 private:
  struct State;
  explicit CameraFrameSource(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vantrel::series
