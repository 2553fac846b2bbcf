#include "report/camera_page.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <utility>

#include "core/base64.hpp"
#include "core/format.hpp"
#include "core/html.hpp"
#include "core/output_file.hpp"
#include "core/time.hpp"
#include "core/version.hpp"
#include "report/assets/camera_page_css.hpp"
#include "report/assets/camera_page_html.hpp"
#include "report/assets/camera_page_js.hpp"
#include "report/page_shell.hpp"

namespace vantrel::report {
namespace {

// Fills the {{slot}} markers of the template in one pass, so text put into one slot is never
// read again as a marker.
std::string fill_template(std::string_view tmpl,
                          const std::vector<std::pair<std::string_view, std::string>>& slots) {
  std::string out;
  out.reserve(tmpl.size() + 4096);
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    const std::size_t open = tmpl.find("{{", pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = tmpl.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view key = tmpl.substr(open + 2, close - open - 2);
    const std::string* value = nullptr;
    for (const auto& [name, text] : slots) {
      if (name == key) value = &text;
    }
    if (value == nullptr) {
      out.append(tmpl.substr(pos, close + 2 - pos));
    } else {
      out.append(tmpl.substr(pos, open - pos));
      out.append(*value);
    }
    pos = close + 2;
  }
  out.append(tmpl.substr(pos));
  return out;
}

// The text without its one final newline: an asset file ends its last line, and its slot line
// in the page brings its own newline.
std::string_view without_final_newline(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// Mission texts are not guaranteed UTF-8; the replace handler keeps the writer from throwing and
// shows broken bytes as U+FFFD, as the browser would.
std::string dump_compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Appends JSON text with every "<" written \u003c, so no string in it can close the script
// element it sits in. "<" only occurs inside strings in JSON text, so each one can be escaped.
void append_script_safe(std::string& out, std::string_view json) {
  for (char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
}

// The page around its two streamed parts: the frame store (one element per frame) and the
// manifest. The page is drawn on the shared shell with a mark at each of those places; every text
// from the recording in it is HTML-escaped and so never holds the "<" both marks start with.
struct PageParts {
  std::string before_frames, before_manifest, after_manifest;
};

constexpr std::string_view k_frames_mark = "<!--frames-->", k_manifest_mark = "<!--manifest-->";

PageParts page_parts(PageShell page) {
  const std::string_view script = without_final_newline(assets::camera_page_js);
  constexpr std::string_view k_slot = "{{manifest}}";
  const std::size_t slot = script.find(k_slot);
  page.end_html = "<div id=\"frameStore\" hidden>\n" + std::string(k_frames_mark) +
                  "</div>\n<script>\n" + std::string(script.substr(0, slot)) +
                  std::string(k_manifest_mark) + std::string(script.substr(slot + k_slot.size())) +
                  "\n</script>\n";
  const std::string html = render_page(page);
  const std::size_t frames = html.find(k_frames_mark);
  const std::size_t manifest = html.find(k_manifest_mark, frames);
  const std::string_view text(html);
  return PageParts{std::string(text.substr(0, frames)),
                   std::string(text.substr(frames + k_frames_mark.size(),
                                           manifest - frames - k_frames_mark.size())),
                   std::string(text.substr(manifest + k_manifest_mark.size()))};
}

// A mission's name as the loader gives it: the recording's stem and, in brackets, the Unix time it
// was read at. The page shows the two apart, each with its label.
struct MissionName {
  std::string stem;
  std::optional<std::int64_t> read_at_s;
};

MissionName split_mission_name(const std::string& name) {
  const std::size_t open = name.rfind(" (");
  if (open == std::string::npos || name.size() < open + 4 || name.back() != ')') return {name, {}};
  const std::string_view digits = std::string_view(name).substr(open + 2, name.size() - open - 3);
  if (digits.size() > 12 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return {name, {}};
  }
  return {name.substr(0, open), std::stoll(std::string(digits))};
}

std::string with_thousands(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The manifest's JSON text; the frames and cameras are read where they are, so writing a page
// never copies its frame list.
std::string manifest_text(const std::string& mission_id, const std::string& mission_name,
                          std::size_t total_frames, std::span<const CameraSummary> cameras,
                          std::span<const FrameMetadata> frames) {
  // The frames are written one object at a time and appended, so a long mission never holds a
  // whole JSON tree of its frames next to the text.
  nlohmann::ordered_json head = {{"mission_id", mission_id},
                                 {"mission_name", mission_name},
                                 {"total_frames", total_frames},
                                 {"cameras", nlohmann::ordered_json::array()},
                                 {"frames", nlohmann::ordered_json::array()}};
  for (const auto& c : cameras) {
    head["cameras"].push_back(
        {{"topic", c.topic},
         {"robot", c.robot},
         {"type", c.type},
         {"frames_in_bag", c.frames_in_bag},
         {"rate_per_s", c.rate_per_s ? nlohmann::ordered_json(*c.rate_per_s) : nullptr},
         {"rate", c.rate},
         {"problem", c.problem}});
  }
  std::string out;
  out.reserve(64 + frames.size() * 140);
  append_script_safe(out, dump_compact(head));
  out.resize(out.size() - 2);  // reopen the empty "frames" list: drop "]}"
  bool first = true;
  for (const auto& f : frames) {
    if (!first) out += ',';
    first = false;
    append_script_safe(out, dump_compact(nlohmann::ordered_json{{"index", f.index},
                                                                {"timestamp", f.timestamp},
                                                                {"width", f.width},
                                                                {"height", f.height},
                                                                {"encoding", f.encoding},
                                                                {"event_index", f.event_index},
                                                                {"topic", f.topic},
                                                                {"robot", f.robot},
                                                                {"offset_s", f.offset_s}}));
  }
  out += "]}";
  return out;
}

}  // namespace

std::string manifest_json(const FrameManifest& manifest) {
  return manifest_text(manifest.mission_id, manifest.mission_name, manifest.total_frames,
                       manifest.cameras, manifest.frames);
}

core::Result<CameraExportResult> write_camera_page(series::CameraFrameSource& source,
                                                   const std::string& output_path,
                                                   const CameraExportOptions& options) {
  const std::vector<FrameMetadata>& frames = source.frames();
  CameraExportResult result;
  result.cameras = source.cameras().size();
  result.frames_in_bag = source.frames_in_bag();
  result.frames_shown = frames.size();

  const std::string shown = result.frames_shown == result.frames_in_bag
                                ? "showing all " + with_thousands(result.frames_in_bag) + " frames"
                                : "showing " + with_thousands(result.frames_shown) + " of " +
                                      with_thousands(result.frames_in_bag) + " frames";
  const MissionName name = split_mission_name(options.mission_name);
  PageShell shell;
  shell.title = "Camera Timeline";
  if (!name.stem.empty()) shell.title += " - " + name.stem;
  shell.icon = "camera";
  shell.fields.push_back({"Recording", source.bag_path(), true});
  if (!options.mission_id.empty()) shell.fields.push_back({"Mission ID", options.mission_id, true});
  if (name.read_at_s) {
    shell.fields.push_back(
        {"Read at", core::format_utc_display(core::UtcTime{*name.read_at_s * 1'000'000'000})});
  }
  if (const auto start = source.start_ns()) {
    shell.fields.push_back({"Start", core::format_utc_display(core::UtcTime{*start})});
    shell.fields.push_back(
        {"Duration", core::format_duration(static_cast<double>(*source.end_ns() - *start) / 1e9)});
  }
  shell.fields.push_back({"Version", "vantrel " + std::string(core::k_version)});
  shell.style = std::string(assets::camera_page_css);
  const std::size_t cameras = result.cameras;
  shell.sections.push_back(
      {"player", "Cameras",
       fill_template(
           assets::camera_page_html,
           {{"frames", std::to_string(frames.size())},
            {"last", std::to_string(frames.empty() ? 0 : frames.size() - 1)},
            {"shown", shown},
            {"cameras", std::to_string(cameras) + (cameras == 1 ? " camera" : " cameras")}})});
  const PageParts parts = page_parts(std::move(shell));

  auto file = core::OutputFile::open(output_path, 0666);
  if (!file) return file.error();
  core::OutputFile& out = file.value();
  if (auto s = out.write(parts.before_frames); !s) return s.error();

  // Each frame's share of the page once the fixed parts and the manifest are counted.
  std::uint64_t allowance = 0;
  if (options.max_frames_per_camera != 0 && options.max_page_bytes != 0) {
    const std::uint64_t fixed = parts.before_frames.size() + parts.before_manifest.size() +
                                parts.after_manifest.size() + frames.size() * 400;
    allowance = options.max_page_bytes > fixed
                    ? (options.max_page_bytes - fixed) / std::max<std::size_t>(1, frames.size())
                    : 1;
  }

  // The frames written one at a time, as the source decodes them.
  std::string element;
  auto read = source.read_frames(
      allowance,
      [&](const FrameMetadata& frame,
          const core::Result<bag::image_codec::WebImage>& image) -> core::Status {
        element = "<i id=\"f" + std::to_string(frame.index) + "\" ";
        if (image) {
          element += "data-src=\"data:" + image.value().mime + ";base64,";
          core::append_base64(element, image.value().bytes);
        } else {
          ++result.frames_failed;
          element += "data-error=\"" + core::html_escape(image.error().message());
        }
        element += "\"></i>\n";
        return out.write(element);
      });
  if (!read) return read.error();
  result.per_camera = source.cameras();
  if (auto s = out.write(parts.before_manifest); !s) return s.error();
  if (auto s = out.write(manifest_text(options.mission_id, options.mission_name, frames.size(),
                                       result.per_camera, frames));
      !s) {
    return s.error();
  }
  if (auto s = out.write(parts.after_manifest); !s) return s.error();
  result.page_bytes = out.size();
  if (auto s = out.commit(); !s) return s.error();
  return result;
}

core::Result<CameraExportResult> export_camera_page(const std::string& bag_path,
                                                    const std::string& output_path,
                                                    const CameraExportOptions& options) {
  auto source = series::CameraFrameSource::open(
      bag_path, series::CameraFrameOptions{.max_frames_per_camera = options.max_frames_per_camera,
                                           .camera_event_indices = options.camera_event_indices,
                                           .robot = options.robot,
                                           .start = options.start,
                                           .end = options.end,
                                           .topics = options.topics});
  if (!source) return source.error();
  return write_camera_page(source.value(), output_path, options);
}

}  // namespace vantrel::report
