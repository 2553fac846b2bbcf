#pragma once

#include <filesystem>
#include <string>

#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::testing {

// The demo recording written to `dir`/`name`.
inline std::string write_demo_bag(const TempDir& dir, const std::string& name = "demo.db3") {
  const std::string bag = dir.file(name);
  if (run_program({VANTREL_DEMO_GENERATOR, bag}).status != 0) return "";
  return bag;
}

// The demo recording with one /rosout message 30 s before its first message, as real recordings
// often start their log and transforms long before the sensors. Empty when the sqlite3 shell that
// inserts the row is missing or the demo could not be written.
inline std::string write_demo_with_early_rosout(const TempDir& dir,
                                                const std::string& name = "demo_early.db3") {
  if (!on_path("sqlite3")) return "";
  const std::string bag = write_demo_bag(dir, name);
  if (bag.empty()) return "";
  const auto inserted = run_shell(
      "sqlite3 " + shell_quote(bag) +
      " \"INSERT INTO messages (topic_id, timestamp, data) SELECT id, "
      "(SELECT MIN(timestamp) FROM messages) - 30000000000, (SELECT data FROM messages "
      "WHERE topic_id = topics.id LIMIT 1) FROM topics WHERE name = '/rosout'\"");
  return inserted.status == 0 ? bag : "";
}

}  // namespace vantrel::testing
