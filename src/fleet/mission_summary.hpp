#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace vantrel::fleet {

// What tells one recording from another without reading it: its size, its modification time and
// a fingerprint of its content. A bag folder counts all its files (sizes summed, the latest time)
// but the side files SQLite makes while a bag is read.
struct BagIdentity {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  // 16 hex digits: a 64-bit FNV-1a hash of each file's name, size and first and last 64 KiB.
  std::string fingerprint;
  bool operator==(const BagIdentity&) const = default;
};

// The identity of the bag at `path`; fails with "cannot read {path}: {reason}".
// `named_as`, when given, is hashed in place of a single file's own name: the fingerprint that
// file would have under another name, which tells a renamed bag from a new one. (A bag folder's
// fingerprint holds only the names inside it, so it keeps its fingerprint when renamed.)
core::Result<BagIdentity> identify_bag(const std::string& path,
                                       const std::optional<std::string>& named_as = std::nullopt);

// One finding of one robot, as the index keeps it.
struct FindingRow {
  std::string robot;
  std::string check;
  std::string title;
  std::string severity;  // LOW, MEDIUM, HIGH or CRITICAL
  double confidence = 0;
  double score = 0;
  std::optional<double> time_s;  // seconds into the mission
  std::string subject;
  std::string description;
  bool operator==(const FindingRow&) const = default;
};

// What one check read from one robot's data.
struct CoverageRow {
  std::string robot;
  std::string check;
  std::string series;  // empty when the check had nothing to examine
  std::uint64_t samples = 0;
  std::string unit;
  std::string reason;
  bool operator==(const CoverageRow&) const = default;
};

// One mission's scan: its identity and either what gap detection found or why it failed.
struct MissionSummary {
  BagIdentity identity;
  std::optional<std::string> error;  // set when the mission could not be analysed
  // Set when the recording is damaged and was salvaged: what the reader lost (its warnings).
  // The mission is analysed from the messages that could be read, so its findings are partial.
  std::optional<std::string> warning;
  std::string storage;  // sqlite3 or mcap
  std::optional<std::int64_t> start_ns;
  double duration_s = 0;
  std::uint64_t message_count = 0;
  std::vector<std::string> robots;
  std::vector<std::string> topics;
  std::vector<CoverageRow> coverage;
  std::vector<FindingRow> findings;
  bool operator==(const MissionSummary&) const = default;
};

// "failed" (error set), "damaged" (warning set) or "ok": the mission's status in the index and
// its JSON line.
std::string mission_status(const MissionSummary& mission);

// Reads and analyses the bag as `analyze --detect-gaps` does (the same load, series and
// detectors). Never fails: a mission that cannot be read or analysed comes back with `error`.
// The reader's warnings about damaged data go to `warnings`.
MissionSummary analyze_bag(const BagIdentity& identity, std::ostream& warnings);

// One JSON object on one line (no newline), with the fields of `MissionSummary`.
std::string to_json_line(const MissionSummary& mission);

// Reads a line `to_json_line` wrote; fails with "invalid mission line: {reason}".
core::Result<MissionSummary> from_json_line(const std::string& line);

}  // namespace vantrel::fleet
