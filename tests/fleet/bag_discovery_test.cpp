/*
 * Checks how a fleet's recordings are found and divided among workers. Discovery turns a mix of
 * files and folders into one sorted list without repeats, or an error naming the path that does
 * not exist. Sharding then takes a slice of such a list for a given index and count, and the
 * slices together must give back the whole list. The parser tests cover the text form of that
 * index and count, where the index starts at zero.
 */
#include "fleet/bag_discovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "support/temp_dir.hpp"

namespace vantrel::fleet {
namespace {

namespace fs = std::filesystem;

// Parent folders come first because ofstream does not create them. The content is a single byte
// and no real recording, so the expected list has to follow from names and folder layout.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(BagDiscovery, FindsBagFilesAndBagFoldersSortedOnce) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  touch(root / "b.db3");
  touch(root / "a" / "x.mcap");
  touch(root / "a" / "y.bag");  // a ROS 1 bag (or a rosbag2 SQLite file so named)
  touch(root / "a" / "notes.txt");
  touch(root / "a" / "x.db3-wal");
  touch(root / "folder_bag" / "metadata.yaml");  // one mission, not one per data file
  touch(root / "folder_bag" / "folder_bag_0.db3");
  touch(root / "folder_bag" / "folder_bag_1.db3");
  touch(root / ".hidden" / "c.db3");
  touch(root / "odd.bag");
  // root already covers the other three arguments, so each of them is a duplicate to be dropped.
  // The trailing slash checks that another spelling of a folder still counts as the same one.
  auto found = discover_bags({root.string(), (root / "b.db3").string(), (root / "odd.bag").string(),
                              (root / "folder_bag").string() + "/"});
  ASSERT_TRUE(found) << found.error().message();
  const std::vector<std::string> want = {
      (root / "a" / "x.mcap").string(), (root / "a" / "y.bag").string(), (root / "b.db3").string(),
      (root / "folder_bag").string(), (root / "odd.bag").string()};
  EXPECT_EQ(found.value(), want);

  auto missing = discover_bags({(root / "nope").string()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no such file or folder: " + (root / "nope").string());
}

TEST(BagDiscovery, ShardSlicesCoverTheListExactlyOnceAndStayPutWhenBagsArrive) {
  std::vector<std::string> list;
  for (int i = 0; i < 230; ++i) list.push_back("/data/m" + std::to_string(100 + i) + ".db3");
  std::vector<std::string> grown = list;
  // Inserting at position 3 shifts the 227 entries after it, so slices cut by position in the list
  // would change and fail the comparison below.
  grown.insert(grown.begin() + 3, "/data/arrived.db3");
  for (std::size_t n = 1; n <= 6; ++n) {
    // A multiset keeps duplicates, so a mission given to two slices shows up as an extra entry. It
    // also iterates in sorted order, which is the order of list since all its numbers have three
    // digits.
    std::multiset<std::string> seen;
    for (std::size_t i = 0; i < n; ++i) {
      const auto slice = shard_slice(list, Shard{i, n});
      // The lower bound is half an even share: with n = 6, 230 / 6 is 38, so each slice needs at
      // least 19.
      EXPECT_GE(slice.size(), list.size() / n / 2) << "slices roughly even";
      seen.insert(slice.begin(), slice.end());
      // A bag arriving between two listings moves no other mission.
      auto later = shard_slice(grown, Shard{i, n});
      later.erase(std::remove(later.begin(), later.end(), "/data/arrived.db3"), later.end());
      EXPECT_EQ(later, slice) << i << "/" << n;
    }
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.end()), list) << n << " slices";
  }
}

TEST(BagDiscovery, ReadsShardsOfTheFormIOverN) {
  struct Case {
    std::string text;
    bool ok;
    std::size_t index, count;
  };
  // The index must be below the count, so 0/1 is the only valid shard of one and 1/1 is refused.
  // Rejected rows carry zeros that are not compared.
  const Case cases[] = {{"0/1", true, 0, 1},   {"3/32", true, 3, 32}, {"1/1", false, 0, 0},
                        {"-1/4", false, 0, 0}, {"4", false, 0, 0},    {"1/0", false, 0, 0},
                        {"/4", false, 0, 0},   {"1/4x", false, 0, 0}, {"", false, 0, 0}};
  for (const auto& c : cases) {
    auto shard = parse_shard(c.text);
    // Asserted before either side is read, since value() belongs to a success and error() to a
    // failure.
    ASSERT_EQ(static_cast<bool>(shard), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(shard.error().message(),
                "invalid shard '" + c.text + "': expected I/N with 0 <= I < N");
      continue;
    }
    EXPECT_EQ(shard.value().index, c.index);
    EXPECT_EQ(shard.value().count, c.count);
  }
}

}  // namespace
}  // namespace vantrel::fleet
