// SPDX-License-Identifier: GPL-2.0-or-later
// Our encoder through the module's wrapper, decoded by our decoder and by
// ffmpeg, as Annex-B and as the AVCC form that the RTMP packets and the FLV
// tags carry; the encoder's own reconstruction is our decoder's picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/h264_decoder_wrapper.h"
#include "codec/h264_encoder_wrapper.h"
#include "media/avcc_payload.h"
#include "unit/codec/support/codec_test_support.h"

namespace {

// Encodes moving test pictures and checks each unit several ways in one pass: our decoder must
// reproduce the encoder's own reconstruction, and the picture must stay close to its source. The
// same units are collected as an Annex-B stream and as FLV tags. ffmpeg and ffprobe judge those
// two files only after the loop, when both are complete. The tests after it cover the wrappers'
// states: calls before Open, after a failed Open and after Close.
struct RoundTripCase {
  int width;
  int height;
  int frameRate;
  int bitRate;
  // In dB, a limit for the mean over the frames, so one poor frame alone need not fail the case.
  double minimumPsnr;
};

// The view's samples laid out as the decoder writes its pictures.
std::vector<uint8_t> LaidOut(const PlanarView& view) {
  std::vector<uint8_t> planar;
  // Copied row by row because yStride may exceed the width; padding taken along would shift
  // everything behind it.
  for (int row = 0; row < view.height; ++row) {
    const uint8_t* y = view.y + static_cast<size_t>(row) * view.yStride;
    planar.insert(planar.end(), y, y + view.width);
  }
  // All of Cb comes before Cr. chromaStep is the distance between two samples of one plane, so the
  // loop reads separate planes (step 1) and interleaved ones (step 2) alike. 330 x 250 gives 165 x
  // 125 samples for each.
  for (const uint8_t* plane : {view.cb, view.cr}) {
    for (int row = 0; row < view.height / 2; ++row) {
      for (int i = 0; i < view.width / 2; ++i) {
        planar.push_back(
            plane[static_cast<size_t>(row) * view.chromaStride + static_cast<size_t>(i) * view.chromaStep]);
      }
    }
  }
  return planar;
}

class H264RoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(H264RoundTripTest, DecodesWithOurDecoderAndWithFfmpeg) {
  const RoundTripCase c = GetParam();
  // Three seconds of video: 30 frames at 10 fps, 90 at 30 fps.
  const int frames = 3 * c.frameRate;
  const int pictureSize = c.width * c.height * 3 / 2;
  const VideoQuality quality = {10, c.bitRate, c.frameRate, 2};
  H264EncoderWrapper encoder;
  ASSERT_TRUE(encoder.Open(c.width, c.height, c.frameRate, quality));
  H264DecoderWrapper decoder;
  ASSERT_TRUE(decoder.Open(c.width, c.height, c.frameRate));

  codec_test::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string annexBPath = folder.path() + "/stream.h264";
  const std::string flvPath = folder.path() + "/stream.flv";
  std::vector<uint8_t> annexB;
  codec_test::FlvFile flv(flvPath, false, true);
  ASSERT_TRUE(flv.IsOpen());
  const uint8_t* header = encoder.GetSequenceHeader();
  ASSERT_NE(header, nullptr);
  int32_t headerLength = 0;
  // The header record holds the body's length as an int32 at offset 268 and the body from 272 on;
  // memcpy reads it whatever its alignment.
  memcpy(&headerLength, header + 268, 4);
  // This tag has to come before the pictures: an FLV reader takes the parameter sets and the size
  // of the length fields from it.
  flv.WriteTag(9, 0, header + 272, static_cast<size_t>(headerLength));

  std::vector<uint8_t> out(static_cast<size_t>(c.width) * c.height * 3 + 4096);
  std::vector<uint8_t> decoded(static_cast<size_t>(pictureSize));
  std::vector<uint8_t> tag(out.size() + 64);
  double psnrSum = 0.0;
  for (int frame = 0; frame < frames; ++frame) {
    const std::vector<uint8_t> picture = codec_test::MovingPicture(c.width, c.height, frame);
    int32_t length = 0;
    int32_t frameType = 0;
    NalTable nals{};
    ASSERT_TRUE(encoder.Encode(picture.data(), pictureSize, out.data(), static_cast<int32_t>(out.size()),
                               &length, &frameType, &nals))
        << frame;
    annexB.insert(annexB.end(), out.begin(), out.begin() + length);

    // The five bytes of an AVC video tag: key frame (1) or inter frame (2) in the high half with
    // codec 7 in the low half, packet type 1 for NAL units, then a composition time of 0.
    tag[0] = frameType == 1 ? 0x17 : 0x27;
    tag[1] = 1;
    tag[2] = tag[3] = tag[4] = 0;
    // The payload starts behind the five tag bytes, so the room offered is five less than the
    // buffer.
    const int32_t payload = WriteAvccPayload(out.data(), length, nals, AvccUnits::kAll, tag.data() + 5,
                                             static_cast<int32_t>(tag.size()) - 5);
    ASSERT_GT(payload, 0) << frame;
    // Multiplying before dividing keeps the rounding from adding up: at 30 fps the frames are at
    // 0, 33, 66 and 100 ms.
    flv.WriteTag(9, static_cast<uint32_t>(frame * 1000 / c.frameRate), tag.data(),
                 static_cast<size_t>(payload) + 5);

    int32_t decodedLength = 0;
    // Neither 0 nor 1, so a decoder that leaves the type unset fails the comparison below.
    int32_t decodedType = -1;
    ASSERT_TRUE(decoder.Decode(out.data(), length, decoded.data(), pictureSize, &decodedLength, &decodedType))
        << frame;
    ASSERT_EQ(decodedLength, pictureSize);
    EXPECT_EQ(decodedType, frameType) << frame;
    PlanarView planes;
    // Asked for before the next Encode, so that the planes belong to the frame just decoded.
    ASSERT_TRUE(encoder.GetReconstructedPlanes(&planes)) << frame;
    // Exact equality is needed: inter frames build on earlier pictures, so a small difference
    // would grow from frame to frame. Comparing inside EXPECT_TRUE keeps the picture bytes out of
    // the failure message.
    EXPECT_TRUE(LaidOut(planes) == decoded) << "the encoder's picture is the decoder's, frame " << frame;
    psnrSum += codec_test::Psnr(picture, decoded.data(), decoded.size());
  }
  const double psnr = psnrSum / frames;
  std::printf("%dx%d at %d fps, %d kbit/s: mean PSNR %.2f dB\n", c.width, c.height, c.frameRate, c.bitRate,
              psnr);
  RecordProperty("psnr_db", std::to_string(psnr));
  EXPECT_GT(psnr, c.minimumPsnr);

  // Both files must be finished before the tools open them.
  codec_test::WriteFile(annexBPath, annexB);
  flv.Close();
  for (const std::string& path : {annexBPath, flvPath}) {
    SCOPED_TRACE(path);
    // With only errors printed and the output discarded, a stream that decodes without complaint
    // leaves the output empty.
    const CommandResult decode = RunShellWithErrors("ffmpeg -nostdin -v error -i '" + path + "' -f null -");
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.output, "");
    // count_frames makes ffprobe decode and count the pictures instead of relying on what the
    // container says.
    const CommandResult count = RunShellWithErrors(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,width,height "
        "-of default=noprint_wrappers=1 '" +
        path + "'");
    ASSERT_EQ(count.status, 0) << count.output;
    EXPECT_NE(count.output.find("nb_read_frames=" + std::to_string(frames)), std::string::npos)
        << count.output;
    EXPECT_NE(count.output.find("width=" + std::to_string(c.width)), std::string::npos) << count.output;
  }
}

// 330 and 250 are not multiples of 16 either, so the coded picture is larger than the visible one
// and ffprobe's width shows whether the stream crops it.
INSTANTIATE_TEST_SUITE_P(Sizes, H264RoundTripTest,
                         testing::Values(RoundTripCase{320, 240, 10, 100, 30.0},
                                         // rows of 165 chroma pairs: not a whole number of blocks
                                         RoundTripCase{330, 250, 10, 120, 30.0},
                                         RoundTripCase{1280, 720, 30, 2500, 30.0}));

TEST(H264EncoderWrapperTest, WithoutAnEncoderEverythingFailsQuietly) {
  H264EncoderWrapper wrapper;
  EXPECT_EQ(wrapper.GetSequenceHeader(), nullptr);
  std::vector<uint8_t> picture = codec_test::MovingPicture(320, 240, 0);
  std::vector<uint8_t> out(300000);
  int32_t length = 0;
  int32_t frameType = 0;
  NalTable nals{};
  EXPECT_FALSE(wrapper.Encode(picture.data(), static_cast<int32_t>(picture.size()), out.data(), 300000,
                              &length, &frameType, &nals));
  wrapper.Close();

  // A failed open leaves no encoder behind, even after a good one.
  const VideoQuality quality = {10, 100, 10, 2};
  ASSERT_TRUE(wrapper.Open(320, 240, 10, quality));
  EXPECT_NE(wrapper.GetSequenceHeader(), nullptr);
  // The odd width is refused, and the encoder opened just before is gone too: no header and no
  // encoding afterwards.
  EXPECT_FALSE(wrapper.Open(321, 240, 10, quality));
  EXPECT_EQ(wrapper.GetSequenceHeader(), nullptr);
  EXPECT_FALSE(wrapper.Encode(picture.data(), static_cast<int32_t>(picture.size()), out.data(), 300000,
                              &length, &frameType, &nals));
}

// The second frame must be an inter frame; otherwise the key frame after the reopen would prove
// nothing about a fresh start.
TEST(H264EncoderWrapperTest, CloseEndsEncodingAndOpenStartsAgainWithAKeyFrame) {
  const VideoQuality quality = {10, 160, 15, 3};
  H264EncoderWrapper wrapper;
  ASSERT_TRUE(wrapper.Open(320, 240, 10, quality));
  std::vector<uint8_t> picture = codec_test::MovingPicture(320, 240, 0);
  std::vector<uint8_t> out(300000);
  int32_t length = 0;
  int32_t frameType = 0;
  NalTable nals{};
  ASSERT_TRUE(wrapper.Encode(picture.data(), static_cast<int32_t>(picture.size()), out.data(), 300000,
                             &length, &frameType, &nals));
  ASSERT_TRUE(wrapper.Encode(picture.data(), static_cast<int32_t>(picture.size()), out.data(), 300000,
                             &length, &frameType, &nals));
  EXPECT_EQ(frameType, 0);
  wrapper.Close();
  EXPECT_FALSE(wrapper.Encode(picture.data(), static_cast<int32_t>(picture.size()), out.data(), 300000,
                              &length, &frameType, &nals));
  ASSERT_TRUE(wrapper.Open(320, 240, 10, quality));
  ASSERT_TRUE(wrapper.Encode(picture.data(), static_cast<int32_t>(picture.size()), out.data(), 300000,
                             &length, &frameType, &nals));
  // The type was 0 when last checked, so the 1 comes from the reopened encoder.
  EXPECT_EQ(frameType, 1);
}

TEST(H264DecoderWrapperTest, FailsWithoutADecoderAndWhenOpenFails) {
  H264DecoderWrapper wrapper;
  std::vector<uint8_t> unit(100, 0);
  std::vector<uint8_t> out(320 * 240 * 3 / 2);
  int32_t length = 0;
  int32_t frameType = 0;
  EXPECT_FALSE(
      wrapper.Decode(unit.data(), 100, out.data(), static_cast<int32_t>(out.size()), &length, &frameType));
  // A refused size must leave the wrapper closed, yet able to open with a valid size afterwards.
  EXPECT_FALSE(wrapper.Open(0, 0, 10));
  EXPECT_FALSE(wrapper.IsOpen());
  EXPECT_TRUE(wrapper.Open(320, 240, 10));
  EXPECT_TRUE(wrapper.IsOpen());
}

}  // namespace
