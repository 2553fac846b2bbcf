#include "core/progress.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::core {
namespace {

TEST(ProgressBar, LineShowsDoneTotalRateAndTimeLeft) {
  struct Case {
    std::uint64_t done, total;
    double seconds;
    std::string line;
  };
  const Case cases[] = {
      {0, 348083, 0.0, "Reading bag [------------------------]   0% 0/348,083 messages, 0 msg/s"},
      {174042, 348084, 2.0,
       "Reading bag [############------------]  50% 174,042/348,084 messages, 87,021 msg/s, 2 s "
       "left"},
      {1000, 100000, 1.0,
       "Reading bag [------------------------]   1% 1,000/100,000 messages, 1,000 msg/s, 1 min 39 "
       "s "
       "left"},
      // The total is an estimate: more rows than it said end at a full bar.
      {12, 10, 1.0,
       "Reading bag [########################] 100% 10/10 messages, 12 msg/s, 0 s left"},
      {5000, 0, 2.0, "Reading bag: 5,000 messages, 2,500 msg/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_bar_line(c.done, c.total, c.seconds), c.line) << c.done << "/" << c.total;
  }
}

// Tests run with standard error redirected: nothing is ever drawn there.
TEST(ProgressBar, NothingWhenStandardErrorIsNoTerminal) {
  ::testing::internal::CaptureStderr();
  {
    LoadProgress progress(1000, /*bar=*/true);
    for (std::uint64_t i = 0; i < 100000; ++i) progress.tick(i);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace vantrel::core
