#include "report/finding_topic.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace vantrel::report {

namespace {

// What the topics a check reads are called, most telling first.
std::vector<std::string_view> topic_words_of(std::string_view check) {
  if (check == "control_loop_stall") return {"cmd_vel", "/commands", "trajectory"};
  if (check == "mechanical_degradation" || check == "thermal_effects" ||
      check == "structural_dynamics") {
    return {"joint_states"};
  }
  if (check == "thermal_drift") return {"temperature", "temp"};
  if (check == "optical_contamination" || check == "lighting_variability") {
    return {"image", "camera"};
  }
  if (check == "detection_robustness") return {"detection", "detect"};
  return {};
}

bool contains(std::string_view text, std::string_view part) {
  return !part.empty() && text.find(part) != std::string_view::npos;
}

// The subject's names: "a, b" names a and b; "m (temperature: s)" names m and s.
std::vector<std::string> names_in(std::string_view subject) {
  std::vector<std::string> out;
  std::string current;
  for (const char c : subject) {
    if (c == ',' || c == '(' || c == ')' || c == ':') {
      out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  out.push_back(current);
  for (auto& name : out) {
    const auto first = name.find_first_not_of(' ');
    const auto last = name.find_last_not_of(' ');
    name = first == std::string::npos ? "" : name.substr(first, last - first + 1);
  }
  std::erase_if(out, [](const std::string& n) { return n.empty() || n == "temperature"; });
  return out;
}

}  // namespace

std::optional<std::string> subject_topic(const analyzers::RealityGapFinding& finding,
                                         std::span<const std::string> topics) {
  const auto names = names_in(finding.subject);
  for (const auto& name : names) {
    if (std::find(topics.begin(), topics.end(), name) != topics.end()) return name;
  }
  // The robot's own topics: those under its namespace, or every topic outside any robot's.
  const std::string prefix = "/" + finding.robot_id + "/";
  std::vector<std::string_view> own;
  for (const auto& t : topics) {
    if (t.rfind(prefix, 0) == 0) own.emplace_back(t);
  }
  if (own.empty()) own.assign(topics.begin(), topics.end());
  const auto words = topic_words_of(finding.check);
  // A topic naming the subject (a camera, a sensor) and carrying what the check reads, then one
  // naming the subject, then one carrying what the check reads.
  for (const auto& name : names) {
    for (const auto word : words) {
      for (const auto t : own) {
        if (contains(t, name) && contains(t, word)) return std::string(t);
      }
    }
  }
  for (const auto& name : names) {
    if (name.find('/') == std::string::npos && name.size() < 3) continue;
    for (const auto t : own) {
      if (contains(t, name)) return std::string(t);
    }
  }
  for (const auto word : words) {
    for (const auto t : own) {
      if (contains(t, word)) return std::string(t);
    }
  }
  return std::nullopt;
}

}  // namespace vantrel::report
