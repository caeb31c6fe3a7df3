// SPDX-License-Identifier: GPL-2.0-or-later
// Our decoder against JPEG files that ffmpeg and cjpeg make and ffmpeg decodes, and
// our encoder against djpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/jpeg_decodec.h"
#include "peer_tools.h"

namespace {

struct PeerPicture {
  std::vector<uint8_t> jpeg;
  std::vector<uint8_t> bgr;  // ffmpeg's own decode of the same file
};

// ffmpeg's test pattern as a JPEG, and ffmpeg's decode of that JPEG in
// blue-green-red (or grey) rows. ffmpeg writes grey JPEGs with three
// components; cjpeg makes the one-component kind that grey cameras send.
PeerPicture MakeWithPeers(const TempFolder& folder, int width, int height, bool grey) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string name = folder.Path("frame-" + size + (grey ? "-grey" : ""));
  const std::string jpeg = name + ".jpg";
  const std::string source = "-f lavfi -i testsrc=size=" + size + ":rate=1 -frames:v 1";
  PeerPicture picture;
  if (grey) {
    EXPECT_TRUE(RunCommand("ffmpeg -nostdin -v error -y " + source + " -pix_fmt gray '" + name + ".pgm'"))
        << "ffmpeg is needed";
    EXPECT_TRUE(RunCommand("cjpeg -grayscale -quality 90 -outfile '" + jpeg + "' '" + name + ".pgm'"))
        << "cjpeg (libjpeg-turbo-progs) is needed";
  } else {
    EXPECT_TRUE(RunCommand("ffmpeg -nostdin -v error -y " + source + " -pix_fmt yuvj420p '" + jpeg + "'"))
        << "ffmpeg is needed";
  }
  EXPECT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -i '" + jpeg + "' -f rawvideo -pix_fmt " +
                         (grey ? "gray" : "bgr24") + " '" + name + ".raw'"));
  picture.jpeg = ReadBytes(jpeg);
  picture.bgr = ReadBytes(name + ".raw");
  return picture;
}

// Mean absolute difference per byte; the two decoders round and upsample
// chroma each in their own way.
double MeanDifference(const uint8_t* a, const uint8_t* b, size_t count) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    sum += std::abs(int(a[i]) - int(b[i]));
  }
  return sum / static_cast<double>(count);
}

TEST(JpegDecodecAgainstPeers, ColourFrameIsBlueGreenRedTopRowFirst) {
  TempFolder folder;
  const PeerPicture peer = MakeWithPeers(folder, 320, 240, false);
  ASSERT_FALSE(peer.jpeg.empty());
  ASSERT_EQ(peer.bgr.size(), 320u * 240 * 3);

  JpegDecodec codec;
  std::vector<uint8_t> bgr(320 * 240 * 3);
  int32_t length = 0, width = 320, height = 240;
  ASSERT_TRUE(codec.Decode(peer.jpeg.data(), static_cast<int32_t>(peer.jpeg.size()), bgr.data(), &length,
                           &width, &height));
  EXPECT_EQ(length, 320 * 240 * 3);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  // The first bytes are the top-left pixel's blue, green, red.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(bgr[i], peer.bgr[i], 12) << "byte " << i;
  }
  // testsrc's top rows and bottom rows differ: a flipped picture fails here.
  for (int row : {0, 60, 120, 200, 239}) {
    const size_t offset = static_cast<size_t>(row) * 320 * 3;
    EXPECT_LT(MeanDifference(&bgr[offset], &peer.bgr[offset], 320 * 3), 4.0) << "row " << row;
  }
}

TEST(JpegDecodecAgainstPeers, GreyFrameGivesThreeEqualBytes) {
  TempFolder folder;
  const PeerPicture peer = MakeWithPeers(folder, 320, 240, true);
  ASSERT_EQ(peer.bgr.size(), 320u * 240);

  JpegDecodec codec;
  std::vector<uint8_t> bgr(320 * 240 * 3);
  int32_t length = 0, width = 320, height = 240;
  ASSERT_TRUE(codec.Decode(peer.jpeg.data(), static_cast<int32_t>(peer.jpeg.size()), bgr.data(), &length,
                           &width, &height));
  EXPECT_EQ(length, 320 * 240 * 3);
  int off = 0;
  for (size_t i = 0; i < peer.bgr.size(); ++i) {
    ASSERT_EQ(bgr[i * 3], bgr[i * 3 + 1]) << "pixel " << i;
    ASSERT_EQ(bgr[i * 3], bgr[i * 3 + 2]) << "pixel " << i;
    off += std::abs(int(bgr[i * 3]) - int(peer.bgr[i])) > 2;
  }
  EXPECT_EQ(off, 0);
}

TEST(JpegDecodecAgainstPeers, FramesOfDifferentSizesInARow) {
  TempFolder folder;
  JpegDecodec codec;
  for (auto [w, h] : {std::pair{320, 240}, std::pair{640, 480}, std::pair{176, 144}, std::pair{640, 480}}) {
    const PeerPicture peer = MakeWithPeers(folder, w, h, false);
    std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3);
    int32_t length = 0, width = w, height = h;
    ASSERT_TRUE(codec.Decode(peer.jpeg.data(), static_cast<int32_t>(peer.jpeg.size()), bgr.data(), &length,
                             &width, &height))
        << w << "x" << h;
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    ASSERT_EQ(peer.bgr.size(), bgr.size());
    const double mean = MeanDifference(bgr.data(), peer.bgr.data(), bgr.size());
    // About 1 to 4.5 between the two decoders at these sizes; a flipped,
    // mirrored or channel-swapped picture is far above.
    EXPECT_LT(mean, 8.0) << w << "x" << h;
  }
}

struct UniformColour {
  uint8_t red, green, blue;
};

class JpegEncodeAgainstDjpeg : public testing::TestWithParam<UniformColour> {};

TEST_P(JpegEncodeAgainstDjpeg, UniformPictureDecodesToTheSameColour) {
  const UniformColour colour = GetParam();
  const int width = 320, height = 240;
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = colour.red;
    rgb[i + 1] = colour.green;
    rgb[i + 2] = colour.blue;
  }
  JpegDecodec codec;
  std::vector<uint8_t> jpeg(64 * 1024);
  int32_t size = 0;
  ASSERT_TRUE(codec.Encode(width, height, rgb.data(), jpeg.data(), static_cast<int32_t>(jpeg.size()), &size));
  ASSERT_GT(size, 2);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  jpeg.resize(static_cast<size_t>(size));

  TempFolder folder;
  WriteBytes(folder.Path("uniform.jpg"), jpeg);
  ASSERT_TRUE(
      RunCommand("djpeg -outfile '" + folder.Path("uniform.ppm") + "' '" + folder.Path("uniform.jpg") + "'"))
      << "djpeg (libjpeg-turbo-progs) is needed";
  Ppm ppm;
  ASSERT_TRUE(ReadPpm(folder.Path("uniform.ppm"), &ppm));
  EXPECT_EQ(ppm.width, width);
  EXPECT_EQ(ppm.height, height);
  for (size_t i = 0; i < ppm.rgb.size(); i += 3) {
    ASSERT_NEAR(ppm.rgb[i], colour.red, 3) << "pixel " << i / 3;
    ASSERT_NEAR(ppm.rgb[i + 1], colour.green, 3) << "pixel " << i / 3;
    ASSERT_NEAR(ppm.rgb[i + 2], colour.blue, 3) << "pixel " << i / 3;
  }
}

INSTANTIATE_TEST_SUITE_P(Colours, JpegEncodeAgainstDjpeg,
                         testing::Values(UniformColour{200, 40, 10}, UniformColour{10, 120, 250},
                                         UniformColour{128, 128, 128}, UniformColour{255, 255, 255}));

}  // namespace
