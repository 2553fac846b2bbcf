#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "series/camera_frames.hpp"

namespace vantrel::report {

// One camera frame of the page's manifest, and one camera of the page: the camera-frame source's
// own records, written in their member order.
using FrameMetadata = series::CameraFrameInfo;
using CameraSummary = series::CameraInfo;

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

// Which frames a camera's budget keeps (see series/camera_frames).
using series::spread_frames;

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

// Writes the camera page of the frames `source` chose to `output_path`: every camera as its own
// strip, each frame embedded as JPEG or PNG and written as the source hands it over, so the page
// never holds its frames. A frame that cannot be shown (an unknown encoding, an event camera's
// event arrays, a custom frame type) keeps its place on the timeline with the reason instead of
// its image, so a camera none of whose frames decode still has its timeline. The file appears
// whole or not at all. Only `mission_id`, `mission_name`, `max_frames_per_camera` (0 lifts the
// size budget) and `max_page_bytes` of `options` are read here; the source was chosen with the
// rest. Fails with the source's reading error, and with the operating system's error text on a
// write failure.
core::Result<CameraExportResult> write_camera_page(series::CameraFrameSource& source,
                                                   const std::string& output_path,
                                                   const CameraExportOptions& options);

// The camera page of the bag at `bag_path`: its frames chosen by a `series::CameraFrameSource`
// with the robot, time, topic and frame-budget options (the budget spread over the frames the
// filters keep), then written by `write_camera_page`.
// Fails with "No camera frames found in mission" when no camera topic has a frame within the
// filters, with the bag reader's error on damaged data, and with the operating system's error text
// on a write failure.
core::Result<CameraExportResult> export_camera_page(const std::string& bag_path,
                                                    const std::string& output_path,
                                                    const CameraExportOptions& options);

}  // namespace vantrel::report
