// SPDX-License-Identifier: GPL-2.0-or-later
#include "preview/alpha_picture.h"

#include <gtest/gtest.h>

#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "preview/rgb_alpha_data.h"

namespace AlphaGUI {
namespace {

// A PNG of one colour (red, green, blue, alpha) in every pixel.
std::vector<uint8_t> SolidPng(int width, int height, const uint8_t rgba[4]) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = rgba[i % 4];
  }
  std::vector<uint8_t> png;
  // The encoder takes a plain function pointer, so the lambda cannot capture and the vector
  // travels as the context. Appending keeps the result right even if the data comes in several
  // pieces.
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      },
      &png, width, height, 4, pixels.data(), width * 4);
  return png;
}

RgbAlphaData SolidImage(int width, int height, const uint8_t rgba[4]) {
  const std::vector<uint8_t> png = SolidPng(width, height, rgba);
  RgbAlphaData image;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this function
  // has to return an image.
  EXPECT_TRUE(image.LoadPngBytes(png.data(), png.size()));
  return image;
}

// A packed picture that owns its bytes, with three bytes a pixel and every byte set to fill at the
// start.
struct Picture {
  explicit Picture(int w, int h, uint8_t fill)
      : bytes(static_cast<size_t>(w) * h * 3, fill), width(w), height(h) {}
  // The description points into bytes, so the Picture must outlive it. bottomUp changes only how
  // the drawing code orders the rows; the memory stays as it is.
  AlphaPicture Describe(bool bottomUp = false) {
    return {bytes.data(), width, height, width * 3, 3, bottomUp};
  }
  // Counts rows as they lie in memory, whatever row order Describe announced.
  const uint8_t* At(int x, int y) const { return &bytes[(static_cast<size_t>(y) * width + x) * 3]; }
  std::vector<uint8_t> bytes;
  int width;
  int height;
};

// Colours are scaled by alpha and rounded down while alpha itself is kept: red 200 at alpha 128
// becomes 25600 / 255 = 100. The source order red, green, blue turns into blue, green, red.
TEST(RgbAlphaDataTest, PremultipliesIntoBlueGreenRedAlpha) {
  const uint8_t rgba[4] = {200, 100, 50, 128};
  const RgbAlphaData image = SolidImage(2, 2, rgba);
  EXPECT_EQ(image.width(), 2);
  EXPECT_EQ(image.channels(), 4);
  EXPECT_EQ(image.data()[0], 50 * 128 / 255);
  EXPECT_EQ(image.data()[1], 100 * 128 / 255);
  EXPECT_EQ(image.data()[2], 200 * 128 / 255);
  EXPECT_EQ(image.data()[3], 128);
}

TEST(RgbAlphaDataTest, RefusesMissingDamagedAndOversizedImages) {
  RgbAlphaData image;
  EXPECT_FALSE(image.LoadPng(9999));
  // Starts like a PNG signature but breaks off, so a look at the first four bytes would not be
  // enough to refuse it.
  const uint8_t garbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5};
  EXPECT_FALSE(image.LoadPngBytes(garbage, sizeof garbage));
  EXPECT_FALSE(image.LoadPngBytes(garbage, 0));
  const uint8_t rgba[4] = {1, 2, 3, 255};
  // 1280 x 720 x 4 + 4096 reaches the limit; one row less stays below it.
  const std::vector<uint8_t> full = SolidPng(1280, 720, rgba);
  EXPECT_FALSE(image.LoadPngBytes(full.data(), full.size()));
  EXPECT_TRUE(image.IsEmpty());
  const std::vector<uint8_t> below = SolidPng(1280, 719, rgba);
  EXPECT_TRUE(image.LoadPngBytes(below.data(), below.size()));
  // The same object is loaded again, and the new size has to replace the 1280 x 719 of the load
  // before.
  EXPECT_TRUE(image.LoadPng(122));
  EXPECT_EQ(image.width(), 89);
  EXPECT_EQ(image.height(), 177);
}

TEST(AlphaPictureTest, BlendAndCopyFollowTheirFormulas) {
  struct Case {
    uint8_t alpha;
    bool copy;
    uint8_t expected;  // of the blue byte over a picture byte of 100, image blue 200
  };
  // A copy at alpha 128 works out as 200 * 128 / 255 = 100 and then 100 * 128 / 255 = 50. Blending
  // at 128 adds the picture's share: (100 * 127 + 100 * 128) / 255 = 100.
  const Case cases[] = {
      {255, false, 200},                                          // opaque replaces
      {0, false, 100},                                            // transparent leaves
      {128, false, (100 * 127 + (200 * 128 / 255) * 128) / 255},  // premultiplied twice
      {0, true, 0},                                               // a copy is black there
      {128, true, (200 * 128 / 255) * 128 / 255},                 // no picture mixed in
  };
  for (const Case& c : cases) {
    const uint8_t rgba[4] = {10, 20, 200, c.alpha};
    const RgbAlphaData image = SolidImage(4, 4, rgba);
    Picture picture(8, 8, 100);
    // The rectangle is as large as the image, so no scaling enters the result. Its right and
    // bottom edges are exclusive: (3, 3) is drawn, while (6, 6) keeps its 100, as does (1, 1).
    const Rect rect = {2, 2, 6, 6};
    (c.copy ? CopyImage : BlendImage)(rect, picture.Describe(), image);
    EXPECT_EQ(picture.At(3, 3)[0], c.expected) << int(c.alpha) << " copy " << c.copy;
    EXPECT_EQ(picture.At(1, 1)[0], 100);
    EXPECT_EQ(picture.At(6, 6)[0], 100);
  }
}

TEST(AlphaPictureTest, TintMixesTheColourByWeight) {
  Picture picture(4, 4, 0);
  for (size_t i = 0; i < picture.bytes.size(); ++i) {
    // The product wraps at 256, but as 17 is odd the 48 bytes all differ, so a read from the wrong
    // pixel or channel shows up.
    picture.bytes[i] = static_cast<uint8_t>(i * 17);
  }
  const Picture before = picture;
  // The weight 30 is the share the picture keeps out of 255, and 0x50 is 80. A byte of 17 becomes
  // (17 * 30 + 80 * 225) / 255 = 72.
  TintRect(picture.Describe(), {1, 1, 3, 3}, 0x505050, 30);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
      for (int k = 0; k < 3; ++k) {
        const int b = before.At(x, y)[k];
        EXPECT_EQ(picture.At(x, y)[k], inside ? (b * 30 + 80 * 225) / 255 : b);
      }
    }
  }
}

TEST(AlphaPictureTest, DrawingIsClippedAndFollowsTheRowOrder) {
  const uint8_t rgba[4] = {0, 0, 255, 255};
  const RgbAlphaData image = SolidImage(10, 10, rgba);
  Picture picture(4, 3, 7);
  // Outside on either side: nothing drawn, nothing read beyond the picture.
  BlendImage({-20, -20, -10, -10}, picture.Describe(), image);
  BlendImage({10, 0, 20, 10}, picture.Describe(), image);
  EXPECT_EQ(picture.bytes, std::vector<uint8_t>(picture.bytes.size(), 7));
  // Weight 0 keeps nothing of the picture and the colour is black, so all bytes turn 0. The
  // rectangle reaches past all four sides and has to be cut to the picture.
  TintRect(picture.Describe(), {-5, -5, 50, 50}, 0, 0);
  EXPECT_EQ(picture.bytes, std::vector<uint8_t>(picture.bytes.size(), 0));

  Picture bottomUp(4, 3, 0);
  // Row 0 is the top of the picture as seen, which in a bottom-up picture of three rows is row 2
  // in memory.
  BlendImage({0, 0, 4, 1}, bottomUp.Describe(true), image);
  EXPECT_EQ(bottomUp.At(0, 2)[0], 255);  // the top row lies last in memory
  EXPECT_EQ(bottomUp.At(0, 0)[0], 0);
}

}  // namespace
}  // namespace AlphaGUI
