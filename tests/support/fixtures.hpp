#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace vantrel::testing {

// The recorded bags shared by all checkouts (read-only; absent on some machines).
inline std::filesystem::path recorded_bags() { return VANTREL_SHARED_FIXTURES; }

// The recorded ROS 1 bags, beside the ROS 2 ones.
inline std::filesystem::path recorded_ros1_bags() { return recorded_bags().parent_path() / "ros1"; }

// Copies the recorded bag file or folder `relative` (to recorded_bags()) into `dir`, writable,
// and returns the copy's path. Recorded bags are never opened in place: the originals are
// read-only and SQLite may want to create side files next to a WAL-mode database.
inline std::string copy_recorded(const std::string& relative, const TempDir& dir) {
  namespace fs = std::filesystem;
  const fs::path from = recorded_bags() / relative;
  const fs::path to = dir.path() / from.filename();
  fs::copy(from, to, fs::copy_options::recursive);
  fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
  if (fs::is_directory(to)) {
    for (const auto& entry : fs::recursive_directory_iterator(to)) {
      fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write,
                      fs::perm_options::add);
      if (entry.is_directory()) {
        fs::permissions(entry.path(), fs::perms::owner_exec, fs::perm_options::add);
      }
    }
  }
  return to.string();
}

}  // namespace vantrel::testing
