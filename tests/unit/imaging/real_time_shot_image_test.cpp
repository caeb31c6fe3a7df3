// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/real_time_shot_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "imaging/jpeg_decodec.h"

namespace {

// Blue, green, red; every pixel different so that a wrong source pixel shows.
std::vector<uint8_t> Pattern(int width, int height) {
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &picture[(static_cast<size_t>(y) * width + x) * 3];
      // One column changes blue by 7 and red by 1; one row changes all three channels. The casts
      // wrap at 256, which a 16 x 12 picture does not reach: its last pixel is 116, 55, 48.
      p[0] = static_cast<uint8_t>(x * 7 + y);
      p[1] = static_cast<uint8_t>(y * 5);
      p[2] = static_cast<uint8_t>(x + y * 3);
    }
  }
  return picture;
}

TEST(ScaleReversed, EvenSizesTakeRowZeroThenTheRowAboveEachSecondRow) {
  const int sw = 16, sh = 12, dw = 8, dh = 6;
  const std::vector<uint8_t> source = Pattern(sw, sh);
  std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 3);
  // One value for each byte of an output row, here 24.
  std::vector<int32_t> carry(dw * 3);
  ScaleReversed(source.data(), sw, sh, out.data(), dw, dh, carry.data());
  for (int y = 0; y < dh; ++y) {
    // Output rows 0 to 5 come from source rows 0, 1, 3, 5, 7 and 9, while columns are simply every
    // second one.
    const int sy = y == 0 ? 0 : 2 * y - 1;
    for (int x = 0; x < dw; ++x) {
      const uint8_t* from = &source[(static_cast<size_t>(sy) * sw + 2 * x) * 3];
      const uint8_t* to = &out[(static_cast<size_t>(y) * dw + x) * 3];
      // The source is blue, green, red and the output red, green, blue, so bytes 0 and 2 change
      // places.
      EXPECT_EQ(to[0], from[2]) << x << "," << y;
      EXPECT_EQ(to[1], from[1]) << x << "," << y;
      EXPECT_EQ(to[2], from[0]) << x << "," << y;
    }
  }
}

// 5 x 4 to 2 x 2: xStep 640, so column 1 starts at source column 2 with a
// half step (fx 128) towards column 3; yStep 512 (fy 0).
TEST(ScaleReversed, OddWidthMixesNeighboursByTheFraction) {
  // A step is the source size times 256 over the output size: 5 * 256 / 2 = 640, which is two
  // whole columns and 128 of 256. Pixels not set below stay 0, so reading a wrong one pulls the
  // result down.
  std::vector<uint8_t> source(5 * 4 * 3, 0);
  const auto set = [&](int x, int y, uint8_t value) {
    source[(y * 5 + x) * 3 + 0] = value;  // blue only
  };
  set(0, 0, 10);
  set(2, 0, 100);
  set(3, 0, 201);
  set(2, 1, 40);
  set(3, 1, 61);
  set(0, 1, 90);
  std::vector<uint8_t> out(2 * 2 * 3);
  std::vector<int32_t> carry(2 * 3);
  ScaleReversed(source.data(), 5, 4, out.data(), 2, 2, carry.data());
  EXPECT_EQ(out[0 * 3 + 2], 10);                           // (0, 0) as is
  // Both neighbours weigh 128 of 256: 150.5, cut to 150.
  EXPECT_EQ(out[1 * 3 + 2], (100 + 201) / 2);              // half-way from column 2 to 3
  // Source row 2 is all zero, so taking it instead of row 1 would give 0.
  EXPECT_EQ(out[2 * 3 + 2], 90);                           // row 1 of column 0
  // 40 plus half of the difference 21 is 50.5, cut to 50.
  EXPECT_EQ(out[3 * 3 + 2], (40 * 256 + 21 * 128) / 256);  // row 1, columns 2 and 3
  EXPECT_EQ(out[1 * 3 + 0], 0);                            // red came from the empty byte 2
}

TEST(RealTimeShotImage, RefusesBeforeAnyPictureAndWithBadBuffers) {
  RealTimeShotImage shot;
  std::vector<uint8_t> buffer(64 * 1024);
  // A value no snapshot would have as its length, so the checks below show that a refusal leaves
  // written alone.
  int32_t written = -7;
  EXPECT_FALSE(shot.GetShotImage(buffer.data(), static_cast<uint32_t>(buffer.size()), &written));
  EXPECT_EQ(written, -7);

  const std::vector<uint8_t> picture = Pattern(320, 240);
  ASSERT_TRUE(shot.Update(picture.data(), static_cast<int32_t>(picture.size()), 320, 240));
  EXPECT_FALSE(shot.GetShotImage(nullptr, 64 * 1024, &written));
  // The snapshot is 160 x 120 = 19200 pixels, and the buffer has to be larger than one byte for
  // each: 19200 is refused, 19201 is accepted.
  EXPECT_FALSE(shot.GetShotImage(buffer.data(), 19200, &written));
  EXPECT_EQ(written, -7);
  EXPECT_TRUE(shot.GetShotImage(buffer.data(), 19201, &written));
  EXPECT_GT(written, 0);
}

struct RefusedPicture {
  // Becomes the end of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  int32_t width, height;
  int32_t lengthShort;  // bytes fewer than width x height x 3
};

class RealTimeShotImageRefuses : public testing::TestWithParam<RefusedPicture> {};

TEST_P(RealTimeShotImageRefuses, AndKeepsThePictureBefore) {
  const RefusedPicture& c = GetParam();
  RealTimeShotImage shot;
  const std::vector<uint8_t> good = Pattern(64, 48);
  ASSERT_TRUE(shot.Update(good.data(), static_cast<int32_t>(good.size()), 64, 48));
  // At least one pixel each way, so that even the zero width comes with a valid pointer and the
  // refusal is due to the size.
  const std::vector<uint8_t> bad(static_cast<size_t>(std::max(c.width, 1)) * std::max(c.height, 1) * 3 + 16);
  const int32_t length = c.width * c.height * 3 - c.lengthShort;
  EXPECT_FALSE(shot.Update(bad.data(), length, c.width, c.height));

  std::vector<uint8_t> jpeg(16 * 1024);
  int32_t written = 0;
  // The good picture must still be there after the refusal: 64 x 48 gives a snapshot of 32 x 24.
  ASSERT_TRUE(shot.GetShotImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()), &written));
  JpegDecodec decoder;
  std::vector<uint8_t> bgr(32 * 24 * 3);
  int32_t outLength = 0, w = 32, h = 24;
  ASSERT_TRUE(decoder.Decode(jpeg.data(), written, bgr.data(), &outLength, &w, &h));
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 24);
}

// The too wide and too high pictures come with their full 24576 bytes, so the side of 2048 alone
// is the reason. The last two have a good size but a length of 0 and of 9215 instead of 9216.
INSTANTIATE_TEST_SUITE_P(Cases, RealTimeShotImageRefuses,
                         testing::Values(RefusedPicture{"ZeroWidth", 0, 48, 0},
                                         RefusedPicture{"TooWide", 2048, 4, 0},
                                         RefusedPicture{"TooHigh", 4, 2048, 0},
                                         RefusedPicture{"NoBytes", 64, 48, 64 * 48 * 3},
                                         RefusedPicture{"FewerBytesThanPixels", 64, 48, 1}),
                         [](const testing::TestParamInfo<RefusedPicture>& info) { return info.param.name; });

// Update takes such a picture, but half of one pixel is none, so the request for a snapshot fails
// and leaves written as it was. Each size gets its own object, so no earlier picture can answer.
TEST(RealTimeShotImage, OnePixelHighOrWidePictureGivesNoSnapshot) {
  for (auto [width, height] : {std::pair{320, 1}, std::pair{1, 240}}) {
    RealTimeShotImage shot;
    const std::vector<uint8_t> picture = Pattern(width, height);
    ASSERT_TRUE(shot.Update(picture.data(), static_cast<int32_t>(picture.size()), width, height));
    std::vector<uint8_t> buffer(64 * 1024);
    int32_t written = -1;
    EXPECT_FALSE(shot.GetShotImage(buffer.data(), static_cast<uint32_t>(buffer.size()), &written));
    EXPECT_EQ(written, -1);
  }
}

// Decodes a snapshot and gives the blue, green, red of its centre pixel.
std::array<int, 3> CentreOfSnapshot(RealTimeShotImage& shot, int32_t* width, int32_t* height) {
  std::vector<uint8_t> jpeg(64 * 1024);
  int32_t written = 0;
  EXPECT_TRUE(shot.GetShotImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()), &written));
  JpegDecodec decoder;
  std::vector<uint8_t> bgr(320 * 240 * 3);
  // Width and height are both input and output of Decode: the room in bgr before, the snapshot's
  // size after. They are set on each call because the last one left a smaller size in them.
  int32_t length = 0;
  *width = 320;
  *height = 240;
  EXPECT_TRUE(decoder.Decode(jpeg.data(), written, bgr.data(), &length, width, height));
  // For 160 x 120 this is pixel (80, 60), at byte (60 * 160 + 80) * 3 = 29040.
  const uint8_t* p = &bgr[(static_cast<size_t>(*height / 2) * *width + *width / 2) * 3];
  return {p[0], p[1], p[2]};
}

// With one colour everywhere, the centre does not depend on which source pixels the scaling picks.
std::vector<uint8_t> Uniform(int width, int height, uint8_t blue, uint8_t green, uint8_t red) {
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < picture.size(); i += 3) {
    picture[i] = blue;
    picture[i + 1] = green;
    picture[i + 2] = red;
  }
  return picture;
}

TEST(RealTimeShotImage, KeepsTheLastPictureInItsTrueColours) {
  RealTimeShotImage shot;
  // Pure red and pure blue turn into each other if the channels are swapped, and the different
  // sizes show that the second picture replaces the size as well.
  const std::vector<uint8_t> red = Uniform(320, 240, 0, 0, 255);
  const std::vector<uint8_t> blue = Uniform(200, 100, 255, 0, 0);
  int32_t width = 0, height = 0;

  ASSERT_TRUE(shot.Update(red.data(), static_cast<int32_t>(red.size()), 320, 240));
  std::array<int, 3> centre = CentreOfSnapshot(shot, &width, &height);
  EXPECT_EQ(width, 160);
  EXPECT_EQ(height, 120);
  // The margin of 8 leaves room for the loss of JPEG coding.
  EXPECT_LE(centre[0], 8);
  EXPECT_GE(centre[2], 247);

  ASSERT_TRUE(shot.Update(blue.data(), static_cast<int32_t>(blue.size()), 200, 100));
  for (int round = 0; round < 2; ++round) {  // asking again gives the same picture
    centre = CentreOfSnapshot(shot, &width, &height);
    EXPECT_EQ(width, 100);
    EXPECT_EQ(height, 50);
    EXPECT_GE(centre[0], 247);
    EXPECT_LE(centre[2], 8);
  }
}

// The frame pipeline's way: its buffers go back and forth, never copied.
TEST(RealTimeShotImage, ExchangeKeepsTheBufferItselfAndHandsBackTheOneBefore) {
  RealTimeShotImage shot;
  const int32_t pictureBytes = 200 * 100 * 3;
  // Gives a buffer 64 bytes larger than the picture, so capacity and picture size can be told
  // apart.
  auto Filled = [&](uint8_t b, uint8_t g, uint8_t r) {
    const std::vector<uint8_t> colour = Uniform(200, 100, b, g, r);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[pictureBytes + 64]);
    std::copy(colour.begin(), colour.end(), buffer.get());
    return buffer;
  };
  std::unique_ptr<uint8_t[]> buffer = Filled(255, 0, 0);
  // The address is kept for comparison only; the exchange hands ownership of the buffer to shot.
  const uint8_t* blueBuffer = buffer.get();
  int32_t capacity = pictureBytes + 64;
  ASSERT_TRUE(shot.Exchange(&buffer, &capacity, 200, 100));
  // Nothing was kept before the first exchange, yet the caller must get a buffer, and one no
  // smaller than the 60064 bytes it gave.
  ASSERT_NE(buffer, nullptr);
  EXPECT_NE(buffer.get(), blueBuffer);
  EXPECT_GE(capacity, pictureBytes + 64);
  int32_t width = 0, height = 0;
  std::array<int, 3> centre = CentreOfSnapshot(shot, &width, &height);
  EXPECT_EQ(width, 100);
  EXPECT_EQ(height, 50);
  EXPECT_GE(centre[0], 247);
  EXPECT_LE(centre[2], 8);

  // What comes back takes the next picture, and the blue one returns.
  const std::vector<uint8_t> green = Uniform(200, 100, 0, 255, 0);
  std::copy(green.begin(), green.end(), buffer.get());
  ASSERT_TRUE(shot.Exchange(&buffer, &capacity, 200, 100));
  // From the second exchange on, the same two buffers change places.
  EXPECT_EQ(buffer.get(), blueBuffer);
  centre = CentreOfSnapshot(shot, &width, &height);
  EXPECT_GE(centre[1], 247);
  EXPECT_LE(centre[0], 8);

  // Refusals leave the caller's buffer and the kept picture alone.
  std::unique_ptr<uint8_t[]> none;
  // One byte short of the 60000 that a 200 x 100 picture needs.
  int32_t small = pictureBytes - 1;
  EXPECT_FALSE(shot.Exchange(&none, &capacity, 200, 100));
  EXPECT_FALSE(shot.Exchange(&buffer, &small, 200, 100));
  // 2048 x 4 needs 24576 bytes and would fit into the buffer, so the width alone is refused.
  EXPECT_FALSE(shot.Exchange(&buffer, &capacity, 2048, 4));
  EXPECT_FALSE(shot.Exchange(&buffer, nullptr, 200, 100));
  EXPECT_EQ(buffer.get(), blueBuffer);
  EXPECT_EQ(small, pictureBytes - 1);
  // The green picture is still the one kept after all four refusals.
  centre = CentreOfSnapshot(shot, &width, &height);
  EXPECT_EQ(width, 100);
  EXPECT_GE(centre[1], 247);
}

}  // namespace
