#pragma once

#include <string>
#include <vector>

#include "analyzers/finding.hpp"
#include "analyzers/mission_data.hpp"

namespace vantrel::report {

// A small inline SVG chart of the series behind a finding (no script, no external file, dark
// strokes on white so it prints), or "" when there is no series for it. The robot is the one
// named by the finding's robot id, or the only one.
std::string finding_chart(const analyzers::RealityGapFinding& finding,
                          const std::vector<analyzers::MissionAnalysisData>* robots);

}  // namespace vantrel::report
