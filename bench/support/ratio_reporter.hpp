#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vantrel::bench {

// Wall and CPU seconds per iteration of one benchmark run.
struct RunTime {
  double real_seconds = 0;
  double cpu_seconds = 0;
};

// Prints the usual table and remembers each run's time per iteration by benchmark name, so that a
// benchmark can print the ratios it exists for after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

  // The run called `name` (as in the table), or nullptr when it did not run or failed.
  const RunTime* find(const std::string& name) const;

 private:
  std::map<std::string, RunTime> times_;
};

// Runs the benchmarks the command line selects through `reporter`. False, after saying so, when
// the command line holds an argument the benchmark library does not know.
bool run_benchmarks(int argc, char** argv, RatioReporter& reporter);

}  // namespace vantrel::bench
