#include "report/camera_page.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <utility>

#include "bag/bag_folder.hpp"
#include "bag/bag_reader.hpp"
#include "bag/decode.hpp"
#include "bag/image_codec.hpp"
#include "core/base64.hpp"
#include "bag/msg_definitions.hpp"
#include "bag/topic_kind.hpp"
#include "core/format.hpp"
#include "core/html.hpp"
#include "core/output_file.hpp"
#include "core/time.hpp"
#include "core/topic_pattern.hpp"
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

// Why no frame of a camera topic of this type can be shown, before any is read; "" for the two
// image types.
std::string frame_type_problem(const std::string& type) {
  if (type == "sensor_msgs/Image" || type == "sensor_msgs/CompressedImage") return "";
  if (type.find("Event") != std::string::npos) {
    return type + " messages are an event camera's events, not images";
  }
  return type + " is not an image type this page can decode (it shows sensor_msgs/Image and " +
         "sensor_msgs/CompressedImage)";
}

// A camera topic of the bag and what the export keeps of it.
struct CameraTopic {
  std::string name, type, robot;
  bool compressed = false;
  std::size_t count = 0;            // messages seen so far (pass two: the next one's position)
  std::vector<std::size_t> chosen;  // positions kept, increasing
  std::vector<std::size_t> index;   // the manifest index of each kept position
  std::size_t cursor = 0;
  std::shared_ptr<const bag::msg_definitions::DefinitionSet> definitions;
  const bag::msg_definitions::MessageSpec* schema = nullptr;
  CameraSummary summary;
  std::string first_error;  // of the frames that could not be shown
};

// A topic as both passes see it, joined by name across the files of a split bag.
struct BagTopics {
  std::map<std::string, std::size_t> by_name;
  std::vector<std::string> names, types;
  std::vector<std::optional<std::size_t>> camera;     // into the camera list
  std::vector<std::optional<core::EventKind>> kinds;  // as the mission classifies the topic
  std::vector<std::size_t> file_topics;               // this file's topic numbers onto ours
  bag::decode::BagDefinitions definitions;

  std::size_t add(const bag::BagTopic& t) {
    auto [it, inserted] = by_name.try_emplace(t.name, names.size());
    if (inserted) {
      names.push_back(t.name);
      types.push_back(t.type);
      camera.emplace_back();
      kinds.push_back(bag::classify_topic(t.name, t.type));
    }
    if (!t.definition.empty()) {
      definitions.try_emplace(bag::msg_definitions::normalize_type_name(t.type), t.definition);
    }
    file_topics.push_back(it->second);
    return it->second;
  }
};

// The frame as an image the browser shows, within its share of the page: a frame too large for it
// is scaled down further and encoded again before it is given up.
core::Result<bag::image_codec::WebImage> fit_frame(bag::image_codec::WebImage image,
                                                   std::uint64_t allowance) {
  auto encoded_size = [](const bag::image_codec::WebImage& i) {
    return (i.bytes.size() + 2) / 3 * 4 + 64;
  };
  if (allowance == 0 || encoded_size(image) <= allowance) return image;
  auto rgb = bag::image_codec::compressed_to_rgb(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(image.bytes.data()), image.bytes.size()));
  if (!rgb) return rgb.error();
  for (std::uint32_t width = image.width / 2; width >= 80; width /= 2) {
    auto smaller = bag::image_codec::scale_to_width(rgb.value(), width);
    auto jpeg = bag::image_codec::encode_jpeg(smaller, 70);
    if (!jpeg) return jpeg.error();
    bag::image_codec::WebImage out{"image/jpeg", std::move(jpeg.value()), smaller.width,
                                   smaller.height};
    if (encoded_size(out) <= allowance) return out;
  }
  return core::Error{"frame does not fit in its share of the page size budget"};
}

// Decodes one camera message into what the page shows, filling the frame's size and encoding.
core::Result<bag::image_codec::WebImage> frame_image(const CameraTopic& camera,
                                                     std::string_view payload,
                                                     FrameMetadata& frame) {
  if (camera.schema == nullptr) return core::Error{"no message definition for " + camera.type};
  auto msg = bag::decode::decode_message(
      *camera.schema, std::span<const std::uint8_t>(
                          reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  if (!msg) return core::Error{"message could not be decoded: " + msg.error().message()};
  const bag::decode::Value* data = bag::decode::value_at(msg.value(), {"data"});
  const auto* bytes = data != nullptr ? std::get_if<bag::decode::Bytes>(&data->data) : nullptr;
  if (bytes == nullptr) return core::Error{"message has no image data"};
  const bag::image_codec::WebImageOptions options;
  if (camera.compressed) {
    if (const std::string* format = bag::decode::field_text(msg.value(), {"format"})) {
      frame.encoding = *format;
    }
    auto image = bag::image_codec::web_image_from_compressed(*bytes, options);
    if (image) {
      auto rgb_size = bag::image_codec::compressed_to_rgb(*bytes);  // recorded size
      if (rgb_size) {
        frame.width = rgb_size.value().width;
        frame.height = rgb_size.value().height;
      }
    }
    return image;
  }
  const std::string* encoding = bag::decode::field_text(msg.value(), {"encoding"});
  const auto width = bag::decode::field_number(msg.value(), {"width"});
  const auto height = bag::decode::field_number(msg.value(), {"height"});
  const auto step = bag::decode::field_number(msg.value(), {"step"});
  const auto big_endian = bag::decode::field_number(msg.value(), {"is_bigendian"});
  if (encoding == nullptr || !width || !height || !step) {
    return core::Error{"message lacks the image fields"};
  }
  frame.encoding = *encoding;
  frame.width = static_cast<std::uint32_t>(*width);
  frame.height = static_cast<std::uint32_t>(*height);
  return bag::image_codec::web_image_from_raw(
      bag::image_codec::RawImage{*encoding, frame.width, frame.height,
                                 static_cast<std::uint32_t>(*step), big_endian.value_or(0) != 0,
                                 *bytes},
      options);
}

std::string with_thousands(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string manifest_json(const FrameManifest& manifest) {
  // The frames are written one object at a time and appended, so a long mission never holds a
  // whole JSON tree of its frames next to the text.
  nlohmann::ordered_json head = {{"mission_id", manifest.mission_id},
                                 {"mission_name", manifest.mission_name},
                                 {"total_frames", manifest.total_frames},
                                 {"cameras", nlohmann::ordered_json::array()},
                                 {"frames", nlohmann::ordered_json::array()}};
  for (const auto& c : manifest.cameras) {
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
                                                                {"event_index", f.event_index},
                                                                {"topic", f.topic},
                                                                {"robot", f.robot},
                                                                {"offset_s", f.offset_s}}));
  }
  out += "]}";
  return out;
}

std::vector<std::size_t> spread_frames(std::size_t count, std::size_t budget) {
  std::vector<std::size_t> out;
  if (budget == 0 || count <= budget) {
    for (std::size_t i = 0; i < count; ++i) out.push_back(i);
    return out;
  }
  if (budget == 1) return {0};
  for (std::size_t j = 0; j < budget; ++j) {
    // Rounded to the nearest position: j = 0 gives the first frame, j = budget - 1 the last.
    out.push_back((j * (count - 1) * 2 + (budget - 1)) / ((budget - 1) * 2));
  }
  return out;
}

core::Result<CameraExportResult> export_camera_page(const std::string& bag_path,
                                                    const std::string& output_path,
                                                    const CameraExportOptions& options) {
  auto layout = bag::read_layout(bag_path);
  if (!layout) return layout.error();

  // Pass one, without payloads: the camera topics, their message counts and the time order of
  // every camera frame, so the frames kept can be spread over the mission and numbered in time
  // order before a single image is decoded.
  BagTopics topics;
  std::vector<CameraTopic> cameras;
  struct FrameKey {
    std::int64_t time;
    std::size_t topic;     // ours; ties in time go by topic order, as in the mission
    std::size_t position;  // within the topic
  };
  std::vector<FrameKey> keys;
  std::optional<std::int64_t> start, end;
  bag::MessageHandler scan;
  scan.on_file = [&](const bag::DataFile&) {
    topics.file_topics.clear();
    return core::ok();
  };
  scan.on_topic = [&](const bag::BagTopic& t) {
    topics.add(t);
    return core::ok();
  };
  std::vector<std::size_t> per_topic_count;
  scan.on_message = [&](std::size_t file_topic, std::int64_t time, std::string_view) {
    const std::size_t topic = topics.file_topics[file_topic];
    // Offsets count from the recording's first message of any topic, as every command counts.
    if (!start || time < *start) start = time;
    if (!end || time > *end) end = time;
    if (!topics.kinds[topic]) return core::ok();
    if (topics.kinds[topic] == core::EventKind::CameraFrame) {
      if (per_topic_count.size() <= topic) per_topic_count.resize(topic + 1);
      keys.push_back(FrameKey{time, topic, per_topic_count[topic]++});
    }
    return core::ok();
  };
  if (auto s = bag::read_messages(layout.value(), scan); !s) {
    return bag::parse_error(s.error().text);
  }
  per_topic_count.resize(topics.names.size());

  {
    std::vector<bag::decode::TopicInfo> infos;
    for (std::size_t i = 0; i < topics.names.size(); ++i) {
      infos.push_back({topics.names[i], topics.types[i]});
    }
    const auto robots = bag::decode::robot_ids_for(infos);
    // The frames the filters keep, by their position within their topic.
    std::vector<std::vector<std::size_t>> candidates(topics.names.size());
    // The first and last kept frame's time of each topic, for its measured rate.
    std::vector<std::pair<std::int64_t, std::int64_t>> span(topics.names.size());
    std::erase_if(keys, [&](const FrameKey& k) {
      const bool kept = (!options.start || k.time >= options.start->unix_ns) &&
                        (!options.end || k.time <= options.end->unix_ns) &&
                        (!options.robot || robots[k.topic] == *options.robot) &&
                        (!options.topics ||
                         core::topic_matches_any(*options.topics, topics.names[k.topic]));
      if (kept) {
        auto& [first, last] = span[k.topic];
        if (candidates[k.topic].empty() || k.time < first) first = k.time;
        if (candidates[k.topic].empty() || k.time > last) last = k.time;
        candidates[k.topic].push_back(k.position);
      }
      return !kept;
    });
    for (std::size_t i = 0; i < topics.names.size(); ++i) {
      if (candidates[i].empty() || topics.kinds[i] != core::EventKind::CameraFrame) continue;
      const std::string type = bag::msg_definitions::normalize_type_name(topics.types[i]);
      CameraTopic c;
      c.name = topics.names[i];
      c.type = topics.types[i];
      c.robot = robots[i];
      c.compressed = type == "sensor_msgs/CompressedImage";
      c.summary.topic = c.name;
      c.summary.robot = c.robot;
      c.summary.type = c.type;
      c.summary.frames_in_bag = candidates[i].size();
      c.summary.problem = frame_type_problem(type);
      if (const auto [first, last] = span[i]; candidates[i].size() >= 2 && last > first) {
        const double rate = static_cast<double>(candidates[i].size() - 1) /
                            (static_cast<double>(last - first) / 1e9);
        c.summary.rate_per_s = rate;
        c.summary.rate = core::format_rate(rate);
      }
      for (const std::size_t j :
           spread_frames(candidates[i].size(), options.max_frames_per_camera)) {
        c.chosen.push_back(candidates[i][j]);
      }
      if (c.summary.problem.empty()) {
        c.definitions = bag::decode::definitions_for(c.type, topics.definitions);
        if (c.definitions) c.schema = c.definitions->find(type);
      }
      topics.camera[i] = cameras.size();
      cameras.push_back(std::move(c));
    }
  }
  if (cameras.empty()) return core::Error{"No camera frames found in mission"};

  // Every camera frame in mission order; the kept ones get their manifest index in that order.
  std::stable_sort(keys.begin(), keys.end(), [](const FrameKey& a, const FrameKey& b) {
    return a.time != b.time ? a.time < b.time : a.topic < b.topic;
  });
  FrameManifest manifest;
  manifest.mission_id = options.mission_id;
  manifest.mission_name = options.mission_name;
  CameraExportResult result;
  result.cameras = cameras.size();
  for (auto& c : cameras) c.index.assign(c.chosen.size(), 0);
  for (std::size_t rank = 0; rank < keys.size(); ++rank) {
    const FrameKey& k = keys[rank];
    const auto camera = topics.camera[k.topic];
    if (!camera) continue;
    CameraTopic& c = cameras[*camera];
    ++result.frames_in_bag;
    const auto kept = std::lower_bound(c.chosen.begin(), c.chosen.end(), k.position);
    if (kept == c.chosen.end() || *kept != k.position) continue;
    c.index[static_cast<std::size_t>(kept - c.chosen.begin())] = manifest.frames.size();
    FrameMetadata f;
    f.index = manifest.frames.size();
    f.timestamp = core::format_rfc3339(core::UtcTime{k.time});
    f.event_index = rank;
    if (options.camera_event_indices && rank < options.camera_event_indices->size()) {
      f.event_index = (*options.camera_event_indices)[rank];
    }
    f.topic = c.name;
    f.robot = c.robot;
    f.offset_s = static_cast<double>(k.time - start.value_or(k.time)) / 1e9;
    manifest.frames.push_back(std::move(f));
  }
  keys = {};
  manifest.total_frames = manifest.frames.size();
  result.frames_shown = manifest.frames.size();

  const std::string shown = result.frames_shown == result.frames_in_bag
                                ? "showing all " + with_thousands(result.frames_in_bag) + " frames"
                                : "showing " + with_thousands(result.frames_shown) + " of " +
                                      with_thousands(result.frames_in_bag) + " frames";
  const MissionName name = split_mission_name(manifest.mission_name);
  PageShell shell;
  shell.title = "Camera Timeline";
  if (!name.stem.empty()) shell.title += " - " + name.stem;
  shell.icon = "camera";
  shell.fields.push_back({"Recording", bag_path, true});
  if (!manifest.mission_id.empty())
    shell.fields.push_back({"Mission ID", manifest.mission_id, true});
  if (name.read_at_s) {
    shell.fields.push_back(
        {"Read at", core::format_utc_display(core::UtcTime{*name.read_at_s * 1'000'000'000})});
  }
  if (start) {
    shell.fields.push_back({"Start", core::format_utc_display(core::UtcTime{*start})});
    shell.fields.push_back(
        {"Duration", core::format_duration(static_cast<double>(*end - *start) / 1e9)});
  }
  shell.fields.push_back({"Version", "vantrel " + std::string(core::k_version)});
  shell.style = std::string(assets::camera_page_css);
  shell.sections.push_back(
      {"player", "Cameras",
       fill_template(
           assets::camera_page_html,
           {{"frames", std::to_string(manifest.total_frames)},
            {"last", std::to_string(manifest.total_frames == 0 ? 0 : manifest.total_frames - 1)},
            {"shown", shown},
            {"cameras",
             std::to_string(cameras.size()) + (cameras.size() == 1 ? " camera" : " cameras")}})});
  const PageParts parts = page_parts(std::move(shell));

  auto file = core::OutputFile::open(output_path, 0666);
  if (!file) return file.error();
  core::OutputFile& out = file.value();
  if (auto s = out.write(parts.before_frames); !s) return s.error();

  // Each frame's share of the page once the fixed parts and the manifest are counted.
  std::uint64_t allowance = 0;
  if (options.max_frames_per_camera != 0 && options.max_page_bytes != 0) {
    const std::uint64_t fixed = parts.before_frames.size() + parts.before_manifest.size() +
                                parts.after_manifest.size() + manifest.frames.size() * 400;
    allowance =
        options.max_page_bytes > fixed
            ? (options.max_page_bytes - fixed) / std::max<std::size_t>(1, manifest.frames.size())
            : 1;
  }

  // Pass two: the kept frames decoded and written one at a time.
  std::string element;
  std::fill(per_topic_count.begin(), per_topic_count.end(), 0);
  bag::MessageHandler read;
  read.with_payload = true;
  read.on_file = scan.on_file;
  read.on_topic = [&](const bag::BagTopic& t) {
    topics.file_topics.push_back(topics.by_name.at(t.name));
    return core::ok();
  };
  read.on_message = [&](std::size_t file_topic, std::int64_t time, std::string_view payload) {
    const std::size_t topic = topics.file_topics[file_topic];
    if (topics.kinds[topic] != core::EventKind::CameraFrame) return core::ok();
    const std::size_t position = per_topic_count[topic]++;
    const auto camera = topics.camera[topic];
    if (!camera) return core::ok();
    CameraTopic& c = cameras[*camera];
    if (c.cursor >= c.chosen.size() || c.chosen[c.cursor] != position) return core::ok();
    FrameMetadata& frame = manifest.frames[c.index[c.cursor++]];
    (void)time;
    ++c.summary.frames_shown;
    core::Result<bag::image_codec::WebImage> image = core::Error{c.summary.problem};
    if (c.summary.problem.empty()) {
      image = frame_image(c, payload, frame);
      if (image) image = fit_frame(std::move(image.value()), allowance);
    }
    element = "<i id=\"f" + std::to_string(frame.index) + "\" ";
    if (image) {
      element += "data-src=\"data:" + image.value().mime + ";base64,";
      core::append_base64(element, image.value().bytes);
    } else {
      ++result.frames_failed;
      ++c.summary.frames_failed;
      if (c.first_error.empty()) c.first_error = image.error().message();
      element += "data-error=\"" + core::html_escape(image.error().message());
    }
    element += "\"></i>\n";
    return out.write(element);
  };
  if (auto s = bag::read_messages(layout.value(), read); !s) {
    return bag::parse_error(s.error().text);
  }
  // A camera none of whose frames could be shown says why once, for the page and the warning.
  for (auto& c : cameras) {
    if (c.summary.problem.empty() && c.summary.frames_failed == c.summary.frames_shown) {
      c.summary.problem = c.first_error;
    }
    manifest.cameras.push_back(c.summary);
  }
  result.per_camera = manifest.cameras;
  if (auto s = out.write(parts.before_manifest); !s) return s.error();
  if (auto s = out.write(manifest_json(manifest)); !s) return s.error();
  if (auto s = out.write(parts.after_manifest); !s) return s.error();
  result.page_bytes = out.size();
  if (auto s = out.commit(); !s) return s.error();
  return result;
}

}  // namespace vantrel::report
