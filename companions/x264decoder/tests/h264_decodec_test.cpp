// SPDX-License-Identifier: GPL-2.0-or-later
#include "h264_decodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "h264_encodec.h"
#include "unit/codec/support/codec_test_support.h"

namespace {

// Checks the decoder against streams made by the companion encoder. EncodedStream turns generated
// moving pictures into access units, OpenDecoder prepares a decoder of the same size, and the
// Decode helper demands one full picture per unit. The tests cover immediate output, recovery
// after bad input, and refusal of missing arguments or another picture size. Both codecs are
// obtained from and returned to their factories, through the smart pointers' deleters in all but
// one test.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Planar 4:2:0 size: 76800 luma bytes plus two chroma planes of 19200 each, 115200 in total.
constexpr int kPictureSize = kWidth * kHeight * 3 / 2;

struct DecoderDeleter {
  void operator()(H264Decodec* decoder) const { H264DecodeImpl::Instance()->FreeDecodec(decoder); }
};
using DecoderPtr = std::unique_ptr<H264Decodec, DecoderDeleter>;

struct EncoderDeleter {
  void operator()(H264Encodec* encoder) const { H264EncodecImpl::Instance()->FreeEncodec(encoder); }
};

// Access units of our own encoder: an IDR frame first, a new IDR at 10.
std::vector<std::vector<uint8_t>> EncodedStream(int frames) {
  std::unique_ptr<H264Encodec, EncoderDeleter> encoder(H264EncodecImpl::Instance()->AllocEncodec());
  // A keyParam of 2 half seconds is one second, which at 10 frames per second puts an IDR picture
  // at 0 and 10. The tests index the stream by that spacing. These values must reach the encoder
  // before Init.
  const H264QualityParams quality = {2, 100, 10, 2};
  encoder->SetParams(&quality);
  std::vector<std::vector<uint8_t>> units;
  if (!encoder->Init(kWidth, kHeight, 10)) {
    return units;
  }
  for (int frame = 0; frame < frames; ++frame) {
    const std::vector<uint8_t> picture = codec_test::MovingPicture(kWidth, kHeight, frame);
    std::vector<uint8_t> out(kPictureSize * 2);
    int32_t length = 0;
    int32_t frameType = 0;
    H264NalTable nals;
    if (!encoder->Encode(picture.data(), kPictureSize, out.data(), static_cast<int32_t>(out.size()), &length,
                         &frameType, &nals)) {
      // A failed encode drops the units gathered so far, so the size assertion in the calling test
      // stops it before it works on a partial stream.
      return {};
    }
    out.resize(static_cast<size_t>(length));
    units.push_back(out);
  }
  return units;
}

DecoderPtr OpenDecoder() {
  DecoderPtr decoder(H264DecodeImpl::Instance()->AllocDecodec());
  if (decoder == nullptr || !decoder->Init(kWidth, kHeight, 10)) {
    return nullptr;
  }
  return decoder;
}

// Offers exactly one picture of capacity and accepts only a result that fills it, so a true return
// with a wrong length still counts as failure.
bool Decode(H264Decodec& decoder, const std::vector<uint8_t>& unit, std::vector<uint8_t>* picture,
            int32_t* frameType) {
  picture->assign(kPictureSize, 0);
  int32_t length = 0;
  const bool ok = decoder.Decode(unit.data(), static_cast<int32_t>(unit.size()), picture->data(),
                                 kPictureSize, &length, frameType);
  return ok && length == kPictureSize;
}

TEST(H264DecodecTest, FreeDecodecClearsThePointer) {
  H264Decodec* decoder = H264DecodeImpl::Instance()->AllocDecodec();
  ASSERT_NE(decoder, nullptr);
  H264DecodeImpl::Instance()->FreeDecodec(decoder);
  EXPECT_EQ(decoder, nullptr);
}

TEST(H264DecodecTest, EveryAccessUnitGivesItsPictureAtOnce) {
  const std::vector<std::vector<uint8_t>> units = EncodedStream(12);
  ASSERT_EQ(units.size(), 12u);
  DecoderPtr decoder = OpenDecoder();
  ASSERT_NE(decoder, nullptr);
  for (size_t i = 0; i < units.size(); ++i) {
    std::vector<uint8_t> picture;
    // Starts at a value the decoder does not report, so a frame type left unwritten fails the
    // comparison below.
    int32_t frameType = -1;
    ASSERT_TRUE(Decode(*decoder, units[i], &picture, &frameType)) << i;
    EXPECT_EQ(frameType, i % 10 == 0 ? 1 : 0) << i;
    EXPECT_GT(codec_test::Psnr(codec_test::MovingPicture(kWidth, kHeight, static_cast<int>(i)),
                               picture.data(), picture.size()),
              25.0)
        << i;
  }
}

// Damaged or unusable input: false, length 0, the output untouched, and the
// decoder decodes the next IDR frame as if nothing had happened.
TEST(H264DecodecTest, BadInputFailsWithoutWritingAndTheDecoderRecovers) {
  const std::vector<std::vector<uint8_t>> units = EncodedStream(11);
  ASSERT_EQ(units.size(), 11u);
  // The fixed seed gives the same garbage on every run, which keeps a failure repeatable.
  std::mt19937 random(7);
  std::vector<uint8_t> garbage(3000);
  for (uint8_t& byte : garbage) {
    byte = static_cast<uint8_t>(random());
  }
  const std::vector<uint8_t> truncated(units[0].begin(), units[0].begin() + units[0].size() / 2);
  std::vector<uint8_t> tail = units[0];
  tail.erase(tail.begin(), tail.begin() + 40);

  struct Case {
    const char* name;
    const std::vector<uint8_t>* input;
    int32_t capacity;
  };
  // The last two cases feed an intact IDR frame, so only the capacity can cause the refusal:
  // 115199 bytes is one less than the picture needs.
  const Case cases[] = {
      {"garbage", &garbage, kPictureSize},
      {"truncated IDR frame", &truncated, kPictureSize},
      {"IDR frame without its parameter sets", &tail, kPictureSize},
      {"capacity one byte short", &units[0], kPictureSize - 1},
      {"capacity 0", &units[0], 0},
  };
  for (const Case& c : cases) {
    // A fresh decoder for each case keeps the leftovers of one bad input from affecting the next.
    DecoderPtr decoder = OpenDecoder();
    ASSERT_NE(decoder, nullptr);
    // The 64 bytes beyond a full picture reveal writes past the end, and the fill value lets the
    // count below prove that no byte changed.
    std::vector<uint8_t> out(kPictureSize + 64, 0xab);
    int32_t length = -1;
    int32_t frameType = -1;
    EXPECT_FALSE(decoder->Decode(c.input->data(), static_cast<int32_t>(c.input->size()), out.data(),
                                 c.capacity, &length, &frameType))
        << c.name;
    EXPECT_EQ(length, 0) << c.name;
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xab), static_cast<long>(out.size())) << c.name;

    std::vector<uint8_t> picture;
    // Unit 10 is the second IDR picture. It depends on no earlier picture, so it must decode even
    // though units 1 to 9 were never fed.
    EXPECT_TRUE(Decode(*decoder, units[10], &picture, &frameType)) << c.name;
    EXPECT_EQ(frameType, 1) << c.name;
  }
}

TEST(H264DecodecTest, RefusesMissingArgumentsAndPicturesOfAnotherSize) {
  const std::vector<std::vector<uint8_t>> units = EncodedStream(1);
  ASSERT_EQ(units.size(), 1u);
  const std::vector<uint8_t>& unit = units[0];
  const int32_t size = static_cast<int32_t>(unit.size());
  std::vector<uint8_t> out(kPictureSize);
  int32_t length = 0;
  int32_t frameType = 0;

  DecoderPtr notInitialised(H264DecodeImpl::Instance()->AllocDecodec());
  EXPECT_FALSE(notInitialised->Decode(unit.data(), size, out.data(), kPictureSize, &length, &frameType));
  EXPECT_FALSE(notInitialised->Init(0, kHeight, 10));

  DecoderPtr decoder = OpenDecoder();
  // Each of these calls spoils a single argument and keeps the others valid, so every check in
  // Decode is exercised by itself.
  EXPECT_FALSE(decoder->Decode(nullptr, size, out.data(), kPictureSize, &length, &frameType));
  EXPECT_FALSE(decoder->Decode(unit.data(), 0, out.data(), kPictureSize, &length, &frameType));
  EXPECT_FALSE(decoder->Decode(unit.data(), size, nullptr, kPictureSize, &length, &frameType));
  EXPECT_FALSE(decoder->Decode(unit.data(), size, out.data(), kPictureSize, nullptr, &frameType));
  EXPECT_FALSE(decoder->Decode(unit.data(), size, out.data(), kPictureSize, &length, nullptr));

  // A 320x240 stream into a decoder opened for 640x480: the caller would
  // read the picture with the wrong rows.
  DecoderPtr larger(H264DecodeImpl::Instance()->AllocDecodec());
  ASSERT_TRUE(larger->Init(640, 480, 10));
  // The buffer holds a whole 640x480 picture, 460800 bytes, so the refusal comes from the size
  // mismatch and not from a lack of room.
  std::vector<uint8_t> big(640 * 480 * 3 / 2);
  EXPECT_FALSE(
      larger->Decode(unit.data(), size, big.data(), static_cast<int32_t>(big.size()), &length, &frameType));
  EXPECT_EQ(length, 0);
}

}  // namespace
