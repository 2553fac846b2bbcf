/*
 * Draws one self-replacing status line on standard error and formats the text of its bar form. The
 * constructor fixes the start time and whether standard error is a terminal; row ticks then reach
 * update, which drops calls that come too early or too soon after the last draw. A draw sets
 * shown_, and the destructor erases the line only when that is set.
 */
#include "core/progress.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vantrel::core {
namespace {

constexpr auto k_quiet_period = std::chrono::milliseconds(500);
constexpr auto k_redraw_period = std::chrono::milliseconds(100);
constexpr std::uint64_t k_bar_width = 24;

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: for 1234567, at i = 1 (six
    // left) and i = 4 (three left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string progress_bar_line(std::uint64_t done, std::uint64_t total, double elapsed_seconds) {
  // Taken before done is capped, so the speed stays true once the estimated total is passed.
  const double rate = elapsed_seconds > 0 ? static_cast<double>(done) / elapsed_seconds : 0;
  const std::string speed = fmt::format("{} msg/s", grouped(static_cast<std::uint64_t>(rate)));
  if (total == 0) return fmt::format("Reading bag: {} messages, {}", grouped(done), speed);
  // The total is an estimate from the file: never show more than all of it done.
  done = std::min(done, total);
  // 4,000 of 10,000 gives 96,000 / 10,000, so 9 cells; the cap above keeps this within 24, or the
  // subtraction below would wrap.
  const std::uint64_t filled = done * k_bar_width / total;
  std::string bar(filled, '#');
  bar.append(k_bar_width - filled, '-');
  std::string left = "";
  if (rate > 0) {
    const auto seconds =
        static_cast<std::uint64_t>(std::ceil(static_cast<double>(total - done) / rate));
    left = seconds >= 60 ? fmt::format(", {} min {:02} s left", seconds / 60, seconds % 60)
                         : fmt::format(", {} s left", seconds);
  }
  return fmt::format("Reading bag [{}] {:3}% {}/{} messages, {}{}", bar, done * 100 / total,
                     grouped(done), grouped(total), speed, left);
}

LoadProgress::LoadProgress(std::uint64_t expected_rows, bool bar)
    : expected_(expected_rows),
      start_(std::chrono::steady_clock::now()),
      enabled_(can_show()),
      bar_(bar) {}

bool LoadProgress::can_show() { return ::isatty(STDERR_FILENO) == 1; }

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
  if (bar_) {
    const std::chrono::duration<double> elapsed = now - start_;
    std::fprintf(stderr, "\r\x1b[K%s",
                 progress_bar_line(rows_done, expected_, elapsed.count()).c_str());
  } else if (expected_ > 0 && rows_done <= expected_) {
    std::fprintf(stderr, "\r\x1b[KLoading bag: %3llu%% (%llu messages)",
                 static_cast<unsigned long long>(rows_done * 100 / expected_),
                 static_cast<unsigned long long>(rows_done));
  } else {
    // Used when the total is unknown or already passed, where a percentage would divide by zero or
    // exceed 100.
    std::fprintf(stderr, "\r\x1b[KLoading bag: %llu messages",
                 static_cast<unsigned long long>(rows_done));
  }
  std::fflush(stderr);
}

}  // namespace vantrel::core
