// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/img_convert_ex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/color_tables.h"
#include "imaging/convert_avx2.h"
#include "imaging/format_codes.h"
#include "imaging/planar_layout.h"
#include "test_pictures.h"

namespace {

// Known colour pairs: what BGR to planar gives for a colour, and what planar
// to BGR gives for a sample.
struct TowardsYUV {
  const char* name;
  BGR colour;
  YCbCr expected;
};
// Colours are listed blue, green, red, so {0, 0, 255} is red. BlockEntry yields 0 to 3, so a table
// used for block pictures needs at least four entries, and a fifth would not appear in them.
const TowardsYUV kTowardsYUV[] = {
    {"black", {0, 0, 0}, {16, 128, 128}},
    {"white", {255, 255, 255}, {232, 128, 128}},
    {"red", {0, 0, 255}, {80, 91, 239}},
    {"grey", {128, 128, 128}, {124, 128, 128}},
};

// These entries do not invert kTowardsYUV. White becomes Y 232 there, while here Y 235 gives 254
// and it takes 255 to reach full white. Expected values must therefore come from the table of the
// direction under test.
struct TowardsRGB {
  const char* name;
  YCbCr sample;
  BGR expected;
};
const TowardsRGB kTowardsRGB[] = {
    {"black", {16, 128, 128}, {0, 0, 0}},
    {"nearWhite", {235, 128, 128}, {254, 254, 254}},
    {"white", {255, 128, 128}, {255, 255, 255}},
    {"red", {82, 90, 240}, {0, 0, 255}},
};

// Each 2 x 2 block of the test pictures takes entry (block column + block
// row) % 4 of a table: every block differs from its neighbours.
int BlockEntry(int column, int row) { return (column / 2 + row / 2) % 4; }

// Wide enough for the vector path and a tail, high enough for two row pairs.
constexpr int kWidth = 70;
constexpr int kHeight = 4;

// Top row first. A 2 x 2 block has a single colour, so the average of its chroma equals the chroma
// of that colour and the table values hold exactly. Pixel column 5, row 2 lies in block column 2,
// block row 1 and takes entry 3, grey.
std::vector<uint8_t> BlockBGR(int width, int height) {
  std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const BGR& c = kTowardsYUV[BlockEntry(column, row)].colour;
      uint8_t* p = &bgr[(static_cast<size_t>(row) * width + column) * 3];
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
  }
  return bgr;
}

// Planar picture of the samples of a table, in code 12 or (crFirst) code 1.
template <typename Entry, typename Sample>
std::vector<uint8_t> BlockPlanar(const Entry& table, Sample sampleOf, int width, int height, bool crFirst) {
  const PlanarLayout layout = PlanarLayoutOf(width, height);
  std::vector<uint8_t> planar(PlanarSize(width, height), 0);
  // The two chroma planes trade places for code 1, while the samples written through cb and cr
  // stay the same.
  uint8_t* cb = &planar[crFirst ? layout.thirdPlane : layout.secondPlane];
  uint8_t* cr = &planar[crFirst ? layout.secondPlane : layout.thirdPlane];
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const YCbCr s = sampleOf(table[BlockEntry(column, row)]);
      planar[static_cast<size_t>(row) * width + column] = s.y;
      // The four pixels of a block write the same chroma byte with the same value. Width and
      // height must be even: chromaWidth leaves out an odd last column, whose index would fall
      // into the next chroma row.
      const size_t c = static_cast<size_t>(row / 2) * layout.chromaWidth + column / 2;
      cb[c] = s.cb;
      cr[c] = s.cr;
    }
  }
  return planar;
}

// Uses the same block pattern as BlockBGR, so for equal sizes this is what converting that picture
// must give, Cb plane before Cr plane.
std::vector<uint8_t> ExpectedYUVPicture(int width, int height) {
  return BlockPlanar(
      kTowardsYUV, [](const TowardsYUV& e) { return e.expected; }, width, height, false);
}

std::vector<uint8_t> RGBSourcePlanar(int width, int height, bool crFirst) {
  return BlockPlanar(
      kTowardsRGB, [](const TowardsRGB& e) { return e.sample; }, width, height, crFirst);
}

// The colours of kTowardsRGB, bottom row first as the planar conversion
// writes them.
std::vector<uint8_t> ExpectedRGBPicture(int width, int height) {
  std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const BGR& c = kTowardsRGB[BlockEntry(column, row)].expected;
      // Source row 0 goes to the last row of the result. With a height of 4, rows 0, 1, 2, 3 land
      // in rows 3, 2, 1, 0.
      uint8_t* p = &bgr[(static_cast<size_t>(height - 1 - row) * width + column) * 3];
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
  }
  return bgr;
}

// Packed 4:2:2 from the same samples; the lower row of each pair carries
// chroma that the conversions must drop.
std::vector<uint8_t> RGBSourcePacked(int width, int height, bool uyvy) {
  std::vector<uint8_t> packed(static_cast<size_t>(width) * height * 2);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; column += 2) {
      // The loop steps by two from column 0, so left and right lie in the same block and share
      // their chroma. The width must be even, since each step writes the four bytes of a whole
      // pixel pair.
      const YCbCr left = kTowardsRGB[BlockEntry(column, row)].sample;
      const YCbCr right = kTowardsRGB[BlockEntry(column + 1, row)].sample;
      // The values 7 and 250 occur in no table entry, so a conversion that reads or averages in
      // the lower row's chroma gives a picture that differs from the expected one.
      const uint8_t cb = row % 2 == 0 ? left.cb : 7;
      const uint8_t cr = row % 2 == 0 ? left.cr : 250;
      uint8_t* p = &packed[(static_cast<size_t>(row) * width + column) * 2];
      if (uyvy) {
        p[0] = cb, p[1] = left.y, p[2] = cr, p[3] = right.y;
      } else {
        p[0] = left.y, p[1] = cb, p[2] = right.y, p[3] = cr;
      }
    }
  }
  return packed;
}

std::vector<uint8_t> WithPadByte(const std::vector<uint8_t>& bgr) {
  std::vector<uint8_t> bgrx;
  for (size_t i = 0; i < bgr.size(); i += 3) {
    // The fourth byte changes from pixel to pixel (0x5A, 0x5D, 0x60, wrapping at 256), so a
    // conversion that lets it slip into the colours or steps by three bytes is noticed.
    bgrx.insert(bgrx.end(), {bgr[i], bgr[i + 1], bgr[i + 2], static_cast<uint8_t>(0x5A + i)});
  }
  return bgrx;
}

// Runs every test once with the table-driven conversions and once with the
// vector kernels, which must not be told apart.
class ConvertTest : public ::testing::TestWithParam<bool> {
 protected:
  // The tables are set up for both parameters, before the kernel choice. On a processor without
  // AVX2 the skip returns early, so the vector path is not requested there.
  void SetUp() override {
    InitRGBToYUVTables();
    InitYUVToRGBTables();
    if (GetParam() && !Avx2Supported()) {
      GTEST_SKIP() << "this processor has no AVX2";
    }
    UseVectorKernels(GetParam());
  }
  // The choice of kernels is not tied to the fixture's converter and outlives the test, so it is
  // put back here. GoogleTest calls TearDown after a skip in SetUp as well.
  void TearDown() override { UseVectorKernels(true); }

  // GoogleTest builds a new fixture for each test, so no scratch buffer carries over from one test
  // to the next.
  ImgConvertEx converter;
};

INSTANTIATE_TEST_SUITE_P(Paths, ConvertTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Vector" : "Table"); });

// With one colour in the whole picture, averaging cannot change the chroma, so each byte of a
// plane must equal the table entry.
TEST_P(ConvertTest, KnownColoursTowardsYUV) {
  for (const TowardsYUV& entry : kTowardsYUV) {
    SCOPED_TRACE(entry.name);
    std::vector<uint8_t> bgr;
    for (int i = 0; i < kWidth * kHeight; ++i) {
      bgr.insert(bgr.end(), {entry.colour.b, entry.colour.g, entry.colour.r});
    }
    std::vector<uint8_t> planar(PlanarSize(kWidth, kHeight));
    ASSERT_TRUE(ToPlanarYUV(converter, bgr.data(), planar.data(), kWidth, kHeight, kFormatRGB24));
    const PlanarLayout layout = PlanarLayoutOf(kWidth, kHeight);
    // secondPlane is the offset of the first chroma plane and so also the number of luma bytes: 70
    // x 4 = 280. A quarter of that, 70, is the size of each chroma plane, 35 x 2.
    for (size_t i = 0; i < layout.secondPlane; ++i) {
      ASSERT_EQ(planar[i], entry.expected.y) << i;
    }
    for (size_t i = 0; i < layout.secondPlane / 4; ++i) {
      ASSERT_EQ(planar[layout.secondPlane + i], entry.expected.cb) << i;
      ASSERT_EQ(planar[layout.thirdPlane + i], entry.expected.cr) << i;
    }
  }
}

// The row order cannot show here because all pixels are equal; EveryEntryTowardsRGB checks it with
// the block pattern.
TEST_P(ConvertTest, KnownSamplesTowardsRGB) {
  for (const TowardsRGB& entry : kTowardsRGB) {
    SCOPED_TRACE(entry.name);
    const PlanarLayout layout = PlanarLayoutOf(kWidth, kHeight);
    std::vector<uint8_t> planar(PlanarSize(kWidth, kHeight));
    std::memset(planar.data(), entry.sample.y, layout.secondPlane);
    std::memset(&planar[layout.secondPlane], entry.sample.cb, layout.secondPlane / 4);
    std::memset(&planar[layout.thirdPlane], entry.sample.cr, layout.secondPlane / 4);
    std::vector<uint8_t> bgr(kWidth * kHeight * 3);
    ASSERT_TRUE(PlanarToBGR24(converter, planar.data(), bgr.data(), kWidth, kHeight));
    for (size_t i = 0; i < bgr.size(); i += 3) {
      ASSERT_EQ((BGR{bgr[i], bgr[i + 1], bgr[i + 2]}), entry.expected) << i / 3;
    }
  }
}

TEST_P(ConvertTest, ChromaIsTheTruncatedAverageOfEachBlock) {
  // Grey-blue pixels whose own Cb values are 100, 101, 102 and 103.
  auto blueFor = [](int cb) {
    // Searches for the lowest blue that gives the wanted Cb with green and red fixed at 128. The
    // expression amounts to 0.4375 * b + 72.5, cut to an integer, so 100, 101, 102 and 103 are
    // found at blue 63, 66, 68 and 70. For 63 that is 100.06.
    for (int b = 0; b < 256; ++b) {
      if (((28672 * b - 18944 * 128 - 9472 * 128 + 8388608) >> 16) == cb) {
        return static_cast<uint8_t>(b);
      }
    }
    return uint8_t{0};
  };
  const uint8_t bgr[] = {blueFor(100), 128, 128, blueFor(101), 128, 128,
                         blueFor(102), 128, 128, blueFor(103), 128, 128};
  uint8_t planar[6] = {};
  ASSERT_TRUE(ToPlanarYUV(converter, bgr, planar, 2, 2, kFormatRGB24));
  // The 2 x 2 picture has its luma in bytes 0 to 3, Cb in byte 4 and Cr in byte 5. The average is
  // 406 / 4 = 101.5, so truncation gives 101 where rounding would give 102.
  EXPECT_EQ(planar[4], 101);
}

TEST_P(ConvertTest, EveryEntryTowardsRGB) {
  const std::vector<uint8_t> planar = RGBSourcePlanar(kWidth, kHeight, false);
  const std::vector<uint8_t> expectedFromYUV = ExpectedRGBPicture(kWidth, kHeight);
  const std::vector<uint8_t> topDown = BlockBGR(kWidth, kHeight);
  struct Case {
    int32_t code;
    std::vector<uint8_t> source;
    // Refers to one of the two local pictures above, which must outlive the cases.
    const std::vector<uint8_t>& expected;
  };
  // Planar and packed YUV sources both come out bottom row first and share one expected picture.
  // The RGB32 case is the exception and is compared with the top-down one.
  const Case cases[] = {
      {kFormatYV12, planar, expectedFromYUV},
      {kFormatI420, RGBSourcePlanar(kWidth, kHeight, true), expectedFromYUV},
      {kFormatYUY2, RGBSourcePacked(kWidth, kHeight, false), expectedFromYUV},
      {kFormatYUYV, RGBSourcePacked(kWidth, kHeight, false), expectedFromYUV},
      {kFormatUYVY, RGBSourcePacked(kWidth, kHeight, true), expectedFromYUV},
      // No conversion of their own: read as code 12.
      {kFormatYVYU, planar, expectedFromYUV},
      {kFormatY411, planar, expectedFromYUV},
      {kFormatY41P, planar, expectedFromYUV},
      {kFormatY422, planar, expectedFromYUV},
      {kFormatNoSubType, planar, expectedFromYUV},
      // Packed RGB keeps its row order.
      {kFormatRGB32, WithPadByte(topDown), topDown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // 0xEE occurs in neither expected picture, so a byte the conversion leaves unwritten makes the
    // comparison fail.
    std::vector<uint8_t> bgr(kWidth * kHeight * 3, 0xEE);
    int32_t written = 0;
    ASSERT_TRUE(ToRGB24(converter, c.source.data(), bgr.data(), kWidth, kHeight, c.code, &written));
    // The count is in bytes, not pixels: 70 * 4 * 3 = 840.
    EXPECT_EQ(written, kWidth * kHeight * 3);
    EXPECT_EQ(bgr, c.expected);
  }
}

TEST_P(ConvertTest, SixteenBitPixelsTowardsRGB) {
  struct Case {
    int32_t code;
    uint16_t pixel;
    BGR expected;
  };
  // Channels are widened by a shift with zeros below, not stretched to 255: five bits 0x1F become
  // 0xF8, and the six green bits of RGB565, 0x3F, become 0xFC. The 0xFFFF case of RGB555 shows
  // that its top bit is ignored.
  const Case cases[] = {
      {kFormatRGB555, 0x0000, {0, 0, 0}},          {kFormatRGB555, 0x001F, {0xF8, 0, 0}},
      {kFormatRGB555, 0x03E0, {0, 0xF8, 0}},       {kFormatRGB555, 0x7C00, {0, 0, 0xF8}},
      {kFormatRGB555, 0xFFFF, {0xF8, 0xF8, 0xF8}}, {kFormatRGB565, 0x001F, {0xF8, 0, 0}},
      {kFormatRGB565, 0x07E0, {0, 0xFC, 0}},       {kFormatRGB565, 0xF800, {0, 0, 0xF8}},
      {kFormatRGB565, 0xFFFF, {0xF8, 0xFC, 0xF8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << std::hex << c.pixel);
    // The pixel, then black: a second pixel shows the order is kept.
    const uint8_t source[] = {static_cast<uint8_t>(c.pixel), static_cast<uint8_t>(c.pixel >> 8), 0, 0};
    uint8_t bgr[6];
    ASSERT_TRUE(ToRGB24(converter, source, bgr, 2, 1, c.code));
    EXPECT_EQ((BGR{bgr[0], bgr[1], bgr[2]}), c.expected);
    EXPECT_EQ((BGR{bgr[3], bgr[4], bgr[5]}), (BGR{0, 0, 0}));
  }
}

TEST_P(ConvertTest, EveryEntryTowardsYUV) {
  const std::vector<uint8_t> expected = ExpectedYUVPicture(kWidth, kHeight);
  const std::vector<uint8_t> planar = RGBSourcePlanar(kWidth, kHeight, false);
  struct Case {
    int32_t code;
    std::vector<uint8_t> source;
    std::vector<uint8_t> expected;
  };
  // Stores the low byte first, the order in which the conversion reads a 16-bit pixel.
  auto uniform16 = [](uint16_t pixel) {
    std::vector<uint8_t> source;
    for (int i = 0; i < kWidth * kHeight; ++i) {
      source.insert(source.end(), {uint8_t(pixel), uint8_t(pixel >> 8)});
    }
    return source;
  };
  // Builds the expected result for a one-colour source, with Cb in the second plane and Cr in the
  // third.
  auto uniformPlanar = [](YCbCr s) {
    const PlanarLayout layout = PlanarLayoutOf(kWidth, kHeight);
    std::vector<uint8_t> p(PlanarSize(kWidth, kHeight), 0);
    std::memset(p.data(), s.y, layout.secondPlane);
    std::memset(&p[layout.secondPlane], s.cb, layout.secondPlane / 4);
    std::memset(&p[layout.thirdPlane], s.cr, layout.secondPlane / 4);
    return p;
  };
  // The 16-bit expectations start from the widened channels. Pure red 0x7C00 is red 248, so Cb is
  // (8388608 - 9472 * 248) >> 16 = 92; pure green 0x07E0 is green 252, so Cb is (8388608 - 18944 *
  // 252) >> 16 = 55. The I420 case must swap its chroma planes, and the codes without a conversion
  // of their own must come back byte for byte.
  const Case cases[] = {
      {kFormatRGB24, BlockBGR(kWidth, kHeight), expected},
      {kFormatRGB32, WithPadByte(BlockBGR(kWidth, kHeight)), expected},
      {kFormatRGB555, uniform16(0x7FFF), uniformPlanar({226, 128, 128})},
      {kFormatRGB555, uniform16(0x7C00), uniformPlanar({78, 92, 236})},
      {kFormatRGB565, uniform16(0x07E0), uniformPlanar({142, 55, 36})},
      {kFormatRGB565, uniform16(0x001F), uniformPlanar({39, 236, 110})},
      {kFormatI420, RGBSourcePlanar(kWidth, kHeight, true), planar},
      // Packed 4:2:2 keeps the chroma of the upper row of each pair.
      {kFormatYUY2, RGBSourcePacked(kWidth, kHeight, false), planar},
      {kFormatYUYV, RGBSourcePacked(kWidth, kHeight, false), planar},
      {kFormatUYVY, RGBSourcePacked(kWidth, kHeight, true), planar},
      {kFormatYVYU, planar, planar},
      {kFormatY411, planar, planar},
      {kFormatY41P, planar, planar},
      {kFormatY422, planar, planar},
      {kFormatNoSubType, planar, planar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<uint8_t> destination(PlanarSize(kWidth, kHeight), 0);
    int32_t written = 0;
    ASSERT_TRUE(
        ToPlanarYUV(converter, c.source.data(), destination.data(), kWidth, kHeight, c.code, &written));
    // The planar size is 280 luma bytes plus twice 70 chroma bytes, 420 in all.
    EXPECT_EQ(written, static_cast<int32_t>(PlanarSize(kWidth, kHeight)));
    EXPECT_EQ(destination, c.expected);
  }
}

TEST_P(ConvertTest, OddSizesBorrowTheNeighbouringBlock) {
  struct Case {
    int width;
    int height;
    YCbCr sample;  // Y of every pixel; Cb, Cr of every block
    BGR expected;  // for every pixel
  };
  // Chroma sizes round down. A 35 x 5 picture has 17 x 2 blocks, so column 34 takes the chroma of
  // block 16 and row 4 that of block row 1. A side of 1 leaves no block, and the sample's Cb and
  // Cr must then have no effect: Y 235 gives 254 in all three channels, as for neutral chroma.
  const Case cases[] = {
      {3, 3, {82, 90, 240}, {0, 0, 255}},       // the last column and row use the one block
      {35, 5, {82, 90, 240}, {0, 0, 255}},      // past a vector step
      {1, 3, {235, 90, 240}, {254, 254, 254}},  // no block at all: grey
      {5, 1, {235, 90, 240}, {254, 254, 254}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const PlanarLayout layout = PlanarLayoutOf(c.width, c.height);
    // The whole buffer is filled with Y first; the chroma bytes are then overwritten, as far as
    // there are blocks.
    std::vector<uint8_t> planar(PlanarSize(c.width, c.height), c.sample.y);
    const size_t blocks = static_cast<size_t>(layout.chromaWidth) * layout.chromaHeight;
    std::memset(&planar[layout.secondPlane], c.sample.cb, blocks);
    std::memset(&planar[layout.thirdPlane], c.sample.cr, blocks);
    std::vector<uint8_t> bgr(static_cast<size_t>(c.width) * c.height * 3);
    ASSERT_TRUE(PlanarToBGR24(converter, planar.data(), bgr.data(), c.width, c.height));
    for (size_t i = 0; i < bgr.size(); i += 3) {
      ASSERT_EQ((BGR{bgr[i], bgr[i + 1], bgr[i + 2]}), c.expected) << i / 3;
    }
  }
}

// What the preview shows of a picture in a window of another size: the
// whole picture converted, then each window pixel taken from the pixel it
// falls on. The stretched conversion must give exactly that.
TEST_P(ConvertTest, StretchedConversionShowsWhatAStretchOfTheWholeOneShows) {
  struct Case {
    int width, height, outWidth, outHeight;
  };
  // The cases cover whole steps (4 across and 3 down for the first), fractional steps when
  // shrinking, odd source sizes, and enlarging, where source pixels are repeated.
  const Case cases[] = {{1280, 720, 320, 240}, {1920, 1080, 640, 360}, {71, 33, 30, 17}, {40, 30, 97, 61}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " to " << c.outWidth << "x"
                                    << c.outHeight);
    std::vector<uint8_t> planar(PlanarSize(c.width, c.height));
    ASSERT_TRUE(ToPlanarYUV(converter, GradientPicture(c.width, c.height).data(), planar.data(), c.width,
                            c.height, kFormatRGB24));
    std::vector<uint8_t> whole(static_cast<size_t>(c.width) * c.height * 3);
    ASSERT_TRUE(PlanarToBGR24(converter, planar.data(), whole.data(), c.width, c.height));
    // PlanarToBGR24 writes the bottom row first, while the stretched conversion writes the top row
    // first. The flip must come before the sampling below, or the expected picture would be upside
    // down.
    FlipRows(c.width, c.height, whole.data());
    std::vector<uint8_t> expected;
    for (int y = 0; y < c.outHeight; ++y) {
      for (int x = 0; x < c.outWidth; ++x) {
        // Multiplying before the integer division picks the source pixel, rounded down. From width
        // 40 to 97, x = 96 gives 3840 / 97 = 39, the last column. As x stays below outWidth, the
        // index stays below the source width, and the same holds for rows.
        const uint8_t* p = &whole[(static_cast<size_t>(y * c.height / c.outHeight) * c.width +
                                   static_cast<size_t>(x * c.width / c.outWidth)) *
                                  3];
        expected.insert(expected.end(), p, p + 3);
      }
    }
    std::vector<uint8_t> stretched(expected.size());
    ASSERT_TRUE(PlanarToBGR24Stretched(PlanarViewOf(planar.data(), c.width, c.height), stretched.data(),
                                       c.outWidth, c.outHeight));
    EXPECT_EQ(stretched, expected);

    // The same picture where an encoder keeps it: padded rows, Cb and Cr
    // interleaved.
    const PlanarLayout layout = PlanarLayoutOf(c.width, c.height);
    const int yStride = c.width + 16;
    const int chromaStride = 2 * layout.chromaWidth + 8;
    // The padding after each row keeps 0xEE, so a conversion that mistakes the width for the
    // stride picks up wrong samples. For the 71 x 33 case the luma rows are 87 bytes apart, and
    // the chroma rows, 35 pairs each, 78 bytes apart.
    std::vector<uint8_t> luma(static_cast<size_t>(yStride) * c.height, 0xEE);
    std::vector<uint8_t> pairs(static_cast<size_t>(chromaStride) * layout.chromaHeight, 0xEE);
    for (int y = 0; y < c.height; ++y) {
      std::copy_n(planar.begin() + y * c.width, c.width, luma.begin() + y * yStride);
    }
    for (int y = 0; y < layout.chromaHeight; ++y) {
      for (int x = 0; x < layout.chromaWidth; ++x) {
        pairs[y * chromaStride + 2 * x] = planar[layout.secondPlane + y * layout.chromaWidth + x];
        pairs[y * chromaStride + 2 * x + 1] = planar[layout.thirdPlane + y * layout.chromaWidth + x];
      }
    }
    // Cr starts one byte after Cb, and the step of 2 leads from one sample to the next of the same
    // kind.
    const PlanarView kept = {luma.data(),  yStride, pairs.data(), pairs.data() + 1,
                             chromaStride, 2,       c.width,      c.height};
    // Clears the result of the first call, which would otherwise satisfy the comparison even if
    // the second call wrote nothing.
    std::fill(stretched.begin(), stretched.end(), 0);
    ASSERT_TRUE(PlanarToBGR24Stretched(kept, stretched.data(), c.outWidth, c.outHeight));
    EXPECT_EQ(stretched, expected);
    // The whole picture read there, top row first, converts as the plain
    // planes do.
    std::vector<uint8_t> fromKept(whole.size());
    // Compared with the flipped picture, since this conversion starts with the top row.
    ASSERT_TRUE(PlanarToBGR24TopDown(kept, fromKept.data()));
    EXPECT_EQ(fromKept, whole);
  }
  const std::vector<uint8_t> planar(PlanarSize(2, 2), 0x40);
  std::vector<uint8_t> out(16, 0xAB);
  // Output widths 0 and 2049 lie just outside the accepted range. The 16 bytes of out could not
  // hold a 2049 x 2 picture, so the refusal has to come before anything is written.
  EXPECT_FALSE(PlanarToBGR24Stretched(PlanarViewOf(planar.data(), 2, 2), out.data(), 0, 2));
  EXPECT_FALSE(PlanarToBGR24Stretched(PlanarViewOf(planar.data(), 2, 2), out.data(), 2049, 2));
  EXPECT_EQ(out[0], 0xAB);
}

TEST_P(ConvertTest, PackedOddColumnAndRowAreLeftOut) {
  // 3 x 3 YUY2: one pixel pair per row, one row pair.
  const uint8_t yuy2[] = {10, 100, 11, 200, 12, 0, 20, 1, 21, 2, 22, 0, 30, 3, 31, 4, 32, 0};
  // Bytes that still hold 0xEE afterwards were not written. That must be so for the third column
  // (bytes 2 and 5), the third row (6 to 8) and the spare byte of each chroma plane (10 and 12).
  // Chroma 100 and 200 come from the first row; the 1 and 2 of the second row are dropped.
  std::vector<uint8_t> planar(PlanarSize(3, 3), 0xEE);
  ASSERT_TRUE(ToPlanarYUV(converter, yuy2, planar.data(), 3, 3, kFormatYUY2));
  const std::vector<uint8_t> expected = {10,  11,   0xEE, 20,  21, 0xEE, 0xEE, 0xEE, 0xEE,  // Y
                                         100, 0xEE, 200,  0xEE};  // Cb at 9, Cr at 11
  EXPECT_EQ(planar, expected);
}

TEST_P(ConvertTest, RefusedArgumentsLeaveTheDestinationAlone) {
  constexpr size_t kBig = 2049 * 2 * 4;  // room for the largest refused picture
  std::vector<uint8_t> source(kBig, 0x40);
  std::vector<uint8_t> destination(kBig, 0xAB);
  struct Case {
    const char* name;
    const uint8_t* source;
    uint8_t* destination;
    int width;
    int height;
    int32_t toRGB;
    int32_t toYUV;
  };
  uint8_t* out = destination.data();
  // Each case has one code for the RGB direction and one for the planar direction. In the size and
  // pointer cases both codes are convertible, so the refusal must come from the argument named.
  // The same-layout case asks each function for the format it already produces.
  const Case cases[] = {
      {"width 2049", source.data(), out, 2049, 2, kFormatYV12, kFormatRGB24},
      {"height 1681", source.data(), out, 2, 1681, kFormatYV12, kFormatRGB24},
      {"width 0", source.data(), out, 0, 2, kFormatYV12, kFormatRGB24},
      {"height 0", source.data(), out, 2, 0, kFormatYV12, kFormatRGB24},
      {"null source", nullptr, out, 2, 2, kFormatYV12, kFormatRGB24},
      {"null destination", source.data(), nullptr, 2, 2, kFormatYV12, kFormatRGB24},
      {"same buffer", out, out, 2, 2, kFormatYV12, kFormatRGB24},
      {"MJPEG", source.data(), out, 2, 2, kFormatMJPG, kFormatMJPG},
      {"IYUV", source.data(), out, 2, 2, kFormatIYUV, kFormatIYUV},
      {"ARGB32", source.data(), out, 2, 2, kFormatARGB32, kFormatARGB32},
      {"unset", source.data(), out, 2, 2, kFormatUnset, kFormatUnset},
      {"same layout", source.data(), out, 2, 2, kFormatRGB24, kFormatYV12},
      {"H.264", source.data(), out, 2, 2, kFormatH264, kFormatH264},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto width = static_cast<uint16_t>(c.width);
    const auto height = static_cast<uint16_t>(c.height);
    EXPECT_FALSE(ToRGB24(converter, c.source, c.destination, width, height, c.toRGB));
    EXPECT_FALSE(ToPlanarYUV(converter, c.source, c.destination, width, height, c.toYUV));
    // PlanarToBGR24 takes no format code. For the cases refused because of their code it would see
    // a valid 2 x 2 picture and accept it, so it is called just for the size and pointer cases.
    if (c.toRGB == kFormatYV12) {
      EXPECT_FALSE(PlanarToBGR24(converter, c.source, c.destination, width, height));
    }
    // Byte 0 would be changed by any conversion into this buffer; byte 100 is reached only by the
    // larger pictures.
    ASSERT_EQ(destination[0], 0xAB);
    ASSERT_EQ(destination[100], 0xAB);
  }
}

TEST_P(ConvertTest, LargestPictureIsAccepted) {
  // Both sides are at their limit; RefusedArgumentsLeaveTheDestinationAlone tries 2049 and 1681,
  // one step further. Just the acceptance is checked here, not the pixels.
  constexpr int kMaxWidth = 2048, kMaxHeight = 1680;
  const std::vector<uint8_t> bgr = GradientPicture(kMaxWidth, kMaxHeight);
  std::vector<uint8_t> planar(PlanarSize(kMaxWidth, kMaxHeight));
  std::vector<uint8_t> back(bgr.size());
  EXPECT_TRUE(ToPlanarYUV(converter, bgr.data(), planar.data(), kMaxWidth, kMaxHeight, kFormatRGB24));
  EXPECT_TRUE(ToRGB24(converter, planar.data(), back.data(), kMaxWidth, kMaxHeight, kFormatYV12));
}

TEST_P(ConvertTest, RoundTripOfAPictureStaysClose) {
  constexpr int kW = 640, kH = 480;
  const std::vector<uint8_t> bgr = GradientPicture(kW, kH);
  std::vector<uint8_t> planar(PlanarSize(kW, kH));
  std::vector<uint8_t> back(bgr.size());
  ASSERT_TRUE(ToPlanarYUV(converter, bgr.data(), planar.data(), kW, kH, kFormatRGB24));
  ASSERT_TRUE(ToRGB24(converter, planar.data(), back.data(), kW, kH, kFormatYV12));
  // Converting from planar turned the picture over, so it is turned back before the byte-by-byte
  // comparison.
  FlipRows(kW, kH, back.data());
  double squares = 0;
  int worst = 0;
  for (size_t i = 0; i < bgr.size(); ++i) {
    // Both bytes are promoted to int before the subtraction, so a negative difference does not
    // wrap.
    const int error = std::abs(bgr[i] - back[i]);
    squares += error * error;
    worst = std::max(worst, error);
  }
  // The mean square error is taken over all channel bytes. The limit of 35 dB below allows a mean
  // square of about 20.6, a typical error of some 4.5 levels, while the separate limit on worst
  // catches a few bad pixels that the mean would hide.
  const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / bgr.size()));
  // Chroma is shared by 2 x 2 pixels, so hard colour edges lose most;
  // smooth areas come back within a few levels.
  EXPECT_GT(psnr, 35.0);
  EXPECT_LT(worst, 64);
}

// Runs outside the fixture, so it sets up the tables it needs and chooses the kernels itself.
TEST(ImgConvertExTest, ScratchBuffersGrowOnly) {
  InitRGBToYUVTables();
  // The table-driven conversion is the one that is handed full-size Cb and Cr planes; the vector
  // kernel takes none, so the plane sizes below depend on this choice.
  UseVectorKernels(false);
  ImgConvertEx converter;
  EXPECT_EQ(converter.PlaneSize(), 0);
  EXPECT_EQ(converter.IntermediateSize(), 0);
  // Shares the one converter by reference, so its buffers carry over from call to call; the source
  // and destination are new each time.
  auto toPlanar = [&](int w, int h, int32_t code, int bytesPerPixel) {
    std::vector<uint8_t> source(static_cast<size_t>(w) * h * bytesPerPixel, 100);
    std::vector<uint8_t> destination(PlanarSize(w, h));
    return ToPlanarYUV(converter, source.data(), destination.data(), w, h, code);
  };
  ASSERT_TRUE(toPlanar(64, 48, kFormatRGB24, 3));
  EXPECT_EQ(converter.PlaneSize(), 64 * 48);
  uint8_t* planes = converter.CbPlane();
  // 32 x 16 needs 512 samples and fits in the 3072 already there. Comparing the pointer as well
  // shows that the plane was kept, not replaced by one of equal size.
  ASSERT_TRUE(toPlanar(32, 16, kFormatRGB24, 3));
  EXPECT_EQ(converter.PlaneSize(), 64 * 48);
  EXPECT_EQ(converter.CbPlane(), planes);
  ASSERT_TRUE(toPlanar(128, 96, kFormatRGB24, 3));
  EXPECT_EQ(converter.PlaneSize(), 128 * 96);

  // RGB32 and RGB565 go through the intermediate buffer, which the RGB24 calls above do not have
  // to fill. It becomes 9216 + 4096 = 13312 here, and the 16 x 16 picture that follows must not
  // reduce it.
  ASSERT_TRUE(toPlanar(64, 48, kFormatRGB32, 4));
  EXPECT_EQ(converter.IntermediateSize(), 64 * 48 * 3 + 4096);
  ASSERT_TRUE(toPlanar(16, 16, kFormatRGB565, 2));
  EXPECT_EQ(converter.IntermediateSize(), 64 * 48 * 3 + 4096);
  // Leaves the vector kernels selected, as the fixture's TearDown does, for tests that run later
  // in the process.
  UseVectorKernels(true);
}

}  // namespace
