// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <vector>

#include "imaging/img_convert_ex.h"

namespace {

// Compares FlipRows, which works in place, with a flipped copy built row by row from a numbered
// picture. The sizes lie on both sides of the accepted limits, and a refused size must leave the
// buffer byte for byte as it was.
std::vector<uint8_t> Numbered(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < pixels.size(); ++i) {
    // A 2048-pixel row is 6144 bytes, 24 times 256, so i * 7 alone would repeat in every row and
    // hide a missing flip; i / 251 makes neighbouring rows differ.
    pixels[i] = static_cast<uint8_t>(i * 7 + i / 251);
  }
  return pixels;
}

std::vector<uint8_t> UpsideDown(const std::vector<uint8_t>& pixels, int width, int height) {
  const size_t row = static_cast<size_t>(width) * 3;
  std::vector<uint8_t> flipped;
  for (int r = height - 1; r >= 0; --r) {
    flipped.insert(flipped.end(), pixels.begin() + r * row, pixels.begin() + (r + 1) * row);
  }
  return flipped;
}

TEST(FlipRowsTest, TurnsAcceptedPicturesAndLeavesOthers) {
  struct Case {
    int width;
    int height;
    bool flips;
  };
  // clang-format off
  const Case cases[] = {
      {3, 4, true},
      {5, 5, true},  // the middle row stays
      {1, 2, true},
      {1365, 3, true},
      {1366, 2, true},  // wide pictures turn too
      {1920, 6, true},
      {2048, 1680, true},
      {2049, 2, false},
      {7, 1, false},
      {7, 1681, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const std::vector<uint8_t> original = Numbered(c.width, c.height);
    std::vector<uint8_t> pixels = original;
    FlipRows(c.width, c.height, pixels.data());
    EXPECT_EQ(pixels, c.flips ? UpsideDown(original, c.width, c.height) : original);
  }
}

// Passes by returning without touching the null pointer.
TEST(FlipRowsTest, NullPictureIsIgnored) { FlipRows(4, 4, nullptr); }

}  // namespace
