// Files claiming huge sizes are refused (or their payloads left undecoded) before anything is
// allocated for the claim: each run stays under a second of CPU time and 64 MiB of peak memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "bag_writer.hpp"
#include "mcap_writer.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

using testing::TempDir;

struct Measured {
  int status = -1;
  std::string err;
  double cpu_seconds = 0;
  long peak_kib = 0;
};

// Runs the binary with `args`, standard error collected, and measures the child alone.
Measured run_measured(const std::vector<std::string>& args, const TempDir& dir) {
  const std::string err_path = dir.file("stderr.txt");
  std::vector<std::string> argv{VANTREL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::FILE* err = std::freopen(err_path.c_str(), "w", stderr);
    std::FILE* out = std::freopen("/dev/null", "w", stdout);
    if (err == nullptr || out == nullptr) ::_exit(127);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  Measured m;
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  m.peak_kib = usage.ru_maxrss;
  std::ifstream in(err_path);
  m.err.assign(std::istreambuf_iterator<char>(in), {});
  return m;
}

std::string le(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
std::string str(const std::string& s) { return le(s.size(), 4) + s; }
std::string record(std::uint8_t opcode, const std::string& body) {
  return std::string(1, static_cast<char>(opcode)) + le(body.size(), 8) + body;
}
// The start of an MCAP file (magic and header); what follows is the test's, with no end.
std::string mcap_start() {
  return std::string("\x89MCAP0\r\n", 8) + record(0x01, str("ros2") + str("test"));
}

std::string write(const TempDir& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir.file(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// AddressSanitizer's shadow memory and checks cost about 110 MiB and a few times the CPU of any
// run, so a sanitized build gets room for that overhead; a claim that is honoured still blows far
// past either bound.
#if defined(__SANITIZE_ADDRESS__)
constexpr double k_max_cpu_seconds = 4.0;
constexpr long k_max_peak_kib = 256 * 1024;
#else
constexpr double k_max_cpu_seconds = 1.0;
constexpr long k_max_peak_kib = 64 * 1024;
#endif

void expect_cheap(const Measured& m) {
  EXPECT_LT(m.cpu_seconds, k_max_cpu_seconds);
  EXPECT_LT(m.peak_kib, k_max_peak_kib);
}

constexpr std::uint64_t k_five_gib = std::uint64_t{5} << 30;

TEST(HostileSizes, RecordClaimingMoreThan4GiB) {
  TempDir dir;
  const auto path = write(dir, "r.mcap", mcap_start() + "\x05" + le(k_five_gib, 8) + "abcd");
  const Measured m = run_measured({"info", path}, dir);
  EXPECT_EQ(m.status, 1);
  EXPECT_NE(m.err.find("claims 5368709120 bytes, more than the 4 GiB a record may hold"),
            std::string::npos)
      << m.err;
  expect_cheap(m);
}

TEST(HostileSizes, ChunkClaimingMoreThan4GiB) {
  TempDir dir;
  const auto path = write(dir, "c.mcap", mcap_start() + "\x06" + le(k_five_gib, 8) + "abcd");
  const Measured m = run_measured({"list", path}, dir);
  EXPECT_EQ(m.status, 1);
  EXPECT_NE(m.err.find("claims 5368709120 bytes, more than the 4 GiB a record may hold"),
            std::string::npos)
      << m.err;
  expect_cheap(m);
}

// A chunk whose header claims `uncompressed` bytes from `compressed` bytes of zstd data.
std::string chunk_claiming(std::uint64_t uncompressed, std::size_t compressed) {
  const std::string body = le(1, 8) + le(2, 8) + le(uncompressed, 8) + le(0, 4) + str("zstd") +
                           le(compressed, 8) + std::string(compressed, '\x28');
  return record(0x06, body);
}

TEST(HostileSizes, ChunkDecompressingToMoreThan1000TimesItsSize) {
  TempDir dir;
  const auto path = write(dir, "ratio.mcap", mcap_start() + chunk_claiming(100'000'000, 1000));
  const Measured m = run_measured({"info", path}, dir);
  EXPECT_EQ(m.status, 1);
  EXPECT_NE(m.err.find("claims to decompress 1000 bytes to 100000000, more than 1000 times"),
            std::string::npos)
      << m.err;
  expect_cheap(m);
}

TEST(HostileSizes, ChunkDecompressingToMoreThan4GiB) {
  TempDir dir;
  // 8 MiB of data claiming 5 GiB: within the ratio, beyond the absolute limit.
  const auto path = write(dir, "big.mcap", mcap_start() + chunk_claiming(k_five_gib, 8 << 20));
  const Measured m = run_measured({"info", path}, dir);
  EXPECT_EQ(m.status, 1);
  EXPECT_NE(m.err.find("claims to decompress 8388608 bytes to 5368709120"), std::string::npos)
      << m.err;
  expect_cheap(m);
}

TEST(HostileSizes, CdrSequenceLongerThanThePayload) {
  TempDir dir;
  const std::string path = dir.file("seq.db3");
  {
    tools::BagWriter bag(path);
    const auto scan = bag.add_topic("/scan", "sensor_msgs/msg/LaserScan");
    // Header (stamp, empty frame id), five floats, then a ranges sequence claiming 2^32-16
    // elements with nothing after it.
    std::vector<std::uint8_t> payload{0, 1, 0, 0};
    for (int i = 0; i < 8; ++i) payload.push_back(0);                      // stamp
    for (int i = 0; i < 4; ++i) payload.push_back(i == 0);                 // frame_id: one byte
    for (int i = 0; i < 4; ++i) payload.push_back(0);                      // "\0" and padding
    for (int i = 0; i < 7 * 4; ++i) payload.push_back(0);                  // seven float32 fields
    for (std::uint8_t b : {0xF0, 0xFF, 0xFF, 0xFF}) payload.push_back(b);  // ranges length
    bag.add_message(scan, 1, payload);
  }
  const Measured m = run_measured({"list", path, "--decode"}, dir);
  EXPECT_EQ(m.status, 0) << m.err;
  EXPECT_NE(m.err.find("1 of 1 messages on /scan could not be decoded"), std::string::npos)
      << m.err;
  expect_cheap(m);
}

TEST(HostileSizes, MessageDefinitionsNestedBeyond64) {
  TempDir dir;
  const std::string path = dir.file("deep.mcap");
  // T0 holds a T1, which holds a T2, ... 200 levels deep.
  std::string definition = "deep_msgs/T1 next\n";
  for (int i = 1; i < 200; ++i) {
    definition += std::string(80, '=') + "\nMSG: deep_msgs/T" + std::to_string(i) +
                  "\ndeep_msgs/T" + std::to_string(i + 1) + " next\n";
  }
  definition += std::string(80, '=') + "\nMSG: deep_msgs/T200\nint32 x\n";
  {
    tools::McapWriter w(path);
    const auto imu = w.add_channel("/imu", "deep_msgs/msg/T0", definition);
    w.add_message(imu, 1, std::string(64, '\0'));
    w.finish();
  }
  const Measured m = run_measured({"list", path, "--decode"}, dir);
  EXPECT_EQ(m.status, 0) << m.err;
  EXPECT_NE(m.err.find("1 of 1 messages on /imu could not be decoded"), std::string::npos) << m.err;
  expect_cheap(m);
}

}  // namespace
}  // namespace vantrel
