#include "fleet/robot_identity.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace vantrel::fleet {
namespace fs = std::filesystem;
namespace {

// A robot's name is one short line; a larger file is not one of ours.
constexpr std::size_t k_max_robot_name_bytes = 200;

// The robot a `vantrel-robot` file in `folder` names, when there is one with a name in it.
std::optional<std::string> named_in(const fs::path& folder) {
  std::ifstream in(folder / k_robot_file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line(k_max_robot_name_bytes, '\0');
  in.read(line.data(), static_cast<std::streamsize>(line.size()));
  line.resize(static_cast<std::size_t>(in.gcount()));
  line = line.substr(0, line.find_first_of("\r\n"));
  // Control characters would reach the terminal through the report.
  std::replace_if(
      line.begin(), line.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, ' ');
  const auto begin = line.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::nullopt;
  return line.substr(begin, line.find_last_not_of(" \t") - begin + 1);
}

// The root of `roots` that holds `mission`, the longest when roots nest.
std::optional<fs::path> root_of(const std::string& mission, const std::vector<std::string>& roots) {
  std::optional<fs::path> best;
  for (const auto& root : roots) {
    const bool inside = mission == root || (mission.starts_with(root) &&
                                            (root.back() == '/' || mission[root.size()] == '/'));
    if (inside && (!best || root.size() > best->string().size())) best = root;
  }
  return best;
}

}  // namespace

core::Result<RobotRule> parse_robot_rule(const std::string& text) {
  const auto invalid = [&](const std::string& why) {
    return core::Error{"invalid --robot-from '" + text + "': " + why, 2};
  };
  if (text == "namespace") return RobotRule{};
  if (!text.starts_with("path:")) {
    return invalid("expected namespace or path:REGEX (path:'/data/([^/]+)/')");
  }
  RobotRule rule;
  try {
    rule.path_pattern.emplace(text.substr(5), std::regex::ECMAScript);
  } catch (const std::regex_error& e) {
    return invalid(std::string("the pattern does not compile: ") + e.what());
  }
  if (rule.path_pattern->mark_count() == 0) {
    return invalid("the pattern has no group (...) to name the robot");
  }
  return rule;
}

std::optional<std::string> robot_for(const std::string& mission,
                                     const std::vector<std::string>& roots, const RobotRule& rule) {
  const auto root = roots.empty() ? std::optional<fs::path>("/") : root_of(mission, roots);
  if (root) {
    std::error_code ec;
    fs::path folder =
        fs::is_directory(mission, ec) ? fs::path(mission) : fs::path(mission).parent_path();
    // A root that is a bag file: the folder holding it is as far as the search goes.
    const fs::path top = fs::is_directory(*root, ec) ? *root : root->parent_path();
    for (;;) {
      if (auto name = named_in(folder)) return name;
      if (folder == top || !folder.has_relative_path()) break;
      folder = folder.parent_path();
    }
  }
  if (rule.path_pattern) {
    std::smatch match;
    if (std::regex_search(mission, match, *rule.path_pattern) && match[1].matched &&
        match[1].length() > 0) {
      return match[1].str();
    }
  }
  return std::nullopt;
}

void name_robot(MissionSummary& mission, const std::string& robot) {
  mission.robots = {robot};
  for (auto& c : mission.coverage) c.robot = robot;
  for (auto& f : mission.findings) f.robot = robot;
}

}  // namespace vantrel::fleet
