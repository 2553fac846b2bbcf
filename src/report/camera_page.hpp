#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/event.hpp"
#include "core/result.hpp"

namespace vantrel::report {

// One camera frame of the page's manifest. Members are written in this order.
struct FrameMetadata {
  std::size_t index = 0;  // position among the mission's camera frames
  std::string timestamp;  // RFC 3339, fraction only when not zero, offset +00:00
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string encoding;
  std::size_t event_index = 0;  // position in the mission's full event list
};

// What the camera timeline page knows about the mission: metadata only, no pixels.
struct FrameManifest {
  std::string mission_id;
  std::string mission_name;
  std::size_t total_frames = 0;
  float fps = 30.0f;
  std::vector<FrameMetadata> frames;  // in event order
};

// The manifest of the mission's "camera_frame" events in stored order; fps is `frame_rate` or
// 30. Fails with "No camera frames found in mission" when there is none.
core::Result<FrameManifest> build_frame_manifest(const core::MissionRecord& mission,
                                                 std::optional<float> frame_rate);

// The manifest as compact JSON in field order, fps with ".0" on whole numbers (30.0), and every
// "<" written as \u003c so the text can sit inside a script element.
std::string manifest_json(const FrameManifest& manifest);

// The whole self-contained viewer page for the manifest.
std::string camera_timeline_page(const FrameManifest& manifest);

// Writes the camera timeline page of the mission to `output_path` as its whole new content (a new
// file gets mode 0666 less the umask). Fails without writing anything when the mission has no
// camera frame; a failure to write returns the operating system's error text.
core::Status export_camera_to_html(const core::MissionRecord& mission,
                                   const std::string& output_path,
                                   std::optional<float> frame_rate = std::nullopt);

}  // namespace vantrel::report
