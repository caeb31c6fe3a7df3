// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/region_scaler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "capture/screen_pixel.h"
#include "imaging/convert_avx2.h"

namespace {

using PixelFunction = std::function<Bgr(int x, int y)>;

// A grabbed picture in a screen format, with rows padded like X pads them
// and poison past each row, so reading beyond a row shows in the output.
struct Picture {
  std::vector<uint8_t> bytes;
  // Points into bytes and owns nothing, so it is valid as long as the buffer above stays in place.
  ScreenPixels pixels;

  Picture(int32_t format, int width, int height, const PixelFunction& at) {
    const int bpp = ScreenBytesPerPixel(format);
    pixels.width = width;
    pixels.height = height;
    pixels.bytesPerPixel = bpp;
    // Rounded up to 4 bytes, then 8 more: 37 pixels of 3 bytes are 111, so 112 + 8 = 120. At least
    // 8 poison bytes follow each row.
    pixels.stride = (width * bpp + 3) / 4 * 4 + 8;
    bytes.assign(size_t(pixels.stride) * height, 0xa5);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t* p = bytes.data() + size_t(y) * pixels.stride + x * bpp;
        // The format is known at run time but StorePixel needs it as a template argument; the
        // dispatch calls the lambda with the matching one.
        DispatchScreenFormat(format, [&]<int32_t F>() { StorePixel<F>(p, at(x, y)); });
      }
    }
    // Set last, because assign above is what allocates the buffer.
    pixels.data = bytes.data();
  }
};

struct Output {
  int width;
  int height;
  std::vector<uint8_t> bytes;
  Bgr At(int x, int y) const {
    // Packed rows of 3 bytes per pixel, in the order blue, green, red.
    const uint8_t* p = &bytes[(size_t(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// Uses a fresh scaler each time, so no weights carry over between cases. The checks are EXPECT
// because ASSERT cannot be used in a function that returns a value.
Output ScaleWith(int32_t format, const Picture& picture, int width, int height, bool bottomUp = false,
                 bool vectorKernels = true) {
  RegionScaler scaler;
  scaler.UseVectorKernels(vectorKernels);
  EXPECT_TRUE(scaler.Configure(picture.pixels.width, picture.pixels.height, width, height));
  // One guard byte after the picture catches a write past its end.
  Output out{width, height, std::vector<uint8_t>(size_t(width) * height * 3 + 1, 0x5a)};
  EXPECT_TRUE(scaler.Scale(picture.pixels, format, out.bytes.data(), bottomUp));
  EXPECT_EQ(out.bytes.back(), 0x5a) << "write past the output";
  // Takes the guard byte off again, so that comparing two outputs compares pictures alone.
  out.bytes.pop_back();
  return out;
}

void ExpectNear(Bgr got, Bgr want, int tolerance) {
  // The channels widen to int before the subtraction, so the difference may be negative. The casts
  // in the message print numbers instead of characters.
  EXPECT_LE(std::abs(got.b - want.b), tolerance) << int(got.b) << " vs " << int(want.b);
  EXPECT_LE(std::abs(got.g - want.g), tolerance) << int(got.g) << " vs " << int(want.g);
  EXPECT_LE(std::abs(got.r - want.r), tolerance) << int(got.r) << " vs " << int(want.r);
}

// Values every screen format holds exactly (16-bit channels lose the low
// bits; green keeps two more in 5-6-5, but 5-5-5 does not).
Bgr Exact(int x, int y) { return {uint8_t(x * 8 % 256), uint8_t(y * 24 % 256), uint8_t((x + y) * 16 % 256)}; }

// The parameter is the screen format, so each test below runs once for each layout in the list.
class SameSize : public testing::TestWithParam<int32_t> {};

TEST_P(SameSize, CopiesEveryPixelInOrder) {
  // 37 columns are no multiple of 8 or 16, which leaves a rest at the end of each row for code
  // that works in blocks.
  const Picture picture(GetParam(), 37, 5, Exact);
  const Output out = ScaleWith(GetParam(), picture, 37, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 37; ++x) {
      const Bgr want = Exact(x, y);
      const Bgr got = out.At(x, y);
      ASSERT_TRUE(got.b == want.b && got.g == want.g && got.r == want.r) << x << "," << y;
    }
  }
}

TEST_P(SameSize, BottomUpReversesTheRowsOnly) {
  const Picture picture(GetParam(), 7, 4, Exact);
  const Output out = ScaleWith(GetParam(), picture, 7, 4, true);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 7; ++x) {
      // Row y must turn up at 3 - y with its columns in the old order; tolerance 0 asks for exact
      // values.
      ExpectNear(out.At(x, 3 - y), Exact(x, y), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ScreenFormats, SameSize, testing::Values(19, 21, 14, 13));

TEST(RegionScaler, SixteenBitLayoutsDecodeTheirOwnMasks) {
  // One pure colour per channel: 5-6-5 and 5-5-5 put them in other bits.
  struct Case {
    int32_t format;
    uint16_t pixel;
    Bgr want;
  };
  // Channels are widened by shifting, with the low bits left at zero: 31 << 3 is 0xf8, and the six
  // green bits of 5-6-5 give 63 << 2 = 0xfc.
  const Case cases[] = {
      {14, 0xf800, {0, 0, 0xf8}}, {14, 0x07e0, {0, 0xfc, 0}}, {14, 0x001f, {0xf8, 0, 0}},
      {13, 0x7c00, {0, 0, 0xf8}}, {13, 0x03e0, {0, 0xf8, 0}}, {13, 0x001f, {0xf8, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " " << std::hex << c.pixel);
    // Low byte first, as the pixel lies in memory on a little-endian machine.
    uint8_t bytes[2] = {uint8_t(c.pixel), uint8_t(c.pixel >> 8)};
    ScreenPixels pixels{bytes, 1, 1, 2, 2};
    RegionScaler scaler;
    ASSERT_TRUE(scaler.Configure(1, 1, 1, 1));
    uint8_t out[3];
    ASSERT_TRUE(scaler.Scale(pixels, c.format, out, false));
    ExpectNear({out[0], out[1], out[2]}, c.want, 0);
  }
}

TEST(RegionScaler, ShrinkingAveragesTheCoveredArea) {
  // 2x2 blocks of four different values average to their mean.
  const Picture picture(19, 8, 4, [](int x, int y) {
    // Inside a block the values are 0, 40, 80 and 120, and each block to the right adds 10. The
    // largest is 150, so nothing wraps.
    const uint8_t v = uint8_t(((x % 2) + 2 * (y % 2)) * 40 + (x / 2) * 10);
    return Bgr{v, uint8_t(255 - v), 100};
  });
  const Output out = ScaleWith(19, picture, 4, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int mean = 60 + x * 10;  // (0 + 40 + 80 + 120) / 4 + offset
      // Green is the complement of blue, so its mean is 255 - mean; the tolerance of 1 covers the
      // rounding.
      ExpectNear(out.At(x, y), {uint8_t(mean), uint8_t(255 - mean), 100}, 1);
    }
  }
}

TEST(RegionScaler, UniformPictureStaysUniformAtOddRatios) {
  // Weights that do not add up to one show as a brighter or darker pixel.
  const Bgr colour{200, 17, 255};
  const Picture picture(19, 37, 23, [&](int, int) { return colour; });
  // Covers shrinking both axes, enlarging both, one axis unchanged ({5, 23} and {37, 3}), a single
  // pixel, and wider but lower ({80, 11}).
  const int sizes[][2] = {{10, 7}, {5, 23}, {37, 3}, {100, 61}, {1, 1}, {80, 11}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
    const Output out = ScaleWith(19, picture, size[0], size[1]);
    for (int y = 0; y < size[1]; ++y) {
      for (int x = 0; x < size[0]; ++x) {
        // No tolerance: 255 must neither drop to 254 nor wrap, whatever the ratio.
        ExpectNear(out.At(x, y), colour, 0);
      }
    }
  }
}

TEST(RegionScaler, ShrinkingByAThirdMixesNeighboursByTheirShare) {
  // 3 source columns into 2: output 0 covers columns 0 and half of 1.
  const uint8_t values[3] = {0, 90, 180};
  // Each output pixel covers 3 / 2 = 1.5 columns, so the middle column is shared half and half.
  const Picture picture(19, 3, 1, [&](int x, int) { return Bgr{values[x], values[x], values[x]}; });
  const Output out = ScaleWith(19, picture, 2, 1);
  ExpectNear(out.At(0, 0), {30, 30, 30}, 1);     // (0 * 1 + 90 * 0.5) / 1.5
  ExpectNear(out.At(1, 0), {150, 150, 150}, 1);  // (90 * 0.5 + 180 * 1) / 1.5
}

TEST(RegionScaler, EnlargingInterpolatesBetweenNeighbours) {
  const Picture picture(19, 2, 1, [](int x, int) { return x == 0 ? Bgr{0, 0, 0} : Bgr{200, 200, 200}; });
  const Output out = ScaleWith(19, picture, 4, 1);
  // Centres at -0.25, 0.25, 0.75, 1.25 of the source: clamped, then mixed.
  ExpectNear(out.At(0, 0), {0, 0, 0}, 0);
  // The centre of output 1 is (1 + 0.5) * 2 / 4 - 0.5 = 0.25, a quarter of the way from 0 to 200.
  // The outer two lie past the source centres, so they take the end values exactly.
  ExpectNear(out.At(1, 0), {50, 50, 50}, 1);
  ExpectNear(out.At(2, 0), {150, 150, 150}, 1);
  ExpectNear(out.At(3, 0), {200, 200, 200}, 0);
}

TEST(RegionScaler, ShrinksOneAxisWhileEnlargingTheOther) {
  // Columns alternate 0/100 (averaged away), rows ramp (interpolated).
  const Picture picture(19, 8, 2, [](int x, int y) {
    return Bgr{uint8_t(x % 2 ? 100 : 0), uint8_t(y * 200), 0};
  });
  // 8 columns become 4 while 2 rows become 4, so each axis has to choose its own method.
  const Output out = ScaleWith(19, picture, 4, 4);
  for (int x = 0; x < 4; ++x) {
    // Each output column covers one 0 and one 100, so blue is 50. Green runs over the rows at 0,
    // 0.25, 0.75 and 1 of 200.
    EXPECT_NEAR(out.At(x, 0).b, 50, 1);
    EXPECT_EQ(out.At(x, 0).g, 0);
    EXPECT_NEAR(out.At(x, 1).g, 50, 1);
    EXPECT_NEAR(out.At(x, 2).g, 150, 1);
    EXPECT_EQ(out.At(x, 3).g, 200);
  }
}

TEST(RegionScaler, VectorPassesGiveThePortableBytes) {
  // Without AVX2 there is no vector pass to hold against the portable one, so the test is skipped
  // rather than passed.
  if (!Avx2Supported()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  // Noise, so that every rounding and every tap shows; widths off the
  // vector block sizes, ratios whole and odd, both axes either way.
  const PixelFunction noise = [](int x, int y) {
    // The products wrap in uint32_t, which is well defined, so the noise is the same in each run.
    // The three channels come from separate bytes of the result.
    const uint32_t h = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u);
    return Bgr{uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16)};
  };
  struct Case {
    int sourceWidth, sourceHeight, width, height;
  };
  // 1280x720 to 320x240 shrinks by whole steps of 4 and 3; 1283x723 to 317x241 has an odd width
  // ratio; 640x480 to 1280x720 enlarges; 37x23 to 101x5 enlarges one axis and shrinks the other.
  const Case cases[] = {{1280, 720, 320, 240}, {1920, 1080, 1280, 720}, {1283, 723, 317, 241},
                        {640, 480, 1280, 720}, {37, 23, 101, 5},        {1920, 1080, 160, 120}};
  for (const int32_t format : {19, 21, 14, 13}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << format << ": " << c.sourceWidth << "x" << c.sourceHeight << " to "
                                      << c.width << "x" << c.height);
      const Picture picture(format, c.sourceWidth, c.sourceHeight, noise);
      const Output vector = ScaleWith(format, picture, c.width, c.height, false, true);
      const Output portable = ScaleWith(format, picture, c.width, c.height, false, false);
      // Equal to the byte, with no tolerance: the choice of pass must not show in a picture.
      ASSERT_TRUE(vector.bytes == portable.bytes);
    }
  }
}

TEST(RegionScaler, RefusesEmptySizesAndMismatchedPictures) {
  RegionScaler scaler;
  EXPECT_FALSE(scaler.Configure(0, 10, 10, 10));
  EXPECT_FALSE(scaler.Configure(10, 10, 10, 0));
  EXPECT_FALSE(scaler.Configure(-5, 10, 10, 10));
  const Picture picture(19, 4, 4, Exact);
  uint8_t out[64 * 3];
  // The refused Configure calls above must not leave the scaler half set up, so Scale still says
  // no.
  EXPECT_FALSE(scaler.Scale(picture.pixels, 19, out, false)) << "not configured";
  // Configured for a source 5 wide while the picture is 4 wide; everything else fits.
  ASSERT_TRUE(scaler.Configure(5, 4, 4, 4));
  EXPECT_FALSE(scaler.Scale(picture.pixels, 19, out, false)) << "wrong source size";
  ASSERT_TRUE(scaler.Configure(4, 4, 4, 4));
  // The sizes match by now, so the format is the one reason left to refuse.
  EXPECT_FALSE(scaler.Scale(picture.pixels, 20, out, false)) << "not a screen format";
}

}  // namespace
