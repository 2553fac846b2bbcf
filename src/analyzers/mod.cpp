/*
 * Runs the analyzers over one mission and merges their findings into a single ranked list.
 * analyze_mission appends the results in a fixed sequence and sorts once at the end. Because that
 * sort is stable, the append sequence decides the order of findings with equal severity and
 * confidence, so moving a call can change the output.
 */
#include "analyzers/mod.hpp"

#include <algorithm>
#include <iterator>

#include "analyzers/coordination/control_loop_stall.hpp"
#include "analyzers/environmental/mod.hpp"
#include "analyzers/physical/mod.hpp"
#include "analyzers/sensor/mod.hpp"
#include "analyzers/system/clock_drift.hpp"

namespace vantrel::analyzers {

std::string_view to_string(Severity s) {
  switch (s) {
    case Severity::Low: return "LOW";
    case Severity::Medium: return "MEDIUM";
    case Severity::High: return "HIGH";
    case Severity::Critical: return "CRITICAL";
  }
  return "LOW";
}

std::string_view to_string(RealityDomain d) {
  switch (d) {
    case RealityDomain::Physical: return "Physical";
    case RealityDomain::Sensor: return "Sensor";
    case RealityDomain::Environmental: return "Environmental";
    case RealityDomain::System: return "System";
    case RealityDomain::Coordination: return "Coordination";
  }
  return "Physical";
}

// Moves the elements one by one, so from keeps its size but holds moved-from findings afterwards.
// The two arguments must be different vectors.
void append_findings(std::vector<RealityGapFinding>& to, std::vector<RealityGapFinding>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

void order_findings(std::vector<RealityGapFinding>& findings) {
  if (findings.size() < 2) return;
  // A NaN confidence is neither greater nor smaller than anything, so it keeps its place
  // relative to what it cannot be compared with.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const RealityGapFinding& a, const RealityGapFinding& b) {
                     // Confidence counts only within one severity: a High finding at 0.6 comes
                     // before a Medium one at 0.9.
                     if (a.severity != b.severity) return a.severity > b.severity;
                     return a.confidence > b.confidence;
                   });
}

std::vector<RealityGapFinding> RealityGapDetector::analyze_mission(const MissionAnalysisData& data) {
  std::vector<RealityGapFinding> findings;
  append_findings(findings, PhysicalDomainAnalyzer{}.analyze(data));
  append_findings(findings, SensorDomainAnalyzer{}.analyze(data));
  append_findings(findings, EnvironmentalDomainAnalyzer{}.analyze(data));
  append_findings(findings, ClockDriftDetector{}.analyze(data));
  append_findings(findings,
                  ControlLoopStallDetector::analyze(data.control_messages, data.duration_seconds));
  order_findings(findings);
  return findings;
}

}  // namespace vantrel::analyzers
