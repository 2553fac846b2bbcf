// The camera page export's peak memory against the number of frames in the bag: bags of 1,000 to
// 30,000 JPEG frames (30 Hz, so 33 s to 17 min), each exported in a forked child under the default
// budget of 600 frames per camera and with every frame kept. Frames are streamed to the page, so
// the peak should stay flat under the budget and grow only by the per-frame metadata without it.
// Then a 15-minute recording at 30 Hz of full-size frames (27,000 noisy 640×480 JPEGs, about 2 GB)
// exported under the default budget: the page must stay under 100 MB.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "bag_writer.hpp"
#include "image_encode.hpp"
#include "report/camera_page.hpp"
#include "ros_messages.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

namespace {

namespace msgs = vantrel::tools::ros_messages;

void write_bag(const std::string& path, int frames) {
  vantrel::tools::BagWriter bag(path);
  const auto cam =
      bag.add_topic("/robot_1/camera/image/compressed", "sensor_msgs/msg/CompressedImage");
  std::vector<std::uint8_t> rgb(64 * 48 * 3);
  for (int i = 0; i < frames; ++i) {
    for (std::size_t p = 0; p < rgb.size(); ++p) rgb[p] = static_cast<std::uint8_t>(p * 7 + i);
    msgs::CompressedImage m;
    const std::int64_t t = 1'700'000'000'000'000'000 + i * 33'333'333LL;
    m.header = msgs::stamp_at(t, "cam");
    m.format = "jpeg";
    m.data = vantrel::tools::image_encode::jpeg_from_rgb(rgb, 64, 48, 80);
    bag.add_message(cam, t, msgs::compressed_image(m));
  }
}

// A 15-minute camera at 30 Hz: eight distinct noisy VGA frames in turn, so every frame costs what
// a real one does (tens of kilobytes) without encoding 27,000 of them.
void write_long_bag(const std::string& path) {
  vantrel::tools::BagWriter bag(path);
  const auto cam =
      bag.add_topic("/robot_1/camera/image/compressed", "sensor_msgs/msg/CompressedImage");
  std::vector<std::vector<std::uint8_t>> jpegs;
  std::vector<std::uint8_t> rgb(640 * 480 * 3);
  std::uint32_t seed = 7;
  for (int k = 0; k < 8; ++k) {
    for (auto& v : rgb) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<std::uint8_t>(seed >> 24);
    }
    jpegs.push_back(vantrel::tools::image_encode::jpeg_from_rgb(rgb, 640, 480, 80));
  }
  for (int i = 0; i < 15 * 60 * 30; ++i) {
    msgs::CompressedImage m;
    const std::int64_t t = 1'700'000'000'000'000'000 + i * 33'333'333LL;
    m.header = msgs::stamp_at(t, "cam");
    m.format = "jpeg";
    m.data = jpegs[static_cast<std::size_t>(i) % jpegs.size()];
    bag.add_message(cam, t, msgs::compressed_image(m));
  }
}

void long_recording_within_budget() {
  vantrel::bench::ScratchPath bag("vantrel_camera_bench_15min.db3");
  vantrel::bench::ScratchPath page("vantrel_camera_bench_15min.html");
  const std::string& bag_path = bag.made_by(write_long_bag);
  const std::string& page_path = page.made_by([](const std::string&) {});
  std::error_code ec;
  const auto bag_bytes = std::filesystem::file_size(bag_path, ec);
  const auto child = vantrel::bench::run_forked([&] {
    return static_cast<bool>(vantrel::report::export_camera_page(
        bag_path, page_path, vantrel::report::CameraExportOptions{}));
  });
  const auto page_bytes = std::filesystem::file_size(page_path, ec);
  std::printf(
      "15 min at 30 Hz (27,000 VGA frames, bag %.0f MB): page %.1f MB (budget 100 MB: %s), peak "
      "%.1f MB\n",
      static_cast<double>(bag_bytes) / 1e6, static_cast<double>(page_bytes) / 1e6,
      child.ok && page_bytes <= 100'000'000 ? "within" : "EXCEEDED",
      static_cast<double>(child.peak_kib) / 1024.0);
}

}  // namespace

int main() {
  const int sizes[] = {1'000, 3'000, 10'000, 30'000};
  std::printf("%8s %14s %14s %12s\n", "frames", "peak (600/cam)", "peak (all)", "page (all)");
  double first_budget = 0, first_all = 0, last_budget = 0, last_all = 0;
  for (int n : sizes) {
    vantrel::bench::ScratchPath bag("vantrel_camera_bench_" + std::to_string(n) + ".db3");
    vantrel::bench::ScratchPath page("vantrel_camera_bench_" + std::to_string(n) + ".html");
    const std::string& bag_path = bag.made_by([&](const std::string& p) { write_bag(p, n); });
    const std::string& page_path = page.made_by([](const std::string&) {});
    double peaks[2] = {0, 0};
    std::uint64_t page_bytes = 0;
    for (int all = 0; all < 2; ++all) {
      const auto child = vantrel::bench::run_forked([&] {
        vantrel::report::CameraExportOptions options;
        options.max_frames_per_camera = all ? 0 : 600;
        return static_cast<bool>(vantrel::report::export_camera_page(bag_path, page_path, options));
      });
      peaks[all] = child.ok ? static_cast<double>(child.peak_kib) / 1024.0 : -1;
      std::error_code ec;
      page_bytes = std::filesystem::file_size(page_path, ec);
    }
    std::printf("%8d %11.1f MB %11.1f MB %9.1f MB\n", n, peaks[0], peaks[1], page_bytes / 1e6);
    if (n == sizes[0]) {
      first_budget = peaks[0];
      first_all = peaks[1];
    }
    last_budget = peaks[0];
    last_all = peaks[1];
  }
  std::printf("peak at 30,000 frames / peak at 1,000 frames: %.2f with the budget, %.2f with all\n",
              last_budget / first_budget, last_all / first_all);
  long_recording_within_budget();
  return 0;
}
