/*
 * Copies a detector's fixed texts and computed figures into a fresh finding. Evidence, metrics,
 * timestamp and subject stay at their defaults for the caller to fill in.
 */
#include "analyzers/detector.hpp"

#include <utility>

namespace vantrel::analyzers {

RealityGapFinding make_finding(const FindingText& text, Severity severity, float confidence,
                               float reality_gap_score, std::string description) {
  RealityGapFinding f;
  f.domain = text.domain;
  f.category = text.category;
  f.finding_type = text.title;
  f.severity = severity;
  f.confidence = confidence;
  f.reality_gap_score = reality_gap_score;
  f.description = std::move(description);
  f.sim_recreation = text.sim_recreation;
  f.remediation = text.remediation;
  return f;
}

RealityGapFinding make_subject_finding(const FindingText& text, std::string_view subject,
                                       Severity severity, float confidence, float reality_gap_score,
                                       std::string description) {
  RealityGapFinding f =
      make_finding(text, severity, confidence, reality_gap_score, std::move(description));
  // Only the title gets the subject: "cam0" with "Exposure Variability" reads "cam0 Exposure
  // Variability". f.subject is still empty on return.
  f.finding_type = std::string(subject) + " " + f.finding_type;
  return f;
}

}  // namespace vantrel::analyzers
