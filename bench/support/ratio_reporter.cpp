/*
 * Runs the selected benchmarks through a reporter that prints the console table and also stores
 * seconds per iteration by name, for lookup once the run is over.
 */
#include "support/ratio_reporter.hpp"

namespace vantrel::bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // Aggregate rows such as means are skipped, and so are runs without iterations, which would
    // divide by zero.
    if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
    const auto n = static_cast<double>(run.iterations);
    times_[run.benchmark_name()] = {run.real_accumulated_time / n, run.cpu_accumulated_time / n};
  }
}

const RunTime* RatioReporter::find(const std::string& name) const {
  const auto it = times_.find(name);
  return it == times_.end() ? nullptr : &it->second;
}

bool run_benchmarks(int argc, char** argv, RatioReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

}  // namespace vantrel::bench
