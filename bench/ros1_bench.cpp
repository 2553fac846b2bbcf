// Reading a generated ROS 1 bag of 1 M messages, uncompressed and with lz4 chunks: `vantrel list`
// against a bare one-pass walk of the file's records (chunks decompressed, message records
// counted, nothing else), and against the npm reader of tests/oracle_ros1 (@foxglove/rosbag,
// counting messages without decoding them) reading the same file. Prints the medians and the
// ratios; the targets are list ÷ walk at most 1.5 and oracle ÷ list at least 5.
//
//   ros1_bench VANTREL_BINARY WORK_DIR [--messages 1000000] [--runs 3]

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bag/compression.hpp"
#include "ros1_writer.hpp"
#include "support/command_line.hpp"
#include "support/process.hpp"
#include "support/timing.hpp"

namespace {

namespace fs = std::filesystem;
using vantrel::bench::median;
using vantrel::bench::run_command;
using vantrel::bench::run_forked;

// One connection to declare in the generated bag.
struct Topic {
  const char* name;
  const char* type;
};
// The order here fixes the order of the connection ids, and messages go round the entries in turn,
// so 1,000,000 messages put 200,000 on each of the five.
constexpr Topic k_topics[] = {{"/imu", "sensor_msgs/Imu"},
                              {"/scan", "sensor_msgs/LaserScan"},
                              {"/odom", "nav_msgs/Odometry"},
                              {"/camera/image_raw", "sensor_msgs/Image"},
                              {"/tf", "tf2_msgs/TFMessage"}};

// Returns the path of the bag for this count and compression, generating it only when it is
// absent. The name carries just these two values, so a change to the topics, payload or stamps
// below needs a new name or the old files removed; otherwise earlier bags go on being measured.
std::string bag_for(const std::string& dir, std::uint64_t messages,
                    const std::string& compression) {
  const std::string path = dir + "/ros1_" + std::to_string(messages) + "_" + compression + ".bag";
  if (fs::exists(path)) return path;
  std::fprintf(stderr, "generating %s ...\n", path.c_str());
  {
    // The bag is written under a temporary name inside its own scope, so the writer is destroyed
    // before the rename and an interrupted run leaves no file that the check above would take for
    // a finished bag.
    vantrel::tools::Ros1Writer w(path + ".part", {.compression = compression});
    std::vector<std::uint32_t> ids;
    for (const Topic& t : k_topics)
      ids.push_back(w.add_connection(t.name, t.type, "uint8[] data\n"));
    std::string payload(64, '\0');
    for (std::uint64_t i = 0; i < messages; ++i) {
      // The first 8 of the 64 bytes carry the message index, so payloads differ from one another;
      // the rest stay zero.
      std::memcpy(payload.data(), &i, sizeof i);
      // Message 7 goes to ids[2], since 7 % 5 is 2, and its stamp is 7,000,000 above the first.
      w.add_message(ids[i % ids.size()],
                    1'700'000'000'000'000'000LL + static_cast<std::int64_t>(i) * 1'000'000,
                    payload);
    }
  }
  fs::rename(path + ".part", path);
  return path;
}

// Copies the bytes because record fields start at any offset, where a direct 32-bit load could be
// misaligned. The value is read in host byte order, which fits the format's little-endian integers
// only on a little-endian host.
std::uint32_t u32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The op of a record header, scanning its fields.
int op_of(const char* header, std::uint32_t len) {
  // Each field is a 4-byte length, which does not count itself, followed by name=value. An op
  // field of value 2 has length 4: three bytes of "op=" and the value byte. Without an op field
  // the result is -1, which matches neither record kind that the walk looks for.
  std::uint32_t pos = 0;
  while (pos + 4 <= len) {
    const std::uint32_t n = u32(header + pos);
    pos += 4;
    if (n >= 4 && std::memcmp(header + pos, "op=", 3) == 0)
      return static_cast<unsigned char>(header[pos + 3]);
    pos += n;
  }
  return -1;
}

// The bare walk: every record once, chunks decompressed, message records counted.
std::uint64_t walk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  struct stat st {};
  ::fstat(fd, &st);
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  // The mapping outlives the descriptor, which can be closed straight away.
  const char* data = static_cast<const char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  ::close(fd);
  std::uint64_t count = 0;
  // One buffer serves every lz4 chunk, so its allocation can be reused. This relies on chunks not
  // nesting: a chunk inside a chunk would overwrite the bytes still being walked.
  std::string buffer;
  // The lambda receives itself as `self` because it cannot name itself, so the same loop walks the
  // file and the contents of each chunk.
  const auto records = [&](const char* base, std::size_t n, auto&& self) -> void {
    std::size_t pos = 0;
    while (pos + 8 <= n) {
      // A record is header length, header, data length, data. With a header of 40 bytes and data
      // of 64, the next record starts 8 + 40 + 64 = 112 bytes further on.
      const std::uint32_t hlen = u32(base + pos);
      const char* header = base + pos + 4;
      const std::uint32_t dlen = u32(header + hlen);
      const char* body = header + hlen + 4;
      const int op = op_of(header, hlen);
      // Op 2 is a message record and op 5 a chunk; other records are stepped over.
      if (op == 2) ++count;
      if (op == 5) {
        // Compression and size, as a bare reader takes them.
        const bool lz4 =
            std::string_view(header, hlen).find("compression=lz4") != std::string_view::npos;
        if (lz4) {
          (void)vantrel::bag::compression::lz4_decompress({body, dlen}, buffer);
          self(buffer.data(), buffer.size(), self);
        } else {
          self(body, dlen, self);
        }
      }
      pos += 8 + hlen + dlen;
    }
  };
  // Records start after the 13 bytes of the version line, "#ROSBAG V2.0" and its newline.
  records(data + 13, size - 13, records);
  ::munmap(const_cast<char*>(data), size);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = vantrel::bench::parse_binary_bench_args(argc, argv, 1'000'000, 3);
  if (!args) return 2;
  const std::string& binary = args->binary;
  const std::string& dir = args->dir;
  const std::uint64_t messages = args->messages;
  const int runs = args->runs;
  fs::create_directories(dir);
  const std::string oracle = std::string(VANTREL_SOURCE_DIR) + "/tests/oracle_ros1";
  const std::string node = fs::exists("/usr/bin/node") ? "/usr/bin/node" : "/usr/local/bin/node";
  // The oracle is optional: without it the other columns are still measured.
  const bool with_oracle =
      fs::exists(oracle + "/node_modules/@foxglove/rosbag") && fs::exists(node);
  if (!with_oracle) std::fprintf(stderr, "no oracle: run npm ci in %s\n", oracle.c_str());
  std::printf(
      "| chunks | messages | walk s | list s | list ÷ walk | oracle s | oracle ÷ list | "
      "list peak MiB |\n|---|---|---|---|---|---|---|---|\n");
  std::string verdicts;
  for (const std::string compression : {"none", "lz4"}) {
    const std::string bag = bag_for(dir, messages, compression);
    std::vector<double> walks, lists, oracles;
    long peak = 0;
    for (int r = 0; r < runs; ++r) {
      // The walk succeeds only if it counted exactly the messages generated, so a walk that stops
      // early cannot pass as a fast one.
      const auto w = run_forked([&] { return walk(bag) == messages; });
      const auto l = run_command(binary, {"list", bag});
      if (!w.ok || !l.ok) {
        std::printf("a run failed (walk %d, list %d)\n", w.ok, l.ok);
        return 1;
      }
      walks.push_back(w.seconds);
      lists.push_back(l.seconds);
      peak = std::max(peak, l.peak_kib);
      if (with_oracle) {
        const auto o = run_command(node, {oracle + "/read_ros1.mjs", "--count", bag});
        // A failed oracle run is just left out. With no times at all, the median is 0, the table
        // shows zeros and the oracle verdict is omitted.
        if (o.ok) oracles.push_back(o.seconds);
      }
    }
    const double list = median(lists);
    std::printf("| %s | %llu | %.3f | %.3f | %.2f | %.3f | %.1f | %.1f |\n", compression.c_str(),
                static_cast<unsigned long long>(messages), median(walks), list,
                list / median(walks), median(oracles), median(oracles) / list, peak / 1024.0);
    const double ratio = list / median(walks);
    // The text is cut, not rounded, while the verdict uses the full value: 1.504 prints as 1.50
    // and is still MISSED.
    verdicts += "list / walk, " + compression + ": " + std::to_string(ratio).substr(0, 4) +
                "x (must <= 1.5x): " + (ratio <= 1.5 ? "met" : "MISSED") + "\n";
    if (!oracles.empty()) {
      const double faster = median(oracles) / list;
      verdicts += "oracle / list, " + compression + ": " + std::to_string(faster).substr(0, 5) +
                  "x (must >= 5x): " + (faster >= 5 ? "met" : "MISSED") + "\n";
    }
  }
  std::printf("\n%s", verdicts.c_str());
  return 0;
}
