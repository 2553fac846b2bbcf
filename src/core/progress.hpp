#pragma once

#include <chrono>
#include <cstdint>

namespace vantrel::core {

// One updating line on standard error while a long load runs: shown only when standard error is
// a terminal and the load has taken longer than half a second, and cleared when done, so nothing
// that scripts or tests read ever changes.
class LoadProgress {
 public:
  // `expected_rows` is an estimate of the total (0 when unknown).
  explicit LoadProgress(std::uint64_t expected_rows);
  LoadProgress(const LoadProgress&) = delete;
  ~LoadProgress();

  // Cheap enough for every row: looks at the clock once every few thousand rows.
  void tick(std::uint64_t rows_done) {
    if ((rows_done & 0x3fff) == 0) update(rows_done);
  }

 private:
  void update(std::uint64_t rows_done);

  std::uint64_t expected_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_{};
  bool enabled_;
  bool shown_ = false;
};

}  // namespace vantrel::core
