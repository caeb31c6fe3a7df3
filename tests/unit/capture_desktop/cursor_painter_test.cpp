// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/cursor_painter.h"

#include <gtest/gtest.h>

#include <vector>

#include "capture/screen_pixel.h"

namespace {

// A 6x4 picture of 32-bit pixels inside a buffer with guard rows and
// guard columns, all filled with one grey.
struct GuardedPicture {
  // Width and height are in pixels and the guard is 2 pixels on each side, so the buffer holds 10
  // columns by 8 rows.
  static constexpr int kWidth = 6, kHeight = 4, kGuard = 2;
  // Bytes per row, guards included: (6 + 2 * 2) * 4 = 40.
  static constexpr int kStride = (kWidth + 2 * kGuard) * 4;
  // Must be declared before pixels, whose initialiser takes the address of this buffer.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(kStride) * (kHeight + 2 * kGuard), 0x40);
  // The painter sees just the inner picture: data starts 2 rows and 2 pixels in, at byte 2 * 40 +
  // 2 * 4 = 88, while the stride stays that of the whole buffer.
  ScreenPixels pixels{bytes.data() + kGuard * kStride + kGuard * 4, kWidth, kHeight, kStride, 4};

  Bgr At(int x, int y) const {
    const uint8_t* p = bytes.data() + (y + kGuard) * kStride + (x + kGuard) * 4;
    return {p[0], p[1], p[2]};
  }
  // Every byte outside the picture, and every pixel's fourth byte, kept.
  bool GuardsIntact() const {
    // Starts at -kGuard, so the walk takes in the guard rows and columns as well; adding kGuard
    // back gives the place in the buffer.
    for (int y = -kGuard; y < kHeight + kGuard; ++y) {
      for (int x = -kGuard; x < kWidth + kGuard; ++x) {
        const uint8_t* p = bytes.data() + (y + kGuard) * kStride + (x + kGuard) * 4;
        const bool inside = x >= 0 && y >= 0 && x < kWidth && y < kHeight;
        if (p[3] != 0x40 || (!inside && (p[0] != 0x40 || p[1] != 0x40 || p[2] != 0x40))) {
          return false;
        }
      }
    }
    return true;
  }
};

TEST(CursorPainter, PremultipliedCursorBlendsOverThePicture) {
  GuardedPicture picture;
  // Opaque red, half-transparent white (premultiplied: 0x80808080), and
  // fully transparent.
  const uint32_t argb[3] = {0xffff0000, 0x80808080, 0x00000000};
  // Three pixels in one row with the corner at (1, 2), so they land on columns 1, 2 and 3 of row
  // 2.
  PaintPremultipliedArgb(picture.pixels, 19, argb, 3, 1, 1, 2);
  EXPECT_EQ(picture.At(1, 2).r, 255);
  EXPECT_EQ(picture.At(1, 2).g, 0);
  // Premultiplied colour is added as it is, and the grey 0x40 (64) keeps the share that alpha 128
  // leaves it: 128 + 31.9, rounded to 160.
  EXPECT_EQ(picture.At(2, 2).b, 160);  // 128 + 64 * 127 / 255
  EXPECT_EQ(picture.At(3, 2).b, 0x40);
  EXPECT_TRUE(picture.GuardsIntact());
}

TEST(CursorPainter, StraightAlphaDiscMixesByItsAlpha) {
  GuardedPicture picture;
  // Bytes in the order R, G, B, A, with the colour not yet multiplied by alpha: the second pixel
  // is full red at alpha 128.
  const uint8_t rgba[8] = {255, 0, 0, 255, 255, 0, 0, 128};
  PaintRgba(picture.pixels, 19, rgba, 2, 1, 0, 0);
  EXPECT_EQ(picture.At(0, 0).r, 255);
  EXPECT_EQ(picture.At(0, 0).b, 0);
  // Red gives 255 * 128 / 255 = 128 and the grey 64 * 127 / 255, about 32. The tolerance of 1
  // leaves the rounding open.
  EXPECT_NEAR(picture.At(1, 0).r, 128 + 32, 1);
  EXPECT_NEAR(picture.At(1, 0).b, 32, 1);
}

TEST(CursorPainter, ImagesPartlyOrWhollyOutsideAreCut) {
  // Corners, edges, far away and at the int32 limits: never a write
  // outside the picture.
  const int positions[][2] = {{-3, -3},           {4, 2},        {-3, 2}, {5, -1}, {100, 100}, {-100, 0},
                              {INT32_MAX - 2, 0}, {0, INT32_MIN}};
  // A 4x4 image, opaque in both layouts, so a pixel written in the wrong place changes the grey
  // guards.
  std::vector<uint32_t> argb(16, 0xff00ff00);
  std::vector<uint8_t> rgba(16 * 4, 255);
  // With a 4x4 image, {-3, -3} leaves one pixel visible at (0, 0), and {5, -1} leaves column 5 of
  // rows 0 to 2. At INT32_MAX - 2 the right edge, x + 4, no longer fits in int32.
  for (const auto& at : positions) {
    SCOPED_TRACE(testing::Message() << at[0] << "," << at[1]);
    GuardedPicture picture;
    PaintPremultipliedArgb(picture.pixels, 19, argb.data(), 4, 4, at[0], at[1]);
    EXPECT_TRUE(picture.GuardsIntact());
    PaintRgba(picture.pixels, 19, rgba.data(), 4, 4, at[0], at[1]);
    EXPECT_TRUE(picture.GuardsIntact());
  }
  GuardedPicture picture;
  // At (4, 2) the image covers columns 4 to 7 and rows 2 to 5, of which columns 4 and 5 on rows 2
  // and 3 are inside: 4 of 16 pixels.
  PaintPremultipliedArgb(picture.pixels, 19, argb.data(), 4, 4, 4, 2);
  EXPECT_EQ(picture.At(5, 3).g, 255) << "the visible quarter is drawn";
  // Column 3 lies just left of the image, so it must keep the grey.
  EXPECT_EQ(picture.At(3, 3).g, 0x40);
}

TEST(CursorPainter, SixteenBitPicturesKeepTheirLayout) {
  for (int32_t format : {14, 13}) {
    SCOPED_TRACE(format);
    uint16_t pixels[2] = {0, 0};
    // One row of two 16-bit pixels: stride 4, 2 bytes per pixel. The image goes to x = 1, so the
    // first pixel has to stay 0.
    ScreenPixels picture{reinterpret_cast<uint8_t*>(pixels), 2, 1, 4, 2};
    const uint32_t argb[1] = {0xff00ff00};  // opaque green
    PaintPremultipliedArgb(picture, format, argb, 1, 1, 1, 0);
    EXPECT_EQ(pixels[0], 0);
    // Full green is six bits in format 14 (0x07e0) and five bits in format 13 (0x03e0).
    EXPECT_EQ(pixels[1], format == 14 ? 0x07e0 : 0x03e0);
  }
}

}  // namespace
