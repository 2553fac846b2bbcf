#include "fleet/bag_discovery.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <set>
#include <system_error>

#include "fleet/fleet_index.hpp"

namespace vantrel::fleet {
namespace fs = std::filesystem;
namespace {

bool is_bag_folder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "metadata.yaml", ec);
}

bool is_bag_file(const fs::path& file) {
  const std::string ext = file.extension().string();
  return ext == ".db3" || ext == ".mcap" || ext == ".bag";
}

struct Search {
  const std::set<std::string>& exclude;
  std::vector<std::string>& out;

  void add(const fs::path& bag) {
    if (!exclude.contains(bag.string())) out.push_back(bag.string());
  }

  // A file named as a bag may be the fleet index of another scan (`--index archive.db3`): it is
  // no mission, and reading it as one would fail on every scan.
  void add_file(const fs::path& file) {
    if (!is_fleet_index(file.string())) add(file);
  }

  void folder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    std::vector<fs::path> entries;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
    if (ec) {
      // A folder that cannot be read may hold missions: it is listed, and reading it fails
      // with the reason, so the scan accounts for it instead of passing it by.
      add(folder);
      return;
    }
    for (const auto& entry : entries) this->entry(entry);
  }

  void entry(const fs::path& entry) {
    std::error_code ec;
    const std::string name = entry.filename().string();
    if (name.empty() || name[0] == '.') return;
    if (fs::is_symlink(entry, ec)) {
      // A link named as a bag is one, even when it leads nowhere (its mission then fails).
      if (is_bag_file(entry) && !fs::is_directory(entry, ec)) add(entry);
      return;
    }
    if (fs::is_directory(entry, ec)) {
      if (is_bag_folder(entry)) {
        add(entry);
      } else {
        folder(entry);
      }
    } else if (fs::is_regular_file(entry, ec) && is_bag_file(entry)) {
      add_file(entry);
    }
  }
};

}  // namespace

std::string mission_path(const std::string& path) {
  std::error_code ec;
  fs::path clean = fs::absolute(fs::path(path), ec).lexically_normal();
  if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();  // "dir/"
  return clean.string();
}

core::Result<std::vector<std::string>> discover_bags(const std::vector<std::string>& roots,
                                                     const std::vector<std::string>& exclude) {
  std::set<std::string> excluded;
  for (const auto& file : exclude) {
    const std::string path = mission_path(file);
    excluded.insert(path);
    std::error_code ec;
    if (auto real = fs::weakly_canonical(path, ec); !ec) excluded.insert(real.string());
    for (const char* side : {"-wal", "-shm", "-journal"}) excluded.insert(path + side);
  }
  std::vector<std::string> found;
  Search search{excluded, found};
  for (const auto& root : roots) {
    std::error_code ec;
    const fs::path clean = mission_path(root);
    if (!fs::exists(fs::symlink_status(clean, ec))) {
      return core::Error{"no such file or folder: " + root};
    }
    if (fs::is_directory(clean, ec) && !is_bag_folder(clean)) {
      search.folder(clean);
    } else if (fs::is_regular_file(clean, ec)) {
      search.add_file(clean);
    } else {
      search.add(clean);
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

core::Result<Shard> parse_shard(const std::string& text) {
  const core::Error error{"invalid shard '" + text + "': expected I/N with 0 <= I < N", 2};
  const auto slash = text.find('/');
  if (slash == std::string::npos) return error;
  Shard shard;
  const char* begin = text.data();
  const char* mid = begin + slash;
  const char* end = begin + text.size();
  auto a = std::from_chars(begin, mid, shard.index);
  auto b = std::from_chars(mid + 1, end, shard.count);
  if (a.ec != std::errc() || a.ptr != mid || b.ec != std::errc() || b.ptr != end || slash == 0 ||
      shard.count == 0 || shard.index >= shard.count) {
    return error;
  }
  return shard;
}

std::size_t shard_of(const std::string& mission, std::size_t count) {
  // FNV-1a: fixed for good, so that a list made today and one made tomorrow agree.
  std::uint64_t h = 1469598103934665603ull;
  for (const unsigned char c : mission) h = (h ^ c) * 1099511628211ull;
  return static_cast<std::size_t>(h % count);
}

std::vector<std::string> shard_slice(const std::vector<std::string>& missions, Shard shard) {
  std::vector<std::string> slice;
  for (const auto& mission : missions) {
    if (shard_of(mission, shard.count) == shard.index) slice.push_back(mission);
  }
  return slice;
}

}  // namespace vantrel::fleet
