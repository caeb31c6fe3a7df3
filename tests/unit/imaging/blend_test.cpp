// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/blend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// A picture of three bytes per pixel without row padding, filled with a single byte value so that
// a test can tell written pixels from untouched ones.
struct Picture {
  int width, height;
  std::vector<uint8_t> bytes;

  Picture(int w, int h, uint8_t fill) : width(w), height(h), bytes(static_cast<size_t>(w) * h * 3, fill) {}
  const uint8_t* At(int x, int y) const { return &bytes[(static_cast<size_t>(y) * width + x) * 3]; }
  // Counts pixels, not bytes: one differing channel is enough. A pixel overwritten with the fill
  // value itself goes unnoticed, so the source colours must differ from the fill.
  int Changed(uint8_t fill) const {
    int count = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
      count += (bytes[i] != fill || bytes[i + 1] != fill || bytes[i + 2] != fill) ? 1 : 0;
    }
    return count;
  }
};

AlphaSource Prepared(const uint8_t* source, int width, int height) {
  // ASSERT_TRUE would not compile in a function that returns a value, so a failed Assign is only
  // recorded and the test runs on.
  AlphaSource prepared;
  EXPECT_TRUE(prepared.Assign(source, width, height));
  return prepared;
}

struct AlphaCase {
  uint8_t picture;
  uint8_t source;  // premultiplied colour
  uint8_t alpha;
  uint8_t expected;
};

TEST(BlendAlpha, MixesEachChannelByTheSourceAlpha) {
  // The third case gives (12700 + 8192) / 255 = 81, the fraction dropped.
  const AlphaCase cases[] = {
      {100, 250, 0, 100},    // transparent: left alone
      {100, 250, 255, 250},  // opaque: replaced
      {100, 64, 128, (100 * 127 + 64 * 128) / 255},
      {255, 255, 1, 255},
      {0, 255, 255, 255},
  };
  for (const AlphaCase& c : cases) {
    Picture picture(1, 1, c.picture);
    const uint8_t source[4] = {c.source, c.source, c.source, c.alpha};
    BlendAlpha(Prepared(source, 1, 1), picture.bytes.data(), 1, 1, 0, 0);
    EXPECT_EQ(picture.At(0, 0)[0], c.expected) << int(c.picture) << " " << int(c.alpha);
    EXPECT_EQ(picture.At(0, 0)[2], c.expected);
  }
}

TEST(BlendAlpha, KeepsChannelOrder) {
  Picture picture(1, 1, 0);
  const uint8_t source[4] = {10, 20, 30, 255};
  BlendAlpha(Prepared(source, 1, 1), picture.bytes.data(), 1, 1, 0, 0);
  EXPECT_EQ(picture.At(0, 0)[0], 10);
  EXPECT_EQ(picture.At(0, 0)[1], 20);
  EXPECT_EQ(picture.At(0, 0)[2], 30);
}

// Every picture value against every source value and alpha.
TEST(BlendAlpha, EqualsTheIntegerFormulaEverywhere) {
  // One row holds every picture value at once, so each pair of colour and alpha needs a single
  // BlendAlpha call.
  Picture picture(256, 1, 0);
  std::vector<uint8_t> source(256 * 4);
  for (int alpha = 0; alpha < 256; ++alpha) {
    for (int colour = 0; colour < 256; ++colour) {
      for (int p = 0; p < 256; ++p) {
        // BlendAlpha writes into the picture, so its values have to be set again for every pair.
        picture.bytes[p * 3] = picture.bytes[p * 3 + 1] = picture.bytes[p * 3 + 2] = static_cast<uint8_t>(p);
        source[p * 4] = source[p * 4 + 1] = source[p * 4 + 2] = static_cast<uint8_t>(colour);
        source[p * 4 + 3] = static_cast<uint8_t>(alpha);
      }
      BlendAlpha(Prepared(source.data(), 256, 1), picture.bytes.data(), 256, 1, 0, 0);
      for (int p = 0; p < 256; ++p) {
        // Picture 100, colour 200 and alpha 51 give (20400 + 10200) / 255 = 120. The two weights
        // add up to 255, so the quotient cannot exceed 255.
        const int expected = std::min(255, (p * (255 - alpha) + colour * alpha) / 255);
        ASSERT_EQ(picture.bytes[p * 3 + 1], expected) << p << " " << colour << " " << alpha;
      }
    }
  }
}

struct ClipCase {
  int left, top;
  int expectedChanged;
};

// An opaque 4 x 3 source on a 10 x 8 picture.
TEST(BlendAlpha, CutsTheSourceAtThePictureEdges) {
  // At (8, 7) columns 8 and 9 of row 7 remain, at (-2, -1) the source loses two columns and one
  // row. Left 10 and top 8 are the first places with nothing left to draw.
  const ClipCase cases[] = {
      {0, 0, 12}, {8, 0, 2 * 3}, {0, 6, 4 * 2},   {8, 7, 2 * 1},
      {10, 0, 0}, {0, 8, 0},     {-2, -1, 2 * 2}, {500, 500, 0},
  };
  const std::vector<uint8_t> source(4 * 3 * 4, 255);
  const AlphaSource prepared = Prepared(source.data(), 4, 3);
  for (const ClipCase& c : cases) {
    Picture picture(10, 8, 7);
    BlendAlpha(prepared, picture.bytes.data(), 10, 8, c.left, c.top);
    EXPECT_EQ(picture.Changed(7), c.expectedChanged) << c.left << "," << c.top;
  }
}

TEST(BlendKey, LeavesKeyPixelsAloneAndCopiesTheRest) {
  // All three bytes are equal, so the test does not depend on the byte order of the key.
  const uint32_t key = 0x5A5A5A;
  // Row: key, white, near-key, black.
  const uint8_t source[] = {0x5A, 0x5A, 0x5A, 255, 255, 255, 0x5A, 0x5A, 0x5B, 0, 0, 0};
  Picture picture(6, 2, 9);
  // The source row lands on columns 1 to 4 of row 1.
  BlendKey(source, 4, 1, picture.bytes.data(), 6, 2, 1, 1, key);
  EXPECT_EQ(picture.At(1, 1)[0], 9);
  EXPECT_EQ(picture.At(2, 1)[0], 255);
  // A difference of one in a single channel already makes a pixel count as picture.
  EXPECT_EQ(picture.At(3, 1)[2], 0x5B);
  EXPECT_EQ(picture.At(4, 1)[1], 0);
  EXPECT_EQ(picture.Changed(9), 3);
}

TEST(BlendKey, CutsAtTheEdgesAndIgnoresEmptyPictures) {
  const std::vector<uint8_t> source(5 * 5 * 3, 200);
  Picture picture(4, 4, 1);
  BlendKey(source.data(), 5, 5, picture.bytes.data(), 4, 4, 2, 3, 0x5A5A5A);
  EXPECT_EQ(picture.Changed(1), 2 * 1);
  // Neither the zero width nor the null picture may lead to a write, so the count below stays at
  // 2.
  BlendKey(source.data(), 5, 5, picture.bytes.data(), 0, 4, 0, 0, 0x5A5A5A);
  BlendKey(source.data(), 5, 5, nullptr, 4, 4, 0, 0, 0x5A5A5A);
  EXPECT_EQ(picture.Changed(1), 2);
}

}  // namespace
