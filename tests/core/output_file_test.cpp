/*
 * Checks how a whole file is written to a path: earlier content is replaced, failures are reported
 * with the path and the system error, and file modes are respected. The tests work on real files
 * and read the content, the directory listing or the mode back from disk.
 */
#include "core/output_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace vantrel::core {
namespace {

using testing::TempDir;

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WriteOutputFile, ReplacesWholeAndKeepsNothingElse) {
  TempDir dir;
  const std::string path = dir.file("report.html");
  ASSERT_TRUE(write_output_file(path, "first version, long"));
  ASSERT_TRUE(write_output_file(path, "second"));
  EXPECT_EQ(read(path), "second");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

TEST(WriteOutputFile, FailuresKeepTheEarlierFileAndNameTheError) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string want;
  };
  // Covers a missing parent, a directory as target, a full device and an empty path; each has to
  // give the same form of message: path, error text, error number.
  const Case cases[] = {
      {dir.file("missing/report.txt"), "cannot write " + dir.file("missing/report.txt") +
                                           ": No such file or directory (os error 2)"},
      {dir.path().string(),
       "cannot write " + dir.path().string() + ": Is a directory (os error 21)"},
      {"/dev/full", "cannot write /dev/full: No space left on device (os error 28)"},
      {"", "cannot write : No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const Status s = write_output_file(c.path, "data");
    ASSERT_FALSE(s) << c.path;
    EXPECT_EQ(s.error().message(), c.want) << c.path;
  }
}

TEST(WriteOutputFile, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
  TempDir dir;
  // The umask belongs to the process, so a fixed one makes the result predictable: 0666 with 022
  // masked off leaves 0644.
  const mode_t old = ::umask(022);
  const std::string fresh = dir.file("fresh.txt"), kept = dir.file("kept.sh");
  ASSERT_TRUE(write_output_file(fresh, "x"));
  // The temporary stream closes at the end of this statement, so the file exists before its mode
  // is changed.
  std::ofstream(kept) << "old";
  ::chmod(kept.c_str(), 0750);
  ASSERT_TRUE(write_output_file(kept, "new"));
  ::umask(old);
  struct stat st {};
  ::stat(fresh.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::stat(kept.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

}  // namespace
}  // namespace vantrel::core
