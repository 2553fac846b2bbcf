/*
 * Picks which camera frames of a bag go on a page, then decodes them for the browser, in two
 * readings of the same bag. The first reading, in open, takes no payloads: it numbers topics
 * across the bag's files, filters and spreads the frames, and fixes their indices in time order.
 * The second, in read_frames, counts messages per topic in the same way to recognise the chosen
 * positions, and hands images to the sink one at a time. State carries the result of the first
 * reading to the second, so open must come first. The image helpers turn a decoded message into a
 * browser image and shrink it to a byte allowance.
 */
#include "series/camera_frames.hpp"

#include <algorithm>
#include <map>
#include <span>
#include <string_view>
#include <utility>

#include "bag/bag_folder.hpp"
#include "bag/bag_reader.hpp"
#include "bag/msg_definitions.hpp"
#include "bag/topic_kind.hpp"
#include "core/format.hpp"
#include "core/topic_pattern.hpp"

namespace vantrel::series {
namespace {

// Why no frame of a camera topic of this type can be shown, before any is read; "" for the two
// image types.
std::string frame_type_problem(const std::string& type) {
  // Compares whole names, so the caller passes the normalized type name rather than the one the
  // bag recorded.
  if (type == "sensor_msgs/Image" || type == "sensor_msgs/CompressedImage") return "";
  if (type.find("Event") != std::string::npos) {
    return type + " messages are an event camera's events, not images";
  }
  return type + " is not an image type this page can decode (it shows sensor_msgs/Image and " +
         "sensor_msgs/CompressedImage)";
}

// A camera topic of the bag and what the source keeps of it.
struct CameraTopic {
  std::string name, type;
  bool compressed = false;
  // Counted over the topic's whole message sequence, before any filter, because that is the count
  // read_frames can repeat.
  std::vector<std::size_t> chosen;  // positions kept, increasing
  // Parallel to `chosen`. The two can run in different orders when a topic's messages are not
  // stored in time order.
  std::vector<std::size_t> index;   // the frame list's index of each kept position
  // The next entry of `chosen` that read_frames waits for; it moves forward and is not reset.
  std::size_t cursor = 0;
  std::shared_ptr<const bag::msg_definitions::DefinitionSet> definitions;
  // Points into `definitions`, which keeps it alive. Null when no definition for the type was
  // found, and frame_image then fails for that frame.
  const bag::msg_definitions::MessageSpec* schema = nullptr;
  std::string first_error;  // of the frames that could not be shown
};

// A topic as both readings see it, joined by name across the files of a split bag.
struct BagTopics {
  std::map<std::string, std::size_t> by_name;
  // `names`, `types`, `camera` and `kinds` share one numbering, the value stored in `by_name`, so
  // they must grow together.
  std::vector<std::string> names, types;
  // Empty until open finds that the topic has a camera frame within the filters.
  std::vector<std::optional<std::size_t>> camera;     // into the camera list
  std::vector<std::optional<core::EventKind>> kinds;  // as the mission classifies the topic
  // Refilled for each file, since a file numbers its own topics: if its topic 0 is our topic 3,
  // file_topics[0] is 3.
  std::vector<std::size_t> file_topics;               // this file's topic numbers onto ours
  bag::decode::BagDefinitions definitions;

  std::size_t add(const bag::BagTopic& t) {
    // The size before the push is the number the new topic will get; a name seen in an earlier
    // file keeps its first number.
    auto [it, inserted] = by_name.try_emplace(t.name, names.size());
    if (inserted) {
      names.push_back(t.name);
      types.push_back(t.type);
      camera.emplace_back();
      kinds.push_back(bag::classify_topic(t.name, t.type));
    }
    // The first non-empty definition of a type wins; later files do not replace it.
    if (!t.definition.empty()) {
      definitions.try_emplace(bag::msg_definitions::normalize_type_name(t.type), t.definition);
    }
    // Runs for known topics too, because a file's topic numbers are positions in this list and
    // skipping one would shift those after it.
    file_topics.push_back(it->second);
    return it->second;
  }
};

// Decodes one camera message into what the page shows, filling the frame's size and encoding.
core::Result<bag::image_codec::WebImage> frame_image(const CameraTopic& camera,
                                                     std::string_view payload,
                                                     CameraFrameInfo& frame) {
  if (camera.schema == nullptr) return core::Error{"no message definition for " + camera.type};
  // Views the payload in place as bytes, without copying it.
  auto msg = bag::decode::decode_message(
      *camera.schema, std::span<const std::uint8_t>(
                          reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  if (!msg) return core::Error{"message could not be decoded: " + msg.error().message()};
  RecordedImage recorded;
  auto image = browser_image(msg.value(), camera.compressed, &recorded);
  // Copied before the image is returned, successful or not, so a frame that failed to convert can
  // still report its recorded encoding and size.
  frame.encoding = std::move(recorded.encoding);
  frame.width = recorded.width;
  frame.height = recorded.height;
  return image;
}

}  // namespace

// With count 8 and budget 4 the exact positions 0, 2.33, 4.67 and 7 become 0, 2, 5 and 7. Past the
// early returns count exceeds budget, so the step is larger than 1 and the positions strictly
// increase, which the binary search in open and the cursor in read_frames depend on.
std::vector<std::size_t> spread_frames(std::size_t count, std::size_t budget) {
  std::vector<std::size_t> out;
  if (budget == 0 || count <= budget) {
    for (std::size_t i = 0; i < count; ++i) out.push_back(i);
    return out;
  }
  // The formula below divides by budget - 1, so a budget of one is answered here.
  if (budget == 1) return {0};
  for (std::size_t j = 0; j < budget; ++j) {
    // Rounded to the nearest position: j = 0 gives the first frame, j = budget - 1 the last.
    out.push_back((j * (count - 1) * 2 + (budget - 1)) / ((budget - 1) * 2));
  }
  return out;
}

// Cuts the window into slots and keeps a frame when it enters a later slot than the last one kept.
// With a budget of 4, fractions 0.1, 0.2 and 0.3 fall in slots 0, 0 and 1, so the second is
// dropped. A fraction that goes back in time is dropped as well. With a budget of 0 the slot is
// one past the last, so the test passes each time.
bool FrameSpreadAsRead::keep(double fraction) {
  const auto slot = budget_ == 0
                        ? last_slot_ + 1
                        : static_cast<std::int64_t>(fraction * static_cast<double>(budget_));
  if (slot <= last_slot_) return false;
  last_slot_ = slot;
  return true;
}

core::Result<bag::image_codec::WebImage> browser_image(const bag::decode::MessageValue& message,
                                                       bool compressed, RecordedImage* recorded) {
  RecordedImage unused;
  // Gives the code below one place to write, whether or not the caller asked for the recorded
  // values.
  RecordedImage& out = recorded != nullptr ? *recorded : unused;
  const bag::decode::Value* data = bag::decode::value_at(message, {"data"});
  const auto* bytes = data != nullptr ? std::get_if<bag::decode::Bytes>(&data->data) : nullptr;
  if (bytes == nullptr) return core::Error{"message has no image data"};
  const bag::image_codec::WebImageOptions options;
  if (compressed) {
    if (const std::string* format = bag::decode::field_text(message, {"format"})) {
      out.encoding = *format;
    }
    auto image = bag::image_codec::web_image_from_compressed(*bytes, options);
    if (image && recorded != nullptr) {
      auto rgb_size = bag::image_codec::compressed_to_rgb(*bytes);  // recorded size
      if (rgb_size) {
        out.width = rgb_size.value().width;
        out.height = rgb_size.value().height;
      }
    }
    return image;
  }
  const std::string* encoding = bag::decode::field_text(message, {"encoding"});
  const auto width = bag::decode::field_number(message, {"width"});
  const auto height = bag::decode::field_number(message, {"height"});
  const auto step = bag::decode::field_number(message, {"step"});
  const auto big_endian = bag::decode::field_number(message, {"is_bigendian"});
  if (encoding == nullptr || !width || !height || !step) {
    return core::Error{"message lacks the image fields"};
  }
  // Set before the conversion, so the caller learns the encoding and size even when the codec
  // refuses the pixels.
  out.encoding = *encoding;
  out.width = static_cast<std::uint32_t>(*width);
  out.height = static_cast<std::uint32_t>(*height);
  // A message without `is_bigendian` is read as little-endian, unlike the four fields above, whose
  // absence is an error.
  return bag::image_codec::web_image_from_raw(
      bag::image_codec::RawImage{*encoding, out.width, out.height,
                                 static_cast<std::uint32_t>(*step), big_endian.value_or(0) != 0,
                                 *bytes},
      options);
}

// Takes the image by value and returns it untouched when it fits, so the common case needs no
// decoding or encoding.
core::Result<bag::image_codec::WebImage> fit_image(bag::image_codec::WebImage image,
                                                   std::uint64_t allowance) {
  auto encoded_size = [](const bag::image_codec::WebImage& i) {
    // Base64 turns each started group of 3 bytes into 4 characters, and 64 more are reserved for
    // markup: 1000 bytes count as 334 * 4 + 64 = 1400.
    return (i.bytes.size() + 2) / 3 * 4 + 64;
  };
  if (allowance == 0 || encoded_size(image) <= allowance) return image;
  auto rgb = bag::image_codec::compressed_to_rgb(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(image.bytes.data()), image.bytes.size()));
  if (!rgb) return rgb.error();
  // A 640-wide image is tried at 320, 160 and 80. One 150 wide would start at 75, so the loop does
  // not run and the error below is returned. Each try scales the full decoded image, not the
  // previous try, so losses do not add up.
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

struct CameraFrameSource::State {
  std::string bag_path;
  bag::BagLayout layout;
  BagTopics topics;
  std::vector<CameraTopic> topic_of_camera;  // parallel to `cameras`
  std::vector<CameraInfo> cameras;
  std::vector<CameraFrameInfo> frames;
  std::size_t frames_in_bag = 0;
  std::optional<std::int64_t> start, end;
};

CameraFrameSource::CameraFrameSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
CameraFrameSource::CameraFrameSource(CameraFrameSource&&) noexcept = default;
CameraFrameSource& CameraFrameSource::operator=(CameraFrameSource&&) noexcept = default;
// Defined here, like the moves, because destroying the unique_ptr needs the complete State, which
// the header only declares.
CameraFrameSource::~CameraFrameSource() = default;

// This and the accessors below dereference the state, so they must not be called on a source that
// has been moved from.
const std::string& CameraFrameSource::bag_path() const { return state_->bag_path; }
std::optional<std::int64_t> CameraFrameSource::start_ns() const { return state_->start; }
std::optional<std::int64_t> CameraFrameSource::end_ns() const { return state_->end; }
const std::vector<CameraInfo>& CameraFrameSource::cameras() const { return state_->cameras; }
const std::vector<CameraFrameInfo>& CameraFrameSource::frames() const { return state_->frames; }
std::size_t CameraFrameSource::frames_in_bag() const { return state_->frames_in_bag; }

core::Result<CameraFrameSource> CameraFrameSource::open(const std::string& bag_path,
                                                        const CameraFrameOptions& options) {
  auto layout = bag::read_layout(bag_path);
  if (!layout) return layout.error();
  auto state = std::make_unique<State>();
  state->bag_path = bag_path;
  state->layout = std::move(layout.value());

  // Without payloads: the camera topics, their message counts and the time order of every camera
  // frame, so the frames kept can be spread over the mission and numbered in time order before a
  // single image is decoded.
  BagTopics& topics = state->topics;
  struct FrameKey {
    std::int64_t time;
    std::size_t topic;     // ours; ties in time go by topic order, as in the mission
    std::size_t position;  // within the topic
  };
  std::vector<FrameKey> keys;
  std::optional<std::int64_t>& start = state->start;
  std::optional<std::int64_t>& end = state->end;
  bag::MessageHandler scan;
  scan.on_file = [&](const bag::DataFile&) {
    // The new file's topics are announced after this and fill the map again from its topic 0.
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
      // Topics turn up while the bag is being read, so the counters grow on demand; new ones start
      // at 0.
      if (per_topic_count.size() <= topic) per_topic_count.resize(topic + 1);
      keys.push_back(FrameKey{time, topic, per_topic_count[topic]++});
    }
    return core::ok();
  };
  if (auto s = bag::read_messages(state->layout, scan); !s) {
    return bag::parse_error(s.error().text);
  }

  std::vector<CameraTopic>& cameras = state->topic_of_camera;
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
    // The predicate also records what it keeps. Keys of one topic were added with rising
    // positions, so its candidates come out increasing. Positions are not renumbered: if a start
    // time drops a topic's first 100 frames, its candidates begin at 100.
    std::erase_if(keys, [&](const FrameKey& k) {
      const bool kept =
          (!options.start || k.time >= options.start->unix_ns) &&
          (!options.end || k.time <= options.end->unix_ns) &&
          (!options.robot || robots[k.topic] == *options.robot) &&
          (!options.topics || core::topic_matches_any(*options.topics, topics.names[k.topic]));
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
      c.compressed = type == "sensor_msgs/CompressedImage";
      CameraInfo summary;
      summary.topic = c.name;
      summary.robot = robots[i];
      summary.type = c.type;
      summary.frames_in_bag = candidates[i].size();
      summary.problem = frame_type_problem(type);
      // Frames are counted as intervals: 11 frames over 2 seconds give 10 / 2 = 5 per second.
      // Requiring last > first avoids dividing by zero when the frames share one timestamp.
      if (const auto [first, last] = span[i]; candidates[i].size() >= 2 && last > first) {
        const double rate = static_cast<double>(candidates[i].size() - 1) /
                            (static_cast<double>(last - first) / 1e9);
        summary.rate_per_s = rate;
        summary.rate = core::format_rate(rate);
      }
      for (const std::size_t j :
           spread_frames(candidates[i].size(), options.max_frames_per_camera)) {
        // spread_frames returns places in the candidate list, which are translated here to
        // positions within the topic.
        c.chosen.push_back(candidates[i][j]);
      }
      if (summary.problem.empty()) {
        c.definitions = bag::decode::definitions_for(c.type, topics.definitions);
        if (c.definitions) c.schema = c.definitions->find(type);
      }
      // Taken before the push, and both lists grow together, so one number finds the CameraTopic
      // and its CameraInfo.
      topics.camera[i] = cameras.size();
      cameras.push_back(std::move(c));
      state->cameras.push_back(std::move(summary));
    }
  }
  if (cameras.empty()) return core::Error{"No camera frames found in mission"};

  // Every camera frame in mission order; the kept ones get their index in that order.
  std::stable_sort(keys.begin(), keys.end(), [](const FrameKey& a, const FrameKey& b) {
    return a.time != b.time ? a.time < b.time : a.topic < b.topic;
  });
  std::vector<CameraFrameInfo>& frames = state->frames;
  for (auto& c : cameras) c.index.assign(c.chosen.size(), 0);
  for (std::size_t rank = 0; rank < keys.size(); ++rank) {
    const FrameKey& k = keys[rank];
    const auto camera = topics.camera[k.topic];
    if (!camera) continue;
    CameraTopic& c = cameras[*camera];
    ++state->frames_in_bag;
    // `chosen` is increasing, so a binary search tells whether this position was kept and where
    // its index belongs.
    const auto kept = std::lower_bound(c.chosen.begin(), c.chosen.end(), k.position);
    if (kept == c.chosen.end() || *kept != k.position) continue;
    c.index[static_cast<std::size_t>(kept - c.chosen.begin())] = frames.size();
    CameraFrameInfo f;
    f.index = frames.size();
    f.timestamp = core::format_rfc3339(core::UtcTime{k.time});
    // The rank counts frames that passed the filters, including those the budget left out, so it
    // can run ahead of `index`.
    f.event_index = rank;
    if (options.camera_event_indices && rank < options.camera_event_indices->size()) {
      f.event_index = (*options.camera_event_indices)[rank];
    }
    f.topic = c.name;
    f.robot = state->cameras[*camera].robot;
    f.offset_s = static_cast<double>(k.time - start.value_or(k.time)) / 1e9;
    frames.push_back(std::move(f));
  }
  return CameraFrameSource(std::move(state));
}

core::Status CameraFrameSource::read_frames(std::uint64_t allowance, const FrameSink& sink) {
  State& s = *state_;
  BagTopics& topics = s.topics;
  std::vector<std::size_t> per_topic_count(topics.names.size(), 0);
  bag::MessageHandler read;
  read.with_payload = true;
  read.on_file = [&](const bag::DataFile&) {
    topics.file_topics.clear();
    return core::ok();
  };
  read.on_topic = [&](const bag::BagTopic& t) {
    // Looks the name up instead of adding it: the numbering from open must stay as it is, since
    // `chosen` and `index` were built on it. A name that open did not see would make `at` throw.
    topics.file_topics.push_back(topics.by_name.at(t.name));
    return core::ok();
  };
  read.on_message = [&](std::size_t file_topic, std::int64_t, std::string_view payload) {
    const std::size_t topic = topics.file_topics[file_topic];
    if (topics.kinds[topic] != core::EventKind::CameraFrame) return core::ok();
    // Counts before the camera and cursor tests, so skipped frames advance the position just as
    // they did in open.
    const std::size_t position = per_topic_count[topic]++;
    const auto camera = topics.camera[topic];
    if (!camera) return core::ok();
    CameraTopic& c = s.topic_of_camera[*camera];
    CameraInfo& summary = s.cameras[*camera];
    if (c.cursor >= c.chosen.size() || c.chosen[c.cursor] != position) return core::ok();
    // The cursor walks in stored order, while `index` leads to the frame's place in time order.
    CameraFrameInfo& frame = s.frames[c.index[c.cursor++]];
    // Counts frames handed to the sink, including those that failed.
    ++summary.frames_shown;
    // Stands as the result for a type that cannot be shown, whose payload is then never decoded;
    // the sink still gets the frame with that reason.
    core::Result<bag::image_codec::WebImage> image = core::Error{summary.problem};
    if (summary.problem.empty()) {
      image = frame_image(c, payload, frame);
      // Runs on a successful conversion only, and may turn it into a failure when the image cannot
      // be made small enough.
      if (image) image = fit_image(std::move(image.value()), allowance);
    }
    if (!image) {
      ++summary.frames_failed;
      if (c.first_error.empty()) c.first_error = image.error().message();
    }
    // An error from the sink stops the reading and comes back below as a parse error with its
    // text.
    return sink(frame, image);
  };
  if (auto r = bag::read_messages(s.layout, read); !r) {
    return bag::parse_error(r.error().text);
  }
  // A camera none of whose frames could be shown says why once, for the page and the warning.
  for (std::size_t i = 0; i < s.cameras.size(); ++i) {
    CameraInfo& summary = s.cameras[i];
    // A camera has at least one chosen frame, so after a full reading equal counts mean that all
    // of them failed. One success leaves `problem` empty, even if others failed.
    if (summary.problem.empty() && summary.frames_failed == summary.frames_shown) {
      summary.problem = s.topic_of_camera[i].first_error;
    }
  }
  return core::ok();
}

}  // namespace vantrel::series
