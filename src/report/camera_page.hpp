#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"

namespace vantrel::report {

// One camera frame of the page's manifest. Members are written in this order.
struct FrameMetadata {
  std::size_t index = 0;    // position among the page's frames, in time order
  std::string timestamp;    // RFC 3339, fraction only when not zero, offset +00:00
  std::uint32_t width = 0;  // as recorded
  std::uint32_t height = 0;
  std::string encoding;         // the Image encoding, or the CompressedImage format
  std::size_t event_index = 0;  // position in the mission's full event list (when known)
  std::string topic;
  std::string robot;
  double offset_s = 0;  // seconds since the recording's first message
};

// One camera of the page: a topic the mission counts as camera frames. Members are written in
// this order.
struct CameraSummary {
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

// What the camera page knows about the frames it carries.
struct FrameManifest {
  std::string mission_id;
  std::string mission_name;
  std::size_t total_frames = 0;  // frames on the page
  std::vector<CameraSummary> cameras;
  std::vector<FrameMetadata> frames;  // in time order
};

// The manifest as compact JSON in field order, and every "<" written as \u003c so the text can
// sit inside a script element.
std::string manifest_json(const FrameManifest& manifest);

// Which of `count` frames a camera with a budget of `budget` frames keeps: all when the budget is
// 0 or large enough, otherwise `budget` positions evenly spread, always the first and the last.
std::vector<std::size_t> spread_frames(std::size_t count, std::size_t budget);

struct CameraExportOptions {
  std::string mission_id = {};
  std::string mission_name = {};
  // Frames kept per camera; 0 keeps every frame and lifts the page size budget.
  std::size_t max_frames_per_camera = 600;
  std::uint64_t max_page_bytes = 100'000'000;
  // The mission's event index of each camera frame event in order, to fill `event_index`; the
  // frame's rank among the camera frames when absent.
  std::optional<std::vector<std::size_t>> camera_event_indices = {};
  // The replay's filters: only frames of this robot, and within [start, end] (both inclusive).
  std::optional<std::string> robot = {};
  std::optional<core::UtcTime> start = {}, end = {};
  // Only cameras whose topic matches one of these names or globs (all when absent).
  std::optional<std::vector<std::string>> topics = {};
};

struct CameraExportResult {
  std::size_t cameras = 0;
  std::size_t frames_in_bag = 0;
  std::size_t frames_shown = 0;   // on the page, placeholders included
  std::size_t frames_failed = 0;  // shown as a placeholder naming why
  std::uint64_t page_bytes = 0;
  std::vector<CameraSummary> per_camera;  // in the page's camera order
};

// Writes the camera page of the bag at `bag_path` to `output_path`: every topic the mission
// counts as camera frames as its own strip, frames decoded from the bag and embedded as JPEG or
// PNG, written as they are encoded. A frame that cannot be shown (an unknown encoding, an event
// camera's event arrays, a custom frame type) keeps its place on the timeline with the reason
// instead of its image, so a camera none of whose frames decode still has its timeline. The frames
// budget is spread over the frames the robot and time filters keep. The file appears whole or not
// at all.
// Fails with "No camera frames found in mission" when no camera topic has a frame within the
// filters, with the bag reader's error on damaged data, and with the operating system's error text
// on a write failure.
core::Result<CameraExportResult> export_camera_page(const std::string& bag_path,
                                                    const std::string& output_path,
                                                    const CameraExportOptions& options);

}  // namespace vantrel::report
