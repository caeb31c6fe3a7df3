// SPDX-License-Identifier: GPL-2.0-or-later
// The snapshot read back by djpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "imaging/real_time_shot_image.h"
#include "peer_tools.h"

namespace {

// Blue, green, red squares of 64 pixels with a gradient, so that a swapped
// channel, a mirrored or a flipped picture all show.
std::vector<uint8_t> Bands(int width, int height) {
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &picture[(static_cast<size_t>(y) * width + x) * 3];
      const int band = (x / 64 + y / 64) % 3;
      p[0] = band == 0 ? 230 : 20;
      p[1] = static_cast<uint8_t>(y * 255 / height);
      p[2] = band == 1 ? 230 : static_cast<uint8_t>(x * 200 / width);
    }
  }
  return picture;
}

// The JPEG of a width x height picture: half its size, each pixel the
// source pixel the scaling takes, in its own colours.
void ExpectHalfSizeInTrueColours(int width, int height) {
  const std::vector<uint8_t> picture = Bands(width, height);
  RealTimeShotImage shot;
  ASSERT_TRUE(shot.Update(picture.data(), static_cast<int32_t>(picture.size()), width, height));
  std::vector<uint8_t> jpeg(width * height);
  int32_t written = 0;
  ASSERT_TRUE(shot.GetShotImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()), &written));
  ASSERT_GT(written, 0);
  jpeg.resize(static_cast<size_t>(written));

  TempFolder folder;
  WriteBytes(folder.Path("shot.jpg"), jpeg);
  ASSERT_TRUE(
      RunCommand("djpeg -outfile '" + folder.Path("shot.ppm") + "' '" + folder.Path("shot.jpg") + "'"))
      << "djpeg (libjpeg-turbo-progs) is needed";
  Ppm ppm;
  ASSERT_TRUE(ReadPpm(folder.Path("shot.ppm"), &ppm));
  ASSERT_EQ(ppm.width, width / 2);
  ASSERT_EQ(ppm.height, height / 2);

  // Even sizes: row 0 from source row 0, row y from source row 2y - 1,
  // column x from source column 2x; red, green, blue as the picture's.
  // Compared away from the band edges, where JPEG's half-size chroma
  // bleeds.
  double sum = 0;
  int compared = 0;
  for (int y = 0; y < height / 2; ++y) {
    const int sy = y == 0 ? 0 : 2 * y - 1;
    for (int x = 0; x < width / 2; ++x) {
      if ((x + 3) % 32 < 6 || (y + 3) % 32 < 6) {
        continue;
      }
      const uint8_t* source = &picture[(static_cast<size_t>(sy) * width + 2 * x) * 3];
      const uint8_t* decoded = &ppm.rgb[(static_cast<size_t>(y) * (width / 2) + x) * 3];
      for (int c = 0; c < 3; ++c) {
        const int difference = std::abs(int(decoded[c]) - int(source[2 - c]));
        ASSERT_LE(difference, 32) << "channel " << c << " at " << x << "," << y;
        sum += difference;
        ++compared;
      }
    }
  }
  EXPECT_LT(sum / compared, 3.0);
}

TEST(RealTimeShotImageAgainstDjpeg, HalfSizeJpegInTrueColours) { ExpectHalfSizeInTrueColours(320, 240); }

TEST(RealTimeShotImageAgainstDjpeg, HdPictureGivesAJpegAt640By360) { ExpectHalfSizeInTrueColours(1280, 720); }

}  // namespace
