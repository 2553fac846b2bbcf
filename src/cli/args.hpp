#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrel::cli::args {

// The program's version, as `--version` prints it after the name.
inline constexpr std::string_view k_version = "2.9.1";

struct Replay {
  std::string bag_file;
  std::optional<std::string> sensor;
  std::optional<std::string> start_time;  // accepted, never read
  std::optional<std::string> end_time;    // accepted, never read
  std::optional<std::string> robot;       // accepted, never read
  bool json = false;
  std::optional<std::string> export_camera;
  bool stats_dashboard = false;
  bool decode = false;
};

struct Compare {
  std::string bag_file_1;
  std::string bag_file_2;
};

struct Analyze {
  std::string bag_file;
  bool detect_gaps = false;
  std::string format = "text";
  std::optional<std::string> output;
  bool detail = false;
  bool json = false;
  bool decode = false;
  // Turns wheel joint velocities (rad/s) into wheel speeds (m/s) for gap detection.
  double wheel_radius = 0.033;
};

struct List {
  std::string bag_file;
  bool json = false;
  bool decode = false;
};

struct Info {
  std::string bag_file;
  bool json = false;
};

using Commands = std::variant<Replay, Compare, Analyze, List, Info>;

struct Cli {
  Commands command;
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
