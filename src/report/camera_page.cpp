#include "report/camera_page.hpp"

#include <algorithm>
#include <cstdlib>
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

// The page around its two streamed parts: the frame store (one element per frame) and the
// manifest. The template is cut at those markers before anything from the recording goes in,
// so a mission name can never pose as a marker.
struct PageParts {
  std::string before_frames, before_manifest, after_manifest;
};

PageParts page_parts(const std::vector<std::pair<std::string_view, std::string>>& slots) {
  const std::string& page = page_template();
  constexpr std::string_view k_store = "{{frame_store}}", k_manifest = "{{manifest}}";
  const std::size_t store = page.find(k_store);
  const std::size_t manifest = page.find(k_manifest, store);
  const std::string_view text(page);
  return PageParts{
      fill_template(text.substr(0, store), slots),
      fill_template(text.substr(store + k_store.size(), manifest - store - k_store.size()), slots),
      fill_template(text.substr(manifest + k_manifest.size()), slots)};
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
  std::optional<std::int64_t> start;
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
    std::erase_if(keys, [&](const FrameKey& k) {
      const bool kept = (!options.start || k.time >= options.start->unix_ns) &&
                        (!options.end || k.time <= options.end->unix_ns) &&
                        (!options.robot || robots[k.topic] == *options.robot);
      if (kept) candidates[k.topic].push_back(k.position);
      return !kept;
    });
    for (std::size_t i = 0; i < topics.names.size(); ++i) {
      const std::string type = bag::msg_definitions::normalize_type_name(topics.types[i]);
      const bool raw = type == "sensor_msgs/Image";
      if ((!raw && type != "sensor_msgs/CompressedImage") || candidates[i].empty()) continue;
      if (topics.kinds[i] != core::EventKind::CameraFrame) continue;
      CameraTopic c;
      c.name = topics.names[i];
      c.type = topics.types[i];
      c.robot = robots[i];
      c.compressed = !raw;
      for (const std::size_t j :
           spread_frames(candidates[i].size(), options.max_frames_per_camera)) {
        c.chosen.push_back(candidates[i][j]);
      }
      c.definitions = bag::decode::definitions_for(c.type, topics.definitions);
      if (c.definitions) c.schema = c.definitions->find(type);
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
  const PageParts parts = page_parts(
      {{"name", core::html_escape(manifest.mission_name)},
       {"frames", std::to_string(manifest.total_frames)},
       {"last", std::to_string(manifest.total_frames == 0 ? 0 : manifest.total_frames - 1)},
       {"fps", std::string(k_page_default_fps)},
       {"shown", shown},
       {"cameras", std::to_string(cameras.size())}});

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
    auto image = frame_image(c, payload, frame);
    if (image) image = fit_frame(std::move(image.value()), allowance);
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
  };
  if (auto s = bag::read_messages(layout.value(), read); !s) {
    return bag::parse_error(s.error().text);
  }
  if (result.frames_failed == result.frames_shown) {
    return core::Error{"No camera frame could be decoded"};
  }
  if (auto s = out.write(parts.before_manifest); !s) return s.error();
  if (auto s = out.write(manifest_json(manifest)); !s) return s.error();
  if (auto s = out.write(parts.after_manifest); !s) return s.error();
  result.page_bytes = out.size();
  if (auto s = out.commit(); !s) return s.error();
  return result;
}

}  // namespace vantrel::report
