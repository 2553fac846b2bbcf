#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo_fleet.hpp"
#include "fleet/fleet_index.hpp"
#include "fleet/mission_summary.hpp"

namespace vantrel::testing {

// The robot whose missions carry every planted effect in a generated fleet folder.
inline constexpr const char* k_planted_robot = "amr-07";

// What `write_fleet_folder` made.
struct FleetFolder {
  std::size_t missions = 0;
  std::vector<std::string> broken;     // files that are no bag at all
  std::vector<std::string> truncated;  // bags cut short
  std::size_t planted = 0;             // missions with the planted robot
};

// Runs SQL on a bag made by the demo generator.
inline void edit_bag(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string message = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    throw std::runtime_error(path + ": " + message);
  }
  sqlite3_close(db);
}

// A folder of `count` missions, as a fleet's day could leave them: demo bags (three seeds and
// lengths) whose robots are renamed so that the fleet has six healthy robots, one or two robots
// per mission, and, in every eighth mission, the planted robot with every effect the detectors
// look for; among them, in subfolders, a few files that are no bag and a few bags cut short.
inline FleetFolder write_fleet_folder(const std::filesystem::path& dir, std::size_t count) {
  namespace fs = std::filesystem;
  const fs::path base = dir / ".base";
  fs::create_directories(base);
  const double seconds[] = {12, 16, 20};
  std::vector<std::string> bases;
  for (std::size_t s = 0; s < 3; ++s) {
    bases.push_back((base / ("seed" + std::to_string(s) + ".db3")).string());
    tools::demo_fleet::write(bases.back(), seconds[s], 100 + s);
  }
  FleetFolder made;
  for (std::size_t k = 0; k < count; ++k) {
    const fs::path day = dir / ("day" + std::to_string(k % 3));
    fs::create_directories(day);
    char name[48];
    std::snprintf(name, sizeof name, "mission_%03zu.db3", k);
    const std::string path = (day / name).string();
    if (k % 50 == 17) {  // no bag at all
      std::ofstream(path) << "this is not a bag\n";
      made.broken.push_back(path);
      ++made.missions;
      continue;
    }
    fs::copy_file(bases[k % 3], path, fs::copy_options::overwrite_existing);
    const std::string healthy = "amr-0" + std::to_string(k % 6);
    std::string sql = "UPDATE topics SET name = '/" + healthy +
                      "/' || substr(name, 9) WHERE name LIKE '/robot2/%';";
    if (k % 8 == 3) {
      sql += std::string("UPDATE topics SET name = '/") + k_planted_robot +
             "/' || substr(name, 9) WHERE name LIKE '/robot1/%';";
      ++made.planted;
    } else {
      // One healthy robot only: robot1 and its planted effects leave the bag.
      sql +=
          "DELETE FROM messages WHERE topic_id IN (SELECT id FROM topics WHERE name LIKE "
          "'/robot1/%'); DELETE FROM topics WHERE name LIKE '/robot1/%';";
    }
    edit_bag(path, sql);
    if (k % 50 == 30) {  // cut short, as a recorder killed mid-write leaves it
      fs::resize_file(path, fs::file_size(path) / 3);
      made.truncated.push_back(path);
    }
    ++made.missions;
  }
  fs::remove_all(base);
  return made;
}

// The index's missions as JSON lines, which read well when two indexes differ.
inline std::vector<std::string> lines_of(const std::vector<fleet::MissionSummary>& missions) {
  std::vector<std::string> lines;
  for (const auto& m : missions) lines.push_back(fleet::to_json_line(m));
  return lines;
}

// Every mission the index at `index` holds; a test failure when it cannot be read.
inline std::vector<fleet::MissionSummary> missions_of(const std::string& index) {
  auto opened = fleet::FleetIndex::open_read_only(index);
  if (!opened) ADD_FAILURE() << opened.error().message();
  if (!opened) return {};
  auto missions = opened.value().missions();
  if (!missions) ADD_FAILURE() << missions.error().message();
  return missions ? missions.value() : std::vector<fleet::MissionSummary>{};
}

}  // namespace vantrel::testing
