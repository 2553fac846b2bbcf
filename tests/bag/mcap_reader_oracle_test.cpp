/*
 * Checks Reader against an independent MCAP reader run under node. The test gathers files written
 * here in three layouts, adds copies of recorded bags if there are any, and gives the same list of
 * paths in the same order to both readers. ours prints the messages in the script's text form, so
 * one string comparison covers topics, times, counts and order. Without node or its package the
 * test is skipped, not failed.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "bag/mcap_reader.hpp"
#include "mcap_writer.hpp"
#include "support/fixtures.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::bag::mcap {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Our reader's answer in the oracle script's form.
std::string ours(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& path : paths) {
    out += "file " + path + "\n";
    auto r = Reader::open(path);
    // A file that does not open ends the listing at once, while an error during reading adds its
    // line and the loop goes on to the next file.
    if (!r) return out + "error " + r.error().text + "\n";
    auto status = r.value().read_messages(nullptr, [&](const MessageView& m) {
      // The cast prints the time as the file stores it: -3 becomes 18446744073709551613.
      out += fmt::format("{} {}\n", m.channel.topic, static_cast<std::uint64_t>(m.log_time));
      return core::ok();
    });
    if (!status) out += "error " + status.error().text + "\n";
  }
  return out;
}

// @mcap/core (npm) reads the same files; message counts, topics and log times must agree.
TEST(McapOracle, IndependentReaderSeesTheSameMessages) {
  if (!testing::on_path("node")) GTEST_SKIP() << "node is not installed";
  const std::string oracle = std::string(VANTREL_SOURCE_DIR) + "/tests/oracle_mcap";
  if (!fs::exists(oracle + "/node_modules/@mcap/core")) {
    const std::string install =
        "cd " + testing::shell_quote(oracle) + " && npm ci --no-audit --no-fund >/dev/null 2>&1";
    if (testing::run_shell(install, 600).status != 0) {
      GTEST_SKIP() << "npm ci failed in " << oracle << " (no registry?)";
    }
  }

  TempDir dir;
  std::vector<std::string> paths;
  for (const auto& options : {tools::McapWriter::Options{.compression = "zstd", .chunk_bytes = 300},
                              tools::McapWriter::Options{.compression = "lz4", .chunk_bytes = 300},
                              tools::McapWriter::Options{.chunked = false, .summary = false}}) {
    const std::string path = dir.file("written_" + std::to_string(paths.size()) + ".mcap");
    tools::McapWriter w(path, options);
    const auto a = w.add_channel("/a", "std_msgs/msg/String");
    const auto b = w.add_channel("/b", "std_msgs/msg/String");
    // Three messages in four go to /a. The i * i term makes the spacing uneven, yet times still
    // rise: i = 10 gives 9,999,999,900. As an unsigned number the -3 below is the latest, so write
    // order is also time order.
    for (int i = 0; i < 100; ++i) w.add_message(i % 4 ? a : b, 1'000'000'000LL * i - i * i, 20);
    w.add_message(a, -3, 1);  // before 1970: stored as a huge unsigned time
    paths.push_back(path);
  }
  if (fs::is_directory(testing::recorded_bags())) {
    for (const auto& e : fs::recursive_directory_iterator(testing::recorded_bags())) {
      if (e.path().extension() != ".mcap") continue;
      const std::string copy =
          dir.file(std::to_string(paths.size()) + "_" + e.path().filename().string());
      // The number in front of the name keeps bags with the same file name in different folders
      // from colliding.
      fs::copy_file(e.path(), copy);
      paths.push_back(copy);
    }
  }
  std::string command = "cd " + testing::shell_quote(oracle) + " && node read_mcap.mjs";
  for (const auto& p : paths) command += " " + testing::shell_quote(p);
  // stderr is dropped so that node's warnings cannot enter the text to be compared.
  const auto oracle_run = testing::run_shell(command + " 2>/dev/null", 600);
  const bool ok = oracle_run.status == 0;
  const std::string& theirs = oracle_run.out;
  ASSERT_TRUE(ok) << "the oracle failed";
  // The written files alone give 3 * (1 + 101) = 306 lines. This keeps two nearly empty listings
  // from passing as agreement.
  EXPECT_GT(std::count(theirs.begin(), theirs.end(), '\n'), 300);
  EXPECT_EQ(ours(paths), theirs);
}

}  // namespace
}  // namespace vantrel::bag::mcap
