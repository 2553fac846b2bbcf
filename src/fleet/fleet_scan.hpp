#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "fleet/bag_discovery.hpp"
#include "fleet/robot_identity.hpp"

namespace vantrel::fleet {

struct ScanOptions {
  std::vector<std::string> paths;  // files and folders to search for missions
  // Instead of `paths`: exactly these bags (a list --list printed), no search and no shard.
  std::optional<std::vector<std::string>> bags;
  std::optional<std::string> index;  // the fleet index to fill
  std::optional<std::string> jsonl;  // a JSON Lines file, or "-" for standard output
  unsigned jobs = 1;                 // missions analysed at once
  bool force = false;                // analyse missions the index already holds too
  // Remove from the index the missions under `paths` (or of `bags`) whose bag is gone.
  bool prune = false;
  // A worker still running after this many seconds is stopped and its mission recorded as
  // failed, so one bag that never finishes cannot hold up the scan; 0: no limit.
  unsigned timeout_s = 0;
  std::optional<Shard> shard;
  // How the missions' robots are named, after the `vantrel-robot` files (robot_for).
  RobotRule robots;
  // The program a worker runs: `{worker_program} fleet scan --worker -q BAG` prints the bag's
  // JSON line. Our own executable.
  std::string worker_program;
};

struct ScanOutcome {
  std::size_t found = 0;     // missions under the paths, before the shard is taken
  std::size_t total = 0;     // missions in this scan's list
  std::size_t analysed = 0;  // read and analysed now (failures included)
  std::size_t skipped = 0;   // already in the index with the same identity (moved ones too)
  std::size_t moved = 0;     // found at a new path, their record taken over from the old one
  std::size_t pruned = 0;    // removed from the index: their bag is gone (--prune)
  std::size_t gone = 0;      // left in the index though their bag is gone (no --prune)
  // Missions that could not be analysed, now or in an earlier scan, with their error texts.
  std::vector<std::pair<std::string, std::string>> failures;
  // Damaged missions, salvaged and analysed from what could be read, with their warnings.
  std::vector<std::pair<std::string, std::string>> damaged;
  double seconds = 0;
};

// Finds the missions under `options.paths` (fails with "no bag found under {paths} (...)" when
// there is none, before the index is made), takes its shard, leaves out those the index holds
// already (unless forced), gives a bag found at a new path the record of the same bag gone from
// its old path under the scanned paths (unless forced), removes the records of the other bags
// gone from there (with `prune`) and analyses the rest, `jobs` at a time, each in a worker process
// of its own: a crash or a runaway allocation on one damaged bag then ends that mission, not the
// scan, and the readers' warnings stay out of the terminal. This process alone writes the index
// (one transaction per mission, as each one ends) and the JSON Lines (in list order).
// The progress line goes to `progress` when `show_progress`.
core::Result<ScanOutcome> run_scan(const ScanOptions& options, std::ostream& jsonl_out,
                                   std::ostream& progress, bool show_progress);

// The missions `options` would analyse: found (or given), sliced, and, with an index, without
// those it holds with the same identity (unless forced). What `fleet scan --list` prints.
core::Result<std::vector<std::string>> missions_to_scan(const ScanOptions& options);

// Reads a list of bags, one path a line (blank lines skipped); fails with "cannot read {file}:
// {reason}".
core::Result<std::vector<std::string>> read_bag_list(const std::string& file);

// What a worker does: analyses each bag of `bags` in this process and writes its JSON line to
// `out`. The reader's warnings go to `warnings`.
void run_worker(const std::vector<std::string>& bags, std::ostream& out, std::ostream& warnings);

// Reads JSON Lines files written by scans and records each mission in the index at `index`
// (FleetIndex::Rule::Import: a newer record of a path stays, an ok line replaces a failed
// record, importing a part twice adds nothing). A part or a line that cannot be read is told in
// `problems` ("cannot read {file}: {reason}", "{file}:{line}: {reason}") and the rest is still
// imported. Fails only when the index cannot be written.
struct ImportOutcome {
  std::size_t read = 0;
  std::size_t recorded = 0;
  std::vector<std::string> problems;
};
core::Result<ImportOutcome> import_parts(const std::vector<std::string>& parts,
                                         const std::string& index);

}  // namespace vantrel::fleet
