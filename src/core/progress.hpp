#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vantrel::core {

// One updating line on standard error while a long load runs: shown only when standard error is
// a terminal and the load has taken longer than half a second, and cleared when done, so nothing
// that scripts or tests read ever changes.
class LoadProgress {
 public:
  // `expected_rows` is an estimate of the total (0 when unknown). With `bar`, for the long
  // readings that decode every payload, the line is a bar with the rate and the time left (see
  // `progress_bar_line`).
  explicit LoadProgress(std::uint64_t expected_rows, bool bar = false);
  LoadProgress(const LoadProgress&) = delete;
  ~LoadProgress();

  // Whether a line can be shown at all (standard error is a terminal): worth asking before
  // working out `expected_rows` takes opening files.
  static bool can_show();

  // Cheap enough for every row: looks at the clock once every few thousand rows.
  void tick(std::uint64_t rows_done) {
    if ((rows_done & 0x3fff) == 0) update(rows_done);
  }
  // The same after rows were counted by the run, from `rows_before`.
  void tick(std::uint64_t rows_before, std::uint64_t rows_done) {
    if ((rows_before >> 14) != (rows_done >> 14)) update(rows_done);
  }

 private:
  void update(std::uint64_t rows_done);

  std::uint64_t expected_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_{};
  bool enabled_;
  bool bar_;
  bool shown_ = false;
};

// The progress bar's line after `elapsed_seconds`: "Reading bag [####------]  40% 4,000/10,000
// messages, 2,000 msg/s, 3 s left"; without a total (0), only the messages and the rate.
std::string progress_bar_line(std::uint64_t done, std::uint64_t total, double elapsed_seconds);

}  // namespace vantrel::core
