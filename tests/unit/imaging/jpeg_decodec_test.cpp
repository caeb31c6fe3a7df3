// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/jpeg_decodec.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "imaging/jpeg_library.h"

namespace {

// Memory order red, green, blue: what Encode reads.
std::vector<uint8_t> RgbPicture(int width, int height) {
  // The cast makes the whole product size_t, so it is not computed in int.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
      // Left half reddish, right half bluish, brighter towards the bottom.
      const bool left = x < width / 2;
      p[0] = left ? 200 : 30;
      // With height 240 green climbs from 40 in row 0 to 40 + 159 = 199 in row 239. A slow ramp
      // comes through lossy compression nearly unchanged, while a picture turned upside down would
      // still show.
      p[1] = static_cast<uint8_t>(40 + 160 * y / height);
      p[2] = left ? 20 : 220;
    }
  }
  return pixels;
}

// Gives the tests their input streams. Each call uses its own codec, so the codec under test in a
// decoding test has no history from encoding.
std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb, int width, int height) {
  JpegDecodec codec;
  // Headers and tables can outweigh the pixels of a tiny picture: 16 x 16 has just 768 raw bytes.
  // The extra 4096 bytes make room for them.
  std::vector<uint8_t> jpeg(rgb.size() + 4096);
  int32_t size = 0;
  EXPECT_TRUE(codec.Encode(width, height, rgb.data(), jpeg.data(), static_cast<int32_t>(jpeg.size()), &size));
  // Cuts the buffer to the reported size, so that the callers can take jpeg.size() as the stream
  // length.
  jpeg.resize(static_cast<size_t>(size));
  return jpeg;
}

TEST(JpegDecodecEncode, UniformPictureStartsWithStartOfImageAndEndsWithEndOfImage) {
  const int width = 320, height = 240;
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = 12;
    rgb[i + 1] = 140;
    rgb[i + 2] = 230;
  }
  const std::vector<uint8_t> jpeg = EncodeJpeg(rgb, width, height);
  // Has to stop the test on failure, because the checks below index from both ends.
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  // The end marker sits in the last two bytes only if the size Encode reported is exact.
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
}

TEST(JpegDecodecEncode, StreamThatDoesNotFitFailsWithoutWritingPastTheCapacity) {
  const int width = 320, height = 240;
  const std::vector<uint8_t> rgb = RgbPicture(width, height);
  JpegDecodec codec;
  const int32_t capacity = 200;
  // The 64 bytes behind the capacity are guards: a write past the limit changes 0xEE. They belong
  // to the vector, so the check itself reads valid memory.
  std::vector<uint8_t> out(capacity + 64, 0xEE);
  // Starts at a value other than 0 to show that a failing Encode resets it.
  int32_t size = 77;
  EXPECT_FALSE(codec.Encode(width, height, rgb.data(), out.data(), capacity, &size));
  EXPECT_EQ(size, 0);
  for (size_t i = capacity; i < out.size(); ++i) {
    ASSERT_EQ(out[i], 0xEE) << "byte " << i;
  }
}

TEST(JpegDecodecEncode, RefusesMissingArguments) {
  JpegDecodec codec;
  const std::vector<uint8_t> rgb = RgbPicture(8, 8);
  std::vector<uint8_t> out(4096);
  int32_t size = 5;
  EXPECT_FALSE(codec.Encode(8, 8, nullptr, out.data(), 4096, &size));
  EXPECT_EQ(size, 0);
  // Each call from here on spoils one argument and keeps the others valid, so a refusal can be put
  // down to that argument.
  EXPECT_FALSE(codec.Encode(8, 8, rgb.data(), nullptr, 4096, &size));
  EXPECT_FALSE(codec.Encode(0, 8, rgb.data(), out.data(), 4096, &size));
  EXPECT_FALSE(codec.Encode(8, 8, rgb.data(), out.data(), 0, &size));
  EXPECT_FALSE(codec.Encode(8, 8, rgb.data(), out.data(), 4096, nullptr));
}

TEST(JpegDecodecDecode, ColourComesOutBlueGreenRedTopRowFirst) {
  const int width = 320, height = 240;
  const std::vector<uint8_t> rgb = RgbPicture(width, height);
  const std::vector<uint8_t> jpeg = EncodeJpeg(rgb, width, height);
  JpegDecodec codec;
  std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
  // Decode takes the room of the output in w and h and returns the size of the picture in them, so
  // they must be set before the call.
  int32_t length = 0, w = width, h = height;
  ASSERT_TRUE(codec.Decode(jpeg.data(), static_cast<int32_t>(jpeg.size()), bgr.data(), &length, &w, &h));
  EXPECT_EQ(length, width * height * 3);
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
  // Away from the colour edge, every pixel is its source's reversed.
  for (int y : {2, height / 2, height - 3}) {
    // The colours change at width / 2, where compression blurs them into each other. Columns 2,
    // 80, 240 and 317 keep well away from 160, so a tolerance of 6 is enough.
    for (int x : {2, width / 4, 3 * width / 4, width - 3}) {
      const uint8_t* in = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      const uint8_t* out = &bgr[(static_cast<size_t>(y) * width + x) * 3];
      EXPECT_NEAR(out[0], in[2], 6) << x << "," << y;
      EXPECT_NEAR(out[1], in[1], 6) << x << "," << y;
      EXPECT_NEAR(out[2], in[0], 6) << x << "," << y;
    }
  }
}

TEST(JpegDecodecDecode, FramesOfDifferentSizesInARow) {
  // The same codec sees the sizes grow, shrink and grow again, so anything it kept from an earlier
  // frame would show in a later one.
  JpegDecodec codec;
  for (auto [width, height] :
       {std::pair{64, 48}, std::pair{640, 480}, std::pair{64, 48}, std::pair{320, 240}}) {
    const std::vector<uint8_t> jpeg = EncodeJpeg(RgbPicture(width, height), width, height);
    std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
    int32_t length = 0, w = width, h = height;
    ASSERT_TRUE(codec.Decode(jpeg.data(), static_cast<int32_t>(jpeg.size()), bgr.data(), &length, &w, &h))
        << width << "x" << height;
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    EXPECT_NEAR(bgr[0], 20, 6);  // blue of the reddish top-left pixel
    EXPECT_NEAR(bgr[2], 200, 6);
  }
}

// Stands for the real length of the stream, which is known only once the test has encoded it. It
// must differ from every length a case passes literally, the negative one included.
constexpr int32_t kWholeStream = INT32_MIN;

// Four-component (CMYK) streams decode but are neither colour nor grey:
// their rows stay unwritten.
TEST(JpegDecodecDecode, FourComponentPictureLeavesTheRowsAlone) {
  const int width = 32, height = 16;
  // Uses libjpeg directly, because Encode reads three bytes per pixel and cannot produce a CMYK
  // stream.
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error handler must be in place before jpeg_create_compress, which may already report an
  // error through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* stream = nullptr;
  unsigned long streamSize = 0;
  // With a null buffer and size 0 libjpeg allocates the output itself and enlarges it as needed.
  // The caller then owns it and releases it with free.
  jpeg_mem_dest(&info, &stream, &streamSize);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  // Derives its settings from in_color_space, so the input fields must be filled in first. For
  // CMYK input it keeps four components in the stream.
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(width * 4, 100);
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  // Writes out the remaining data and sets stream and streamSize to their final values, so the
  // copy below can only be made afterwards.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  const std::vector<uint8_t> jpeg(stream, stream + streamSize);
  std::free(stream);

  JpegDecodec codec;
  // A known value in every byte shows whether Decode wrote any row, although it returns true.
  std::vector<uint8_t> bgr(width * height * 3, 0xAB);
  int32_t length = 0, w = width, h = height;
  ASSERT_TRUE(codec.Decode(jpeg.data(), static_cast<int32_t>(jpeg.size()), bgr.data(), &length, &w, &h));
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
  EXPECT_EQ(bgr, std::vector<uint8_t>(width * height * 3, 0xAB));
}

// One input that Decode must refuse. The expected width and height are also what the test passes
// as the room of the output.
struct RefusedInput {
  const char* name;
  int32_t length;  // or kWholeStream
  int32_t expectedWidth;
  int32_t expectedHeight;
};

class JpegDecodecRefuses : public testing::TestWithParam<RefusedInput> {};

// Nothing, not even the size fields, changes for what is refused up front.
TEST_P(JpegDecodecRefuses, BeforeWritingAnything) {
  const RefusedInput& c = GetParam();
  // Every case uses the same 320 x 240 stream and varies just the claimed length and the room for
  // the output.
  std::vector<uint8_t> jpeg = EncodeJpeg(RgbPicture(320, 240), 320, 240);
  // Must be taken before the resize below, which adds zero bytes that are not part of the stream.
  const auto streamLength = static_cast<int32_t>(jpeg.size());
  jpeg.resize(64 * 1024);  // room for the lengths the cases claim
  JpegDecodec codec;
  const size_t outputBytes = static_cast<size_t>(c.expectedWidth) * c.expectedHeight * 3;
  std::vector<uint8_t> bgr(outputBytes, 0xAB);
  int32_t length = 99, w = c.expectedWidth, h = c.expectedHeight;
  const int32_t inputLength = c.length == kWholeStream ? streamLength : c.length;
  EXPECT_FALSE(codec.Decode(jpeg.data(), inputLength, bgr.data(), &length, &w, &h));
  EXPECT_EQ(length, 99);
  for (size_t i = 0; i < bgr.size(); ++i) {
    ASSERT_EQ(bgr[i], 0xAB) << "byte " << i;
  }
}

// For a 1 x 1 output the copy buffer holds 3 + 4096 = 4099 bytes, so the case claims 4100. For 160
// x 120 it holds 57600 + 4096 = 61696 bytes, enough for the stream. The function at the end makes
// each name part of the test's name, so names must be unique and consist of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, JpegDecodecRefuses,
    testing::Values(RefusedInput{"EmptyInput", 0, 320, 240}, RefusedInput{"NegativeLength", -5, 320, 240},
                    // One byte more than a 1 x 1 copy buffer holds.
                    RefusedInput{"StreamLargerThanTheCopyBuffer", 1 * 1 * 3 + 4096 + 1, 1, 1},
                    // The stream fits a 160 x 120 copy buffer, the picture not its output.
                    RefusedInput{"PictureLargerThanTheOutput", kWholeStream, 160, 120}),
    [](const testing::TestParamInfo<RefusedInput>& info) { return info.param.name; });

TEST(JpegDecodecDecode, RefusesMissingBuffers) {
  const std::vector<uint8_t> jpeg = EncodeJpeg(RgbPicture(16, 16), 16, 16);
  JpegDecodec codec;
  std::vector<uint8_t> bgr(16 * 16 * 3);
  int32_t length = 0, w = 16, h = 16;
  const auto size = static_cast<int32_t>(jpeg.size());
  EXPECT_FALSE(codec.Decode(nullptr, size, bgr.data(), &length, &w, &h));
  EXPECT_FALSE(codec.Decode(jpeg.data(), size, nullptr, &length, &w, &h));
  EXPECT_FALSE(codec.Decode(jpeg.data(), size, bgr.data(), nullptr, &w, &h));
  // A variable of its own, so that w keeps its valid value and the width alone is at fault.
  int32_t zero = 0;
  EXPECT_FALSE(codec.Decode(jpeg.data(), size, bgr.data(), &length, &zero, &h));
}

// Damage of every kind returns (false, or a picture when libjpeg gets
// through) and stays inside the buffers; the sanitizer build checks the
// latter byte by byte.
TEST(JpegDecodecDecode, DamagedStreamsReturnAndStayInsideTheBuffers) {
  const int width = 160, height = 120;
  const std::vector<uint8_t> good = EncodeJpeg(RgbPicture(width, height), width, height);
  JpegDecodec codec;
  std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
  // Sets w and h anew for each stream, because Decode may change them. The output buffer is shared
  // and keeps the size of the undamaged picture.
  const auto decode = [&](const std::vector<uint8_t>& input) {
    int32_t length = 0, w = width, h = height;
    const bool ok =
        codec.Decode(input.data(), static_cast<int32_t>(input.size()), bgr.data(), &length, &w, &h);
    if (ok) {
      // Damage can hit the size in the header, so another size than 160 x 120 is accepted as long
      // as the picture fits the buffer.
      EXPECT_LE(static_cast<size_t>(w) * h * 3, bgr.size());
      EXPECT_EQ(length, w * h * 3);
    }
    return ok;
  };

  const std::vector<uint8_t> notJpeg = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
  EXPECT_FALSE(decode(notJpeg));
  // A start marker with nothing behind it.
  EXPECT_FALSE(decode({0xFF, 0xD8}));

  // Cut after the header: the missing data reads as the end of the picture.
  std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  EXPECT_TRUE(decode(truncated));

  // The fixed seed repeats the same damage in every run. The values are taken straight from the
  // engine, whose sequence the standard defines, while the results of the distributions may differ
  // between libraries.
  std::mt19937 random(20261218);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> damaged = good;
    // One to eight single-bit flips. Two may hit the same bit and cancel out.
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) {
      damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
    }
    // About a quarter of the streams are also cut short. The + 1 keeps at least one byte.
    if (random() % 4 == 0) {
      damaged.resize(random() % damaged.size() + 1);
    }
    // The result is ignored, since either outcome is allowed; the checks for a decoded picture are
    // in the lambda.
    decode(damaged);
  }
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> noise(1 + random() % 2048);
    for (uint8_t& byte : noise) {
      byte = static_cast<uint8_t>(random());
    }
    // Every second stream gets a valid start marker, so that the noise behind it reaches the
    // parsing of markers and is not turned away at the first bytes. A stream may be a single byte
    // long, hence the size check.
    if (round % 2 == 0) {
      noise[0] = 0xFF;
      if (noise.size() > 1) {
        noise[1] = 0xD8;
      }
    }
    decode(noise);
  }
}

}  // namespace
