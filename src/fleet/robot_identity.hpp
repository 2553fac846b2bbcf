#pragma once

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "fleet/mission_summary.hpp"

namespace vantrel::fleet {

// The name of the file that names the robot of every mission in its folder and below it.
inline constexpr const char* k_robot_file = "vantrel-robot";

// How a scan names a mission's robot, after the `vantrel-robot` files.
struct RobotRule {
  // None: the robots the bag's topic namespaces name (a bag may hold several; an un-namespaced
  // one is robot_1). Set: the first group of this pattern, searched in the mission's path, names
  // its one robot; a path it does not match keeps the namespaces' names.
  std::optional<std::regex> path_pattern;
};

// Reads `--robot-from`: "namespace", or "path:REGEX" (ECMAScript) whose first group names the
// robot. Fails with status 2: "invalid --robot-from '{text}': {reason}".
core::Result<RobotRule> parse_robot_rule(const std::string& text);

// The one robot the mission at `mission` belongs to, when something names it: the first line of
// the nearest `vantrel-robot` file, in the mission's folder (a bag folder's own first) or one
// above it within the scanned root it was found under (for a root that is a bag file, the
// folder holding it; with no roots, a list of bags, any folder above it), else the rule's path
// pattern. None: the namespaces name the robots.
// `mission` and `roots` are paths as the index names them (mission_path).
std::optional<std::string> robot_for(const std::string& mission,
                                     const std::vector<std::string>& roots, const RobotRule& rule);

// Makes `robot` the mission's only robot: its robots, coverage and findings all become its.
void name_robot(MissionSummary& mission, const std::string& robot);

}  // namespace vantrel::fleet
