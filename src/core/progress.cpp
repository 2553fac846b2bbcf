#include "core/progress.hpp"

#include <unistd.h>

#include <cstdio>

namespace vantrel::core {
namespace {

constexpr auto k_quiet_period = std::chrono::milliseconds(500);
constexpr auto k_redraw_period = std::chrono::milliseconds(100);

}  // namespace

LoadProgress::LoadProgress(std::uint64_t expected_rows)
    : expected_(expected_rows),
      start_(std::chrono::steady_clock::now()),
      enabled_(::isatty(STDERR_FILENO) == 1) {}

LoadProgress::~LoadProgress() {
  if (shown_) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
}

void LoadProgress::update(std::uint64_t rows_done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < k_quiet_period || now - last_draw_ < k_redraw_period) return;
  last_draw_ = now;
  shown_ = true;
  if (expected_ > 0 && rows_done <= expected_) {
    std::fprintf(stderr, "\r\x1b[KLoading bag: %3llu%% (%llu messages)",
                 static_cast<unsigned long long>(rows_done * 100 / expected_),
                 static_cast<unsigned long long>(rows_done));
  } else {
    std::fprintf(stderr, "\r\x1b[KLoading bag: %llu messages",
                 static_cast<unsigned long long>(rows_done));
  }
  std::fflush(stderr);
}

}  // namespace vantrel::core
