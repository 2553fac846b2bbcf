#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analyzers/finding.hpp"
#include "analyzers/mission_data.hpp"

namespace vantrel::analyzers {

// A gap detector: examines the data and returns zero or more findings in a fixed order. Holds no
// state and never fails; thin data gives an empty list. Every detector is one row of
// `k_detectors` (analyzers/all_detectors.cpp).
class GapDetector {
 public:
  virtual ~GapDetector() = default;
  virtual std::vector<RealityGapFinding> detect(const MissionAnalysisData& data) const = 0;
};

// The fixed texts of one kind of finding, kept as one constant beside its detector.
struct FindingText {
  RealityDomain domain = RealityDomain::Physical;
  std::string_view category;
  // The finding_type; for a finding about one sensor or camera, the words after its name.
  std::string_view title;
  // Empty when the detector writes it from the data.
  std::string_view sim_recreation;
  std::string_view remediation;
};

// A finding with the texts of `text` and the given figures; the detector then adds evidence,
// metrics and the timestamp.
RealityGapFinding make_finding(const FindingText& text, Severity severity, float confidence,
                               float reality_gap_score, std::string description);

// The same for a finding about one sensor or camera: the title reads "{subject} {text.title}".
RealityGapFinding make_subject_finding(const FindingText& text, std::string_view subject,
                                       Severity severity, float confidence, float reality_gap_score,
                                       std::string description);

}  // namespace vantrel::analyzers
