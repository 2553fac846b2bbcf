#include "report/camera_page.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "core/format.hpp"
#include "core/html.hpp"
#include "core/output_file.hpp"
#include "core/time.hpp"
#include "report/assets/camera_page_css.hpp"
#include "report/assets/camera_page_html.hpp"
#include "report/assets/camera_page_js.hpp"

namespace vantrel::report {
namespace {

constexpr float k_default_fps = 30.0f;
// What the page's meta line shows; the player itself steps at this base rate.
constexpr std::string_view k_page_default_fps = "30";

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

// The page: assets/camera_page.html with the style sheet and the script put in place of its
// {{style}} and {{script}} lines, built once. Its own slots stay for camera_timeline_page to fill:
// {{name}} (HTML-escaped mission name), {{frames}} (frame count), {{last}} (last frame index),
// {{fps}} (the default rate shown) and {{manifest}} (the manifest JSON, in the script).
const std::string& page_template() {
  static const std::string page =
      fill_template(assets::camera_page_html,
                    {{"style", std::string(without_final_newline(assets::camera_page_css))},
                     {"script", std::string(without_final_newline(assets::camera_page_js))}});
  return page;
}

// The float's shortest decimal digits as a JSON number; the JSON writer adds ".0" to whole
// values. Going through the decimal text keeps 29.97f from turning into 29.969999313354492.
nlohmann::ordered_json fps_number(float fps) {
  return nlohmann::ordered_json(std::strtod(core::format_f32(fps).c_str(), nullptr));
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

}  // namespace

core::Result<FrameManifest> build_frame_manifest(const core::MissionRecord& mission,
                                                 std::optional<float> frame_rate) {
  FrameManifest manifest;
  for (std::size_t i = 0; i < mission.events.size(); ++i) {
    const auto* frame = mission.events[i].get<core::CameraFrame>();
    if (frame == nullptr) continue;
    manifest.frames.push_back(FrameMetadata{
        .index = manifest.frames.size(),
        .timestamp = core::format_rfc3339(mission.events[i].timestamp()),
        .width = frame->width,
        .height = frame->height,
        .encoding = frame->encoding,
        .event_index = i,
    });
  }
  if (manifest.frames.empty()) return core::Error{"No camera frames found in mission"};
  manifest.mission_id = mission.id;
  manifest.mission_name = mission.name;
  manifest.total_frames = manifest.frames.size();
  manifest.fps = frame_rate.value_or(k_default_fps);
  return manifest;
}

std::string manifest_json(const FrameManifest& manifest) {
  // The frames are written one object at a time and appended, so a long mission never holds a
  // whole JSON tree of its frames next to the text.
  nlohmann::ordered_json head = {{"mission_id", manifest.mission_id},
                                 {"mission_name", manifest.mission_name},
                                 {"total_frames", manifest.total_frames},
                                 {"fps", fps_number(manifest.fps)},
                                 {"frames", nlohmann::ordered_json::array()}};
  std::string out;
  out.reserve(64 + manifest.frames.size() * 140);
  append_script_safe(out, dump_compact(head));
  out.resize(out.size() - 2);  // reopen the empty "frames" list: drop "]}"
  bool first = true;
  for (const auto& f : manifest.frames) {
    if (!first) out += ',';
    first = false;
    append_script_safe(out, dump_compact(nlohmann::ordered_json{{"index", f.index},
                                                                {"timestamp", f.timestamp},
                                                                {"width", f.width},
                                                                {"height", f.height},
                                                                {"encoding", f.encoding},
                                                                {"event_index", f.event_index}}));
  }
  out += "]}";
  return out;
}

std::string camera_timeline_page(const FrameManifest& manifest) {
  const std::string frames = std::to_string(manifest.total_frames);
  const std::string last =
      std::to_string(manifest.total_frames == 0 ? 0 : manifest.total_frames - 1);
  return fill_template(page_template(), {{"name", core::html_escape(manifest.mission_name)},
                                         {"frames", frames},
                                         {"last", last},
                                         {"fps", std::string(k_page_default_fps)},
                                         {"manifest", manifest_json(manifest)}});
}

core::Status export_camera_to_html(const core::MissionRecord& mission,
                                   const std::string& output_path,
                                   std::optional<float> frame_rate) {
  auto manifest = build_frame_manifest(mission, frame_rate);
  if (!manifest) return manifest.error();
  return core::write_output_file(output_path, camera_timeline_page(manifest.value()), 0666);
}

}  // namespace vantrel::report
