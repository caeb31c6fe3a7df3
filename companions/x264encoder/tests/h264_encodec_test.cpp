// SPDX-License-Identifier: GPL-2.0-or-later
#include "h264_encodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "unit/codec/support/codec_test_support.h"

namespace {

using codec_test::MovingPicture;

// Drives the encoder through its public interface, on synthetic moving pictures, and checks the
// bytes, NAL table, sequence header, reconstruction and failure behaviour. An encoder comes from
// the H264EncodecImpl singleton, takes its quality parameters, is initialised and then codes one
// picture per call; EncoderPtr hands it back to the same singleton. Coding is stateful: the frame
// type expected of a picture depends on the calls before it, so the order of calls within a test
// matters. The helpers below open an encoder, code one picture into an AccessUnit, and read SPS
// fields bit by bit.
struct EncoderDeleter {
  // FreeEncodec clears the pointer it is given; here that is only this parameter, while unique_ptr
  // manages its own copy.
  void operator()(H264Encodec* encoder) const { H264EncodecImpl::Instance()->FreeEncodec(encoder); }
};
using EncoderPtr = std::unique_ptr<H264Encodec, EncoderDeleter>;

// Returns null when allocation or Init fails, so callers assert on the pointer before use. On a
// failed Init the local EncoderPtr still frees the encoder.
EncoderPtr OpenEncoder(int width, int height, H264QualityParams params) {
  EncoderPtr encoder(H264EncodecImpl::Instance()->AllocEncodec());
  if (encoder == nullptr) {
    return nullptr;
  }
  // Must come before Init, which builds the codec settings from the stored parameters; a later
  // call would not reach the encoder already opened.
  encoder->SetParams(&params);
  if (!encoder->Init(width, height, params.frameRate)) {
    return nullptr;
  }
  return encoder;
}

// One coded picture. After a failed EncodeOne, bytes still has its full zero-filled size and
// frameType and nals are not to be read.
struct AccessUnit {
  std::vector<uint8_t> bytes;
  int32_t frameType;
  H264NalTable nals;
};

bool EncodeOne(H264Encodec& encoder, const std::vector<uint8_t>& picture, AccessUnit* unit) {
  // Room for twice the raw picture plus 4096 bytes, so that capacity is not what fails a normal
  // encode: 320x240 has 115200 bytes and gets 234496.
  unit->bytes.assign(picture.size() * 2 + 4096, 0);
  int32_t length = 0;
  if (!encoder.Encode(picture.data(), static_cast<int32_t>(picture.size()), unit->bytes.data(),
                      static_cast<int32_t>(unit->bytes.size()), &length, &unit->frameType, &unit->nals)) {
    return false;
  }
  // Trimmed to the coded length, so bytes.size() is the size of the access unit in the tests.
  unit->bytes.resize(static_cast<size_t>(length));
  return true;
}

// In order: keyParam in half seconds, bit rate in kbit/s, frame rate, level. At 10 fps this puts a
// key frame at every 50th picture.
constexpr H264QualityParams kDefaultQuality = {10, 100, 10, 2};

TEST(H264EncodecTest, FreeEncodecClearsThePointer) {
  H264Encodec* encoder = H264EncodecImpl::Instance()->AllocEncodec();
  ASSERT_NE(encoder, nullptr);
  H264EncodecImpl::Instance()->FreeEncodec(encoder);
  EXPECT_EQ(encoder, nullptr);
  // Two calls must give the same object, since encoders are allocated and freed through separate
  // Instance() calls.
  EXPECT_EQ(H264EncodecImpl::Instance(), H264EncodecImpl::Instance());
}

// Every access unit: units back to back from offset 0 to the end, each led
// by a 4-byte start code and free of start codes inside; SPS and PPS lead
// exactly the IDR frames, which are the frames marked 1, on the interval
// that keyParam gives (half seconds).
TEST(H264EncodecTest, NalTableDescribesTheBytesAndKeyFramesFollowKeyParam) {
  struct Case {
    H264QualityParams quality;
    int keyInterval;
  };
  // The interval is keyParam * frameRate / 2: 10 * 10 / 2 = 50, 10 * 15 / 2 = 75 and 2 * 10 / 2 =
  // 10. Rate and keyParam vary separately, so neither can be ignored unnoticed.
  const Case cases[] = {{{10, 100, 10, 2}, 50}, {{10, 160, 15, 3}, 75}, {{2, 100, 10, 2}, 10}};
  for (const Case& c : cases) {
    // Packs both values into one number for the failure message: 15 fps with keyParam 10 shows as
    // 15010.
    SCOPED_TRACE(c.quality.frameRate * 1000 + c.quality.keyParam);
    EncoderPtr encoder = OpenEncoder(320, 240, c.quality);
    ASSERT_NE(encoder, nullptr);
    // One picture past two full intervals: with 50, frames 0 to 100 hold key frames at 0, 50 and
    // 100.
    for (int frame = 0; frame < 2 * c.keyInterval + 1; ++frame) {
      SCOPED_TRACE(frame);
      AccessUnit unit;
      ASSERT_TRUE(EncodeOne(*encoder, MovingPicture(320, 240, frame), &unit));
      const H264NalTable& nals = unit.nals;
      ASSERT_GT(nals.nalCount, 0);
      ASSERT_LE(nals.nalCount, kH264MaxNalUnits);
      // An independent split of the bytes at their start codes. A start code inside a unit would
      // raise the count and fail the size check, which also guards the indexing of found below.
      const std::vector<codec_test::AnnexBUnit> found =
          codec_test::SplitAnnexB(unit.bytes.data(), unit.bytes.size());
      ASSERT_EQ(found.size(), static_cast<size_t>(nals.nalCount));
      std::vector<int> types;
      for (int i = 0; i < nals.nalCount; ++i) {
        EXPECT_EQ(nals.nalStart[i], static_cast<int32_t>(found[i].startCode));
        EXPECT_EQ(found[i].begin - found[i].startCode, 4u) << "unit " << i;
        EXPECT_EQ(nals.nalEnd[i], static_cast<int32_t>(found[i].end));
        types.push_back(found[i].type);
      }
      EXPECT_EQ(nals.nalStart[0], 0);
      EXPECT_EQ(nals.nalEnd[nals.nalCount - 1], static_cast<int32_t>(unit.bytes.size()));

      const bool key = frame % c.keyInterval == 0;
      EXPECT_EQ(unit.frameType, key ? 1 : 0);
      if (key) {
        // SPS, PPS and at least one slice; this also guards the fixed indexes below. An SEI unit
        // may stand between the parameter sets and the slice, so the slice is looked for at the
        // end.
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(types[0], 7);
        EXPECT_EQ(types[1], 8);
        EXPECT_EQ(types.back(), 5);
      }
      for (int type : types) {
        if (key) {
          // NAL unit types: 7 is SPS, 8 PPS, 6 SEI, 5 a slice of an IDR picture; 1, below, is a
          // slice of any other picture.
          EXPECT_TRUE(type == 7 || type == 8 || type == 6 || type == 5) << type;
        } else {
          EXPECT_EQ(type, 1);
        }
      }
    }
  }
}

// Reads one unsigned Exp-Golomb code and moves at past it. The number of leading zeros tells how
// many bits follow the first 1. For 00101: two zeros, then value goes 1, 2, 5, and the result is
// 4.
int ExpGolomb(const std::vector<uint8_t>& bits, size_t* at) {
  int zeros = 0;
  // The increment sits in the condition so that the 1 ending the zeros is consumed as well; value
  // starts at 1 to stand for it.
  while (*at < bits.size() && bits[(*at)++] == 0) {
    ++zeros;
  }
  int value = 1;
  for (int i = 0; i < zeros; ++i) {
    value = value * 2 + bits[(*at)++];
  }
  return value - 1;
}

TEST(H264EncodecTest, SequenceHeaderIsTheTagBodyOfTheRealParameterSets) {
  EncoderPtr encoder(H264EncodecImpl::Instance()->AllocEncodec());
  ASSERT_NE(encoder, nullptr);
  // Before Init the header is there but empty, so a length of 0 means there is nothing to send
  // yet.
  EXPECT_EQ(encoder->GetSequenceHeader()->length, 0);
  H264QualityParams quality = kDefaultQuality;
  encoder->SetParams(&quality);
  ASSERT_TRUE(encoder->Init(320, 240, 10));
  const H264SequenceHeader* header = encoder->GetSequenceHeader();
  // Read as raw bytes at fixed offsets, not through members, so the test also pins the memory
  // layout: length at 268, data at 272, and 272 + 4096 = 4368 bytes in all.
  uint8_t raw[4368];
  memcpy(raw, header, sizeof(raw));
  int32_t length = 0;
  memcpy(&length, raw + 268, 4);
  // The tag prefix (5) and the fixed fields of the record (11) make 16 bytes, so anything longer
  // has parameter set bytes in it.
  ASSERT_GT(length, 16);
  ASSERT_LE(length, 4096);
  const uint8_t* body = raw + 272;
  const uint8_t prefix[] = {0x17, 0, 0, 0, 0};
  ASSERT_EQ(memcmp(body, prefix, 5), 0);
  const uint8_t* record = body + 5;
  EXPECT_EQ(record[0], 1);
  EXPECT_EQ(record[4], 0xff);  // 4-byte NAL lengths
  EXPECT_EQ(record[5], 0xe1);  // one SPS
  // Lengths are big-endian: bytes 0x01 0x02 would give 258.
  const int spsLength = record[6] << 8 | record[7];
  const uint8_t* sps = record + 8;
  // The low five bits of the first NAL byte are the unit type: 0x67 & 0x1f is 7.
  EXPECT_EQ(sps[0] & 0x1f, 7);
  EXPECT_EQ(record[1], sps[1]);
  EXPECT_EQ(record[2], sps[2]);
  EXPECT_EQ(record[3], sps[3]);
  EXPECT_EQ(record[1], 66) << "baseline profile";
  const uint8_t* ppsPart = sps + spsLength;
  EXPECT_EQ(ppsPart[0], 1);
  const int ppsLength = ppsPart[1] << 8 | ppsPart[2];
  const uint8_t* pps = ppsPart + 3;
  EXPECT_EQ(pps[0] & 0x1f, 8);
  // The two stored lengths must account for the whole body, with no bytes left over.
  EXPECT_EQ(5 + 11 + spsLength + ppsLength, length);

  // The same SPS and PPS lead the first IDR frame.
  AccessUnit unit;
  ASSERT_TRUE(EncodeOne(*encoder, MovingPicture(320, 240, 0), &unit));
  const std::vector<codec_test::AnnexBUnit> units =
      codec_test::SplitAnnexB(unit.bytes.data(), unit.bytes.size());
  ASSERT_GE(units.size(), 2u);
  // begin lies after the start code, and the record stores its sets without one, so the two
  // compare directly.
  EXPECT_EQ(std::vector<uint8_t>(unit.bytes.begin() + units[0].begin, unit.bytes.begin() + units[0].end),
            std::vector<uint8_t>(sps, sps + spsLength));
  EXPECT_EQ(std::vector<uint8_t>(unit.bytes.begin() + units[1].begin, unit.bytes.begin() + units[1].end),
            std::vector<uint8_t>(pps, pps + ppsLength));

  // Picture size from the SPS (baseline: no chroma format fields).
  std::vector<uint8_t> bits;
  // Starts after the NAL header, profile, constraint flags and level bytes; the bits are stored
  // highest first, as the syntax is read.
  for (int i = 4; i < spsLength; ++i) {
    for (int b = 7; b >= 0; --b) {
      bits.push_back((sps[i] >> b) & 1);
    }
  }
  size_t at = 0;
  ExpGolomb(bits, &at);  // seq_parameter_set_id
  ExpGolomb(bits, &at);  // log2_max_frame_num_minus4
  const int pocType = ExpGolomb(bits, &at);
  // Type 2 adds no fields of its own. Types 0 and 1 do, and would shift each read that follows.
  ASSERT_EQ(pocType, 2);  // x264 without B-frames
  ExpGolomb(bits, &at);   // max_num_ref_frames
  ++at;                   // gaps_in_frame_num_value_allowed_flag
  // The SPS stores the size in 16-pixel macroblocks, less one: 19 gives 320 and 14 gives 240. Both
  // sides are multiples of 16, so no cropping is involved.
  EXPECT_EQ((ExpGolomb(bits, &at) + 1) * 16, 320);
  EXPECT_EQ((ExpGolomb(bits, &at) + 1) * 16, 240);
}

TEST(H264EncodecTest, FfprobeReadsProfileAndSizeFromTheSequenceHeader) {
  EncoderPtr encoder = OpenEncoder(320, 240, kDefaultQuality);
  ASSERT_NE(encoder, nullptr);
  codec_test::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder.path() + "/header.flv";
  {
    // Lives in an inner block so that it is destroyed before ffprobe opens the path.
    codec_test::FlvFile flv(path, false, true);
    ASSERT_TRUE(flv.IsOpen());
    const H264SequenceHeader* header = encoder->GetSequenceHeader();
    // Tag type 9 is video. The sequence header goes first because the decoder needs the parameter
    // sets before any picture.
    flv.WriteTag(9, 0, header->data, static_cast<size_t>(header->length));
    for (int frame = 0; frame < 5; ++frame) {
      AccessUnit unit;
      ASSERT_TRUE(EncodeOne(*encoder, MovingPicture(320, 240, frame), &unit));
      const std::vector<uint8_t> body =
          codec_test::FlvVideoTagBody(unit.bytes.data(), unit.bytes.size(), unit.frameType == 1);
      // Timestamps are in milliseconds: 100 per frame at 10 fps.
      flv.WriteTag(9, static_cast<uint32_t>(frame * 100), body.data(), body.size());
    }
  }
  const CommandResult probe = RunShellWithErrors(
      "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,profile,width,height "
      "-of default=noprint_wrappers=1 '" +
      path + "'");
  ASSERT_EQ(probe.status, 0) << probe.output;
  EXPECT_NE(probe.output.find("codec_name=h264"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("Baseline"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("width=320"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("height=240"), std::string::npos) << probe.output;
}

// 30 s of moving content at each level of the quality table.
TEST(H264EncodecTest, BitRateStaysWithinFifteenPercentOfTheTarget) {
  const H264QualityParams levels[] = {{10, 54, 10, 0}, {10, 108, 10, 1}, {10, 100, 10, 2}, {10, 160, 15, 3}};
  for (const H264QualityParams& quality : levels) {
    SCOPED_TRACE(quality.level);
    EncoderPtr encoder = OpenEncoder(320, 240, quality);
    ASSERT_NE(encoder, nullptr);
    const int frames = 30 * quality.frameRate;
    int64_t bytes = 0;
    for (int frame = 0; frame < frames; ++frame) {
      AccessUnit unit;
      ASSERT_TRUE(EncodeOne(*encoder, MovingPicture(320, 240, frame), &unit));
      bytes += static_cast<int64_t>(unit.bytes.size());
    }
    // Bytes over 30 s to kbit/s: 375000 bytes come to 100. Start codes and parameter sets count
    // too.
    const double kbps = static_cast<double>(bytes) * 8.0 / 30.0 / 1000.0;
    std::printf("level %d: target %d kbit/s, measured %.1f kbit/s\n", quality.level, quality.bitRate, kbps);
    EXPECT_NEAR(kbps, quality.bitRate, quality.bitRate * 0.15);
  }
}

TEST(H264EncodecTest, InitRefusesUnusableSizes) {
  // Zero, negative and odd sizes. I420 chroma has half the width and height, so both must be even.
  const int sizes[][2] = {{0, 240}, {320, 0}, {-320, 240}, {321, 240}, {320, 241}};
  for (const auto& size : sizes) {
    EncoderPtr encoder(H264EncodecImpl::Instance()->AllocEncodec());
    ASSERT_NE(encoder, nullptr);
    EXPECT_FALSE(encoder->Init(size[0], size[1], 10)) << size[0] << "x" << size[1];
    EXPECT_EQ(encoder->GetSequenceHeader()->length, 0);
  }
}

// Bad calls fail, leave the output untouched and the encoder usable; a
// picture lost to a too-small output makes the next frame an IDR frame so
// that no later frame refers to it.
TEST(H264EncodecTest, BadEncodeCallsFailWithoutWritingAndTheEncoderRecovers) {
  EncoderPtr encoder = OpenEncoder(320, 240, kDefaultQuality);
  ASSERT_NE(encoder, nullptr);
  AccessUnit first;
  ASSERT_TRUE(EncodeOne(*encoder, MovingPicture(320, 240, 0), &first));
  ASSERT_EQ(first.frameType, 1);

  const std::vector<uint8_t> picture = MovingPicture(320, 240, 1);
  const int32_t size = static_cast<int32_t>(picture.size());
  // Fill value and the -7 below are markers: any write by a failed call shows up as a changed byte
  // or number.
  std::vector<uint8_t> out(200000, 0xab);
  int32_t length = -7;
  int32_t frameType = -7;
  H264NalTable nals;
  memset(&nals, 0x5a, sizeof(nals));
  struct Case {
    const char* name;
    const uint8_t* picture;
    int32_t length;
    uint8_t* out;
    int32_t capacity;
  };
  // The first four cases are refused on their arguments, before anything is coded. The last two
  // code the picture and then find no room for it, which is what forces the next frame to be IDR.
  const Case cases[] = {
      {"null picture", nullptr, size, out.data(), 100000},
      {"short picture", picture.data(), size - 1, out.data(), 100000},
      {"long picture", picture.data(), size + 2, out.data(), 100000},
      {"null output", picture.data(), size, nullptr, 100000},
      {"capacity 0", picture.data(), size, out.data(), 0},
      {"capacity below the access unit", picture.data(), size, out.data(), 16},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(encoder->Encode(c.picture, c.length, c.out, c.capacity, &length, &frameType, &nals))
        << c.name;
    EXPECT_EQ(length, -7) << c.name;
    EXPECT_EQ(frameType, -7) << c.name;
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xab), static_cast<long>(out.size())) << c.name;
  }
  EXPECT_FALSE(encoder->Encode(picture.data(), size, out.data(), 100000, nullptr, &frameType, &nals));
  EXPECT_FALSE(encoder->Encode(picture.data(), size, out.data(), 100000, &length, nullptr, &nals));
  EXPECT_FALSE(encoder->Encode(picture.data(), size, out.data(), 100000, &length, &frameType, nullptr));

  AccessUnit next;
  ASSERT_TRUE(EncodeOne(*encoder, MovingPicture(320, 240, 2), &next));
  // Only the loss explains a key frame here, as the regular interval is 50 pictures. The frame
  // after it is an ordinary one again, so the restart happens once.
  EXPECT_EQ(next.frameType, 1) << "the lost picture is not referred to";
  AccessUnit after;
  ASSERT_TRUE(EncodeOne(*encoder, MovingPicture(320, 240, 3), &after));
  EXPECT_EQ(after.frameType, 0);
}

TEST(H264EncodecTest, ARequestedKeyFrameIsTheNextPicture) {
  EncoderPtr encoder = OpenEncoder(320, 240, kDefaultQuality);
  ASSERT_NE(encoder, nullptr);
  std::vector<int32_t> types;
  for (int i = 0; i < 6; ++i) {
    // Asked for between two pictures, it takes effect on the next one, index 3, far from the
    // regular interval of 50.
    if (i == 3) {
      encoder->RequestKeyFrame();
    }
    AccessUnit unit;
    ASSERT_TRUE(EncodeOne(*encoder, MovingPicture(320, 240, i), &unit));
    types.push_back(unit.frameType);
  }
  EXPECT_EQ(types, (std::vector<int32_t>{1, 0, 0, 1, 0, 0}));
}

// The planes in the encoder's memory hold the picture that the copy gives.
bool PlanesHoldThePicture(const H264PictureView& view, const std::vector<uint8_t>& picture, int width,
                          int height) {
  // A chroma row holds width / 2 pairs of Cb and Cr, so its stride must be at least the full
  // width, like luma.
  if (view.width != width || view.height != height || view.lumaStride < width || view.chromaStride < width) {
    return false;
  }
  // The copy is planar I420: for 330x250, Cb starts at 82500 and Cr at 103125.
  const uint8_t* cb = picture.data() + width * height;
  const uint8_t* cr = cb + width * height / 4;
  for (int row = 0; row < height; ++row) {
    // Only the visible width is compared; bytes between width and stride are padding.
    if (!std::equal(picture.begin() + row * width, picture.begin() + (row + 1) * width,
                    view.luma + row * view.lumaStride)) {
      return false;
    }
  }
  for (int row = 0; row < height / 2; ++row) {
    for (int x = 0; x < width / 2; ++x) {
      const uint8_t* pair = view.chroma + row * view.chromaStride + 2 * x;
      if (pair[0] != cb[row * width / 2 + x] || pair[1] != cr[row * width / 2 + x]) {
        return false;
      }
    }
  }
  return true;
}

// Its equality with the decoded picture is the round trip's to show.
TEST(H264EncodecTest, TheReconstructedPictureIsThereOnlyAfterASuccessfulEncode) {
  // Neither side is a multiple of 16, so padding must not leak into the copy. A chroma row of 165
  // pairs also takes both paths of a 16-at-a-time split: ten full steps and five left over.
  EncoderPtr encoder = OpenEncoder(330, 250, kDefaultQuality);
  ASSERT_NE(encoder, nullptr);
  const int32_t size = 330 * 250 * 3 / 2;
  std::vector<uint8_t> picture(size, 0xab);
  H264PictureView view{};
  EXPECT_FALSE(encoder->GetReconstructedPicture(picture.data(), size)) << "before any picture";
  EXPECT_FALSE(encoder->GetReconstructedPlanes(&view)) << "before any picture";

  AccessUnit unit;
  ASSERT_TRUE(EncodeOne(*encoder, MovingPicture(330, 250, 0), &unit));
  EXPECT_FALSE(encoder->GetReconstructedPicture(picture.data(), size - 1));
  EXPECT_FALSE(encoder->GetReconstructedPicture(nullptr, size));
  EXPECT_FALSE(encoder->GetReconstructedPlanes(nullptr));
  EXPECT_EQ(std::count(picture.begin(), picture.end(), 0xab), size) << "nothing written by a refusal";
  ASSERT_TRUE(encoder->GetReconstructedPicture(picture.data(), size));
  // Coding is lossy, so the result is held to a closeness of 30 dB and not to equality with the
  // source.
  EXPECT_GT(codec_test::Psnr(MovingPicture(330, 250, 0), picture.data(), picture.size()), 30.0);
  ASSERT_TRUE(encoder->GetReconstructedPlanes(&view));
  EXPECT_TRUE(PlanesHoldThePicture(view, picture, 330, 250));

  std::vector<uint8_t> tooSmall(16);
  int32_t length = 0;
  int32_t frameType = 0;
  H264NalTable nals;
  const std::vector<uint8_t> next = MovingPicture(330, 250, 1);
  // A failed encode also withdraws the reconstruction of the earlier picture, so a preview cannot
  // show a picture the caller never received.
  ASSERT_FALSE(encoder->Encode(next.data(), size, tooSmall.data(), 16, &length, &frameType, &nals));
  EXPECT_FALSE(encoder->GetReconstructedPicture(picture.data(), size)) << "after a lost picture";
  EXPECT_FALSE(encoder->GetReconstructedPlanes(&view)) << "after a lost picture";
  ASSERT_TRUE(EncodeOne(*encoder, next, &unit));
  EXPECT_TRUE(encoder->GetReconstructedPicture(picture.data(), size));
  // The view is fetched again because its pointers lead into the encoder's own memory and hold
  // only until the next encode or close.
  EXPECT_TRUE(encoder->GetReconstructedPlanes(&view));
  EXPECT_TRUE(PlanesHoldThePicture(view, picture, 330, 250));
  encoder->Close();
  EXPECT_FALSE(encoder->GetReconstructedPicture(picture.data(), size)) << "after Close";
  EXPECT_FALSE(encoder->GetReconstructedPlanes(&view)) << "after Close";
}

TEST(H264EncodecTest, EncodeFailsBeforeInitAndAfterClose) {
  EncoderPtr encoder(H264EncodecImpl::Instance()->AllocEncodec());
  ASSERT_NE(encoder, nullptr);
  const std::vector<uint8_t> picture = MovingPicture(320, 240, 0);
  AccessUnit unit;
  EXPECT_FALSE(EncodeOne(*encoder, picture, &unit));
  H264QualityParams quality = kDefaultQuality;
  encoder->SetParams(&quality);
  ASSERT_TRUE(encoder->Init(320, 240, 10));
  EXPECT_TRUE(EncodeOne(*encoder, picture, &unit));
  // Close drops the codec but keeps the quality parameters, so the Init below needs no second
  // SetParams.
  encoder->Close();
  EXPECT_FALSE(EncodeOne(*encoder, picture, &unit));
  // A closed encoder opens again, at another size.
  ASSERT_TRUE(encoder->Init(640, 480, 10));
  ASSERT_TRUE(EncodeOne(*encoder, MovingPicture(640, 480, 0), &unit));
  // A reopened encoder has no earlier picture to refer to, so it starts with a key frame.
  EXPECT_EQ(unit.frameType, 1);
}

}  // namespace
