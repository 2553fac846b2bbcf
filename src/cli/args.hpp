#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "series/series_builder.hpp"

namespace vantrel::cli::args {

struct Replay {
  std::string bag_file;
  std::optional<std::string> sensor;
  // Checked when parsed to be one of core::parse_time_point's forms.
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  std::optional<std::string> robot;
  // Topic names or globs (`--topic`, repeatable); with `sensor`, a message passes either.
  std::vector<std::string> topics;
  // Run the gap detectors and mark their findings on the timeline.
  bool detect_gaps = false;
  bool json = false;
  std::optional<std::string> export_camera;
  // Camera page frames kept per camera, evenly spread; 0 keeps all.
  std::size_t max_frames = 600;
  bool stats_dashboard = false;
  bool decode = false;
  bool strict = false;  // refuse a damaged recording instead of reading what survives
};

struct Compare {
  std::string bag_file_1;
  std::string bag_file_2;
  std::string format = "text";
  std::optional<std::string> output;
  bool detect_gaps = false;
  bool decode = false;
  // "NS_A[:NS_B]": topics under each namespace are matched without it ("/robot1:" or "/robot1"
  // matches /robot1/scan in A with /scan in B).
  std::optional<std::string> match_namespace;
  // "topic:/NAME": both missions start at the first message of that topic.
  std::optional<std::string> align;
  // Filters for both sides (`--robot`, `--start-time`, `--end-time`) and for one side (`--robot-a`,
  // `--start-time-b`, ...); a side's own form wins. Times are checked when parsed to be one of
  // core::parse_time_point's forms, offsets counted from each side's first message.
  struct Side {
    std::optional<std::string> robot, start_time, end_time;
  };
  Side both, side_a, side_b;
};

struct Analyze {
  std::string bag_file;
  bool detect_gaps = false;
  std::string format = "text";
  std::optional<std::string> output;
  bool detail = false;
  bool json = false;
  bool decode = false;
  bool strict = false;
  // Turns wheel joint velocities (rad/s) into wheel speeds (m/s) for gap detection.
  double wheel_radius = series::k_default_wheel_radius_m;
};

struct List {
  std::string bag_file;
  bool json = false;
  bool decode = false;
  bool strict = false;
};

struct Info {
  std::string bag_file;
  bool json = false;
  bool strict = false;
};

// `cat BAG`: the messages as JSON Lines (or readable lines) for scripts and agents.
struct Cat {
  std::string bag_file;
  std::vector<std::string> topics;  // names or globs; empty: every topic
  std::optional<std::string> sensor;
  std::optional<std::string> robot;
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  bool decode = false;
  bool bytes = false;  // byte arrays in full instead of their length
  std::string format = "json";
  bool strict = false;
};

// `view BAG`: the mission as one page with a time cursor across every panel.
struct View {
  std::string bag_file;
  std::optional<std::string> output;  // default: "<bag stem>.html" in the current folder
  bool detect_gaps = false;
  std::vector<std::string> plots;   // "TOPIC:FIELD", checked when read
  std::vector<std::string> topics;  // names or globs; empty: every topic
  std::optional<std::string> robot;
  // Checked when parsed to be one of core::parse_time_point's forms.
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  std::size_t max_frames = 600;  // per camera, evenly spread; 0 keeps all
  bool open = false;
  bool strict = false;
};

struct Stats {
  std::string bag_file;
  bool detect_gaps = false;
};

// `fleet scan PATH...`: analyses every mission under the paths into an index and/or JSON Lines.
struct FleetScan {
  std::vector<std::string> paths;
  std::optional<std::string> index;
  std::optional<std::string> jsonl;  // "-": standard output
  unsigned jobs = 0;                 // 0: one per CPU this process may use
  bool force = false;
  bool prune = false;                    // remove the missions whose bag is gone from the index
  unsigned timeout_s = 3600;             // a mission's analysis is stopped after this; 0: never
  std::optional<std::string> shard;      // "I/N", checked when parsed
  std::string robot_from = "namespace";  // or "path:REGEX", checked when parsed
  bool list = false;                     // print the missions found instead of scanning them
  // Scan exactly the bags this file lists (one path a line, as --list prints them), no search.
  std::optional<std::string> from_list;
  // Internal: analyse the given bags in this process and print their JSON lines (what the scan's
  // worker processes run).
  bool worker = false;
};

struct FleetReport {
  std::string index;
  std::optional<std::string> since;  // YYYY-MM-DD or an RFC 3339 time
  std::optional<std::string> robot;
  std::optional<std::string> until;         // YYYY-MM-DD (that day included) or an RFC 3339 time
  std::optional<std::string> check;         // findings of this check only
  std::optional<std::string> min_severity;  // LOW, MEDIUM, HIGH or CRITICAL
  std::optional<std::string> path;          // a shell pattern the mission's path matches
  bool by_day = false;                      // the text's per-day lines
  std::string format = "text";
  std::optional<std::string> output;
};

struct FleetImport {
  std::vector<std::string> parts;
  std::string index;
};

using Commands =
    std::variant<Replay, Compare, Analyze, List, Info, Stats, FleetScan, FleetReport, FleetImport,
                 Cat, View>;

// How much the log says, from -q/--quiet and -v/--verbose.
enum class Verbosity { Default, Quiet, Verbose };

struct Cli {
  Commands command;
  Verbosity verbosity = Verbosity::Default;
};

// What parsing decided: run a command, or end the process with a status after help, version or a
// usage error has been printed.
struct Exit {
  int status;
};

// Parses `argv` (argv[0] is the program path; its file name is the program name in usage lines).
// Help and version go to `out` (status 0); usage errors and the help shown for no arguments go to
// `err` (status 2).
std::variant<Cli, Exit> parse(const std::vector<std::string>& argv, std::ostream& out,
                              std::ostream& err);

}  // namespace vantrel::cli::args
