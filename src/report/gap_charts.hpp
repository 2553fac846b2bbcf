#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "analyzers/finding.hpp"
#include "analyzers/mission_data.hpp"

namespace vantrel::report {

// The chart of the quantity a finding is about, as the JSON the pages' chart script draws:
//   {"title", "x": {"label", "unit"}, "axes": [{"label", "unit", "zero"?}, ...],
//    "series": [{"label", "unit", "axis", "style", "x": [...], "y": [...]}, ...],
//    "marks": [{"x", "label"}, ...], "threshold"?: {"y", "label"}}
// with the finding's moments as marks; null when there is no series for it. The robot is the one
// named by the finding's robot id, or the only one. Long series are thinned to a few thousand
// points keeping each stretch's lowest and highest value, so peaks (a stall, a reversal) survive.
nlohmann::json finding_chart(const analyzers::RealityGapFinding& finding,
                             const std::vector<analyzers::MissionAnalysisData>* robots);

}  // namespace vantrel::report
