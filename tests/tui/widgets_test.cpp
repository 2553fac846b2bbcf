/*
 * Runs shorten_in_middle over a table of texts and widths, comparing the exact result and its
 * width in cells.
 */
#include "tui/widgets.hpp"

#include <gtest/gtest.h>

namespace vantrel::tui {
namespace {

TEST(ShortenInMiddle, KeepsBothEndsOfWhatDoesNotFit) {
  struct Case {
    std::string text;
    int width;
    std::string shown;
  };
  // The ellipsis takes one cell and the tail gets the odd one: width 20 splits into 9 + 1 + 10.
  // Wide characters take two cells and are not split, so "/天…気" fills only 6 of 7.
  const Case cases[] = {
      {"/robot1/scan", 12, "/robot1/scan"},
      {"/robot1/scan", 40, "/robot1/scan"},
      {"/robot1/camera/image_raw/compressed", 20, "/robot1/c…compressed"},
      {"/robot1/camera/image_raw/compressed", 21, "/robot1/ca…compressed"},
      {"/robot1/caméra/ïmage", 9, "/rob…mage"},
      {"/robot1/caméra/ïmage", 12, "/robo…/ïmage"},
      {"/天気/天気/天気", 7, "/天…気"},
      {"/robot1/scan", 1, "…"},
      {"/robot1/scan", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.width));
    const std::string shown = shorten_in_middle(c.text, c.width);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(text_width(shown), std::max(c.width, 0));
  }
}

}  // namespace
}  // namespace vantrel::tui
