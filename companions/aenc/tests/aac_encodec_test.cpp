// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio_encodec.h"
#include "unit/codec/support/codec_test_support.h"

namespace {

// Drives the encoder through GetAudioEncodec and its abstract interface, as a user of the library
// would. Two tests feed a continuous 440 Hz tone, write the AAC frames to an FLV file and let the
// ffmpeg and ffprobe commands judge the stream, so both tools must be installed. The others check
// refused arguments, recovery after failed calls, and what is left when one call produces more
// frames than the encoder keeps. Tone blocks are numbered, and the tests pass rising numbers so
// that the signal runs on from one Encode to the next.
constexpr int kBlockFrames = 2048;  // what the audio engine delivers
// Two channels of two bytes each: 2048 * 4 = 8192 bytes.
constexpr int kBlockBytes = kBlockFrames * 4;

// The interface's destructor is protected, so the default deleter of unique_ptr would not compile;
// Release is the way to end the object.
struct EncoderRelease {
  void operator()(AudioEncodec* encoder) const { encoder->Release(); }
};
using EncoderPtr = std::unique_ptr<AudioEncodec, EncoderRelease>;

EncoderPtr NewEncoder() {
  AudioEncodec* encoder = nullptr;
  if (!GetAudioEncodec(&encoder)) {
    return nullptr;
  }
  return EncoderPtr(encoder);
}

// 44.1 kHz 16-bit stereo, both channels alike.
std::vector<uint8_t> ToneBlock(double frequency, int blockIndex) {
  std::vector<uint8_t> block(kBlockBytes);
  for (int i = 0; i < kBlockFrames; ++i) {
    // Time counts from the start of block 0, so neighbouring blocks join without a jump in phase:
    // block 1 starts at sample 2048, about 46.4 ms.
    const double t = static_cast<double>(blockIndex * kBlockFrames + i) / 44100.0;
    const auto sample = static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * frequency * t));
    // The same sample goes to left and right, so mixing down to mono keeps the tone.
    memcpy(&block[i * 4], &sample, 2);
    memcpy(&block[i * 4 + 2], &sample, 2);
  }
  return block;
}

// 10 s of a 440 Hz tone, written behind the module's fixed AAC sequence
// header: ffmpeg must read AAC-LC 22 050 Hz mono and hear 440 Hz.
TEST(AacEncodecTest, ToneDecodesWithFfmpegAsLcMonoAt22050AndKeepsItsPitch) {
  EncoderPtr encoder = NewEncoder();
  ASSERT_NE(encoder, nullptr);
  ASSERT_TRUE(encoder->Init(2, 16, 44100, 24000));
  codec_test::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string flvPath = folder.path() + "/tone.flv";
  codec_test::FlvFile flv(flvPath, true, false);
  ASSERT_TRUE(flv.IsOpen());
  const uint8_t sequenceHeader[] = {0xaf, 0x00, 0x13, 0x88, 0x56, 0x55, 0xa0};
  flv.WriteTag(8, 0, sequenceHeader, sizeof(sequenceHeader));

  // 441000 / 2048 rounds down to 215 blocks, a little under 10 s.
  const int blocks = 10 * 44100 / kBlockFrames;
  int frames = 0;
  int64_t bytes = 0;
  int firstFrameBlock = -1;
  std::vector<uint8_t> out(4096);
  for (int block = 0; block < blocks; ++block) {
    const std::vector<uint8_t> pcm = ToneBlock(440.0, block);
    int32_t length = 0;
    // The frame is written from the third byte on, leaving room for the two FLV bytes set below;
    // hence 4094 of the 4096.
    const bool got = encoder->Encode(pcm.data(), kBlockBytes, out.data() + 2, 4094, &length);
    // 2048 frames at 44.1 kHz become 1024 at 22 050 Hz, exactly one AAC frame, so no block may
    // come up empty once the start-up delay is over.
    if (firstFrameBlock >= 0) {
      EXPECT_TRUE(got) << "one frame for every block in the steady state, block " << block;
    }
    if (!got) {
      continue;
    }
    if (firstFrameBlock < 0) {
      firstFrameBlock = block;
    }
    ASSERT_GT(length, 0);
    out[0] = 0xaf;
    out[1] = 0x01;
    // The time in milliseconds is worked out anew from the frame count, so rounding does not add
    // up: frame 1 is at 46, frame 100 at 4643 and not 4600.
    flv.WriteTag(8, static_cast<uint32_t>(frames * 1024LL * 1000 / 22050), out.data(),
                 static_cast<size_t>(length) + 2);
    ++frames;
    bytes += length;
  }
  flv.Close();
  EXPECT_LE(firstFrameBlock, 2) << "start-up delay in blocks";
  // Each frame lasts 1024 / 22050 s, about 46.4 ms, so 24 kbit/s comes to some 139 bytes a frame.
  const double kbps = static_cast<double>(bytes) * 8.0 / (frames * 1024.0 / 22050.0) / 1000.0;
  std::printf("%d AAC frames, %.1f kbit/s\n", frames, kbps);
  EXPECT_NEAR(kbps, 24.0, 8.0);

  const CommandResult decode = RunShellWithErrors("ffmpeg -nostdin -v error -i '" + flvPath + "' -f null -");
  EXPECT_EQ(decode.status, 0);
  // ffmpeg can report decoding errors and still exit with 0. At -v error it prints nothing else,
  // so the output has to be empty as well.
  EXPECT_EQ(decode.output, "");
  const CommandResult probe = RunShellWithErrors(
      "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,profile,sample_rate,channels "
      "-of default=noprint_wrappers=1 '" +
      flvPath + "'");
  ASSERT_EQ(probe.status, 0) << probe.output;
  for (const char* expected : {"codec_name=aac", "profile=LC", "sample_rate=22050", "channels=1"}) {
    EXPECT_NE(probe.output.find(expected), std::string::npos) << probe.output;
  }

  const std::string pcmPath = folder.path() + "/tone.s16";
  const CommandResult toPcm = RunShellWithErrors("ffmpeg -nostdin -v error -i '" + flvPath +
                                                 "' -f s16le -ac 1 -ar 22050 '" + pcmPath + "'");
  ASSERT_EQ(toPcm.status, 0) << toPcm.output;
  const std::vector<uint8_t> decoded = codec_test::ReadFile(pcmPath);
  const size_t samples = decoded.size() / 2;
  // Also guards the indexing below, which reads up to the end of the ninth second.
  ASSERT_GT(samples, 22050u * 9);
  // Rising zero crossings over 8 s in the middle count the periods.
  const size_t from = 22050;
  const size_t to = from + 22050 * 8;
  int crossings = 0;
  int16_t previous = 0;
  memcpy(&previous, &decoded[from * 2], 2);
  for (size_t i = from + 1; i < to; ++i) {
    int16_t sample = 0;
    memcpy(&sample, &decoded[i * 2], 2);
    // True once per period, at the step from negative to zero or above, so 8 s of 440 Hz give
    // about 3520.
    if (previous < 0 && sample >= 0) {
      ++crossings;
    }
    previous = sample;
  }
  // One crossing more or less moves the result by 0.125 Hz, well inside the tolerance of 1 Hz.
  const double frequency = crossings / 8.0;
  std::printf("decoded tone: %.2f Hz\n", frequency);
  EXPECT_NEAR(frequency, 440.0, 1.0);
}

// Other output formats: every frame comes out (two per block at 44.1 kHz
// and more, through TakeFrame), and ffmpeg reads the stream behind an
// AudioSpecificConfig written here by hand from the AAC tables.
TEST(AacEncodecTest, OutputFormatsDecodeAtTheirRateAndChannels) {
  struct Case {
    int32_t rate, channels, bitRate;
    uint8_t config[2];
  };
  // Mono at 22 050 Hz is missing here because the test above covers it.
  const Case cases[] = {{22050, 2, 48000, {0x13, 0x90}},
                        {44100, 1, 64000, {0x12, 0x08}},
                        {44100, 2, 128000, {0x12, 0x10}},
                        {48000, 2, 128000, {0x11, 0x90}}};
  codec_test::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  constexpr int kSeconds = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    EncoderPtr encoder = NewEncoder();
    ASSERT_NE(encoder, nullptr);
    // Has to come before Init, which builds the codec and the resampler for the format chosen by
    // then.
    ASSERT_TRUE(encoder->SetOutputFormat(c.channels, c.rate));
    ASSERT_TRUE(encoder->Init(2, 16, 44100, c.bitRate));
    const std::string flvPath =
        folder.path() + "/tone" + std::to_string(c.rate) + "x" + std::to_string(c.channels) + ".flv";
    codec_test::FlvFile flv(flvPath, true, false);
    const uint8_t sequenceHeader[] = {0xaf, 0x00, c.config[0], c.config[1]};
    flv.WriteTag(8, 0, sequenceHeader, sizeof(sequenceHeader));
    std::vector<uint8_t> out(8192);
    out[0] = 0xaf;
    out[1] = 0x01;
    int frames = 0;
    int64_t bytes = 0;
    for (int block = 0; block < kSeconds * 44100 / kBlockFrames; ++block) {
      int32_t length = 0;
      bool got = encoder->Encode(ToneBlock(440.0, block).data(), kBlockBytes, out.data() + 2, 8190, &length);
      // Handles the frame from Encode first, then drains the ring until TakeFrame fails. At 48 kHz
      // a block becomes about 2229 samples, so it yields two frames and now and then three.
      for (; got; got = encoder->TakeFrame(out.data() + 2, 8190, &length)) {
        flv.WriteTag(8, static_cast<uint32_t>(frames * 1024LL * 1000 / c.rate), out.data(),
                     static_cast<size_t>(length) + 2);
        ++frames;
        bytes += length;
      }
    }
    flv.Close();
    // All but the encoder's start-up delay of a frame or two.
    const int64_t expected = int64_t{kSeconds * 44100 / kBlockFrames * kBlockFrames} * c.rate / 44100 / 1024;
    // The 107 blocks hold 219136 samples, which make 107 frames at 22 050 Hz, 214 at 44 100 and
    // 232 at 48 000. The product with the rate exceeds 32 bits, hence the 64-bit start.
    EXPECT_NEAR(frames, expected, 3);
    const double kbps = bytes * 8.0 / (frames * 1024.0 / c.rate) / 1000.0;
    // A steady tone is where a coder that undershoots shows it.
    EXPECT_NEAR(kbps, c.bitRate / 1000.0, c.bitRate / 1000.0 * 0.05);

    const CommandResult decode =
        RunShellWithErrors("ffmpeg -nostdin -v error -i '" + flvPath + "' -f null -");
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.output, "");
    const CommandResult probe = RunShellWithErrors(
        "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,profile,sample_rate,channels "
        "-of default=noprint_wrappers=1 '" +
        flvPath + "'");
    ASSERT_EQ(probe.status, 0) << probe.output;
    for (const std::string& expected : {std::string("profile=LC"), "sample_rate=" + std::to_string(c.rate),
                                        "channels=" + std::to_string(c.channels)}) {
      EXPECT_NE(probe.output.find(expected), std::string::npos) << probe.output;
    }
  }
}

TEST(AacEncodecTest, SetOutputFormatRefusesOtherFormats) {
  EncoderPtr encoder = NewEncoder();
  ASSERT_NE(encoder, nullptr);
  // Each pair has one bad value beside a good one, so a refusal can be traced to that value.
  for (const auto& f : {std::pair{0, 44100}, {3, 44100}, {2, 32000}, {1, 0}, {2, 96000}}) {
    EXPECT_FALSE(encoder->SetOutputFormat(f.first, f.second)) << f.first << " " << f.second;
  }
  uint8_t out[16];
  int32_t length = 0;
  // TakeFrame has to cope with an encoder that was never initialised.
  EXPECT_FALSE(encoder->TakeFrame(out, 16, &length)) << "nothing encoded yet";
}

TEST(AacEncodecTest, InitRefusesFormatsItCannotTake) {
  EncoderPtr encoder = NewEncoder();
  ASSERT_NE(encoder, nullptr);
  // Every row spoils one argument only: the channels twice, then sample size, sample rate and bit
  // rate.
  const int formats[][4] = {{0, 16, 44100, 24000},
                            {3, 16, 44100, 24000},
                            {2, 8, 44100, 24000},
                            {2, 16, 0, 24000},
                            {2, 16, 44100, 0}};
  for (const auto& f : formats) {
    EXPECT_FALSE(encoder->Init(f[0], f[1], f[2], f[3])) << f[0] << " " << f[1] << " " << f[2] << " " << f[3];
  }
  // The same object accepts a good format after five refusals. The input rate need not match the
  // output, as the resampler bridges the two.
  EXPECT_TRUE(encoder->Init(1, 16, 48000, 24000));
  EXPECT_FALSE(GetAudioEncodec(nullptr));
}

// Bad calls fail without writing; the encoder keeps going afterwards, and
// after Close it can be set up again.
TEST(AacEncodecTest, BadEncodeCallsFailAndTheEncoderStaysUsable) {
  EncoderPtr encoder = NewEncoder();
  ASSERT_NE(encoder, nullptr);
  std::vector<uint8_t> out(4096, 0xab);
  // The -1 here and the 0xab fill are markers: if a failing call wrote anything, the checks below
  // would see them changed.
  int32_t length = -1;
  const std::vector<uint8_t> pcm = ToneBlock(440.0, 0);
  EXPECT_FALSE(encoder->Encode(pcm.data(), kBlockBytes, out.data(), 4096, &length)) << "before Init";
  ASSERT_TRUE(encoder->Init(2, 16, 44100, 24000));
  EXPECT_FALSE(encoder->Encode(nullptr, kBlockBytes, out.data(), 4096, &length));
  EXPECT_FALSE(encoder->Encode(pcm.data(), kBlockBytes, nullptr, 4096, &length));
  EXPECT_FALSE(encoder->Encode(pcm.data(), kBlockBytes, out.data(), 4096, nullptr));
  EXPECT_FALSE(encoder->Encode(pcm.data(), 0, out.data(), 4096, &length));
  // 8191 is not a multiple of the 4 bytes in a stereo sample frame.
  EXPECT_FALSE(encoder->Encode(pcm.data(), kBlockBytes - 1, out.data(), 4096, &length)) << "half a sample";
  EXPECT_EQ(length, -1);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0xab), 4096);

  // Reach the steady state, then offer a too-small output: that frame is
  // dropped unwritten and the next block gives the next frame.
  int block = 0;
  while (!encoder->Encode(ToneBlock(440.0, block).data(), kBlockBytes, out.data(), 4096, &length)) {
    // Allows for the start-up delay but ends the loop: one of blocks 0 to 4 must give a frame.
    ASSERT_LT(++block, 5);
  }
  std::fill(out.begin(), out.end(), 0xab);
  // Four bytes are far too few for a frame of this tone, so the call fails although encoding went
  // well.
  EXPECT_FALSE(encoder->Encode(ToneBlock(440.0, ++block).data(), kBlockBytes, out.data(), 4, &length));
  EXPECT_EQ(std::count(out.begin(), out.end(), 0xab), 4096);
  EXPECT_TRUE(encoder->Encode(ToneBlock(440.0, ++block).data(), kBlockBytes, out.data(), 4096, &length));

  encoder->Close();
  // Close leaves no codec context, so Encode refuses just as it did before the first Init.
  EXPECT_FALSE(encoder->Encode(pcm.data(), kBlockBytes, out.data(), 4096, &length));
  ASSERT_TRUE(encoder->Init(2, 16, 44100, 24000));
  for (block = 0; block < 4; ++block) {
    // The results are ignored because the new session has its own start-up delay; only the fifth
    // block, after the loop, must give a frame.
    encoder->Encode(ToneBlock(440.0, block).data(), kBlockBytes, out.data(), 4096, &length);
  }
  EXPECT_TRUE(encoder->Encode(ToneBlock(440.0, block).data(), kBlockBytes, out.data(), 4096, &length));
}

// A caller handing over 40 frames' worth at once gets the newest 16 of
// them, and the frames after that come one a block again.
TEST(AacEncodecTest, FramesPilingUpKeepTheNewestSixteen) {
  EncoderPtr encoder = NewEncoder();
  ASSERT_NE(encoder, nullptr);
  ASSERT_TRUE(encoder->Init(2, 16, 44100, 24000));
  std::vector<uint8_t> pcm;
  for (int block = 0; block < 40; ++block) {
    const std::vector<uint8_t> tone = ToneBlock(440.0, block);
    // Joins the blocks into a single buffer of 40 * 8192 = 327680 bytes, worth about 40 AAC frames
    // at 22 050 Hz.
    pcm.insert(pcm.end(), tone.begin(), tone.end());
  }
  std::vector<uint8_t> out(4096);
  int32_t length = 0;
  ASSERT_TRUE(encoder->Encode(pcm.data(), static_cast<int32_t>(pcm.size()), out.data(), 4096, &length));
  // Starts at 1 because the Encode above has already handed out the oldest frame that was kept.
  int taken = 1;
  while (encoder->TakeFrame(out.data(), 4096, &length)) {
    ASSERT_GT(length, 0);
    ++taken;
  }
  EXPECT_EQ(taken, 16);
  // Goes on with block 40, where the long buffer ended. The backlog is drained by now, so each
  // Encode returns the frame it has just made and leaves none behind.
  for (int block = 40; block < 60; ++block) {
    ASSERT_TRUE(encoder->Encode(ToneBlock(440.0, block).data(), kBlockBytes, out.data(), 4096, &length));
    EXPECT_FALSE(encoder->TakeFrame(out.data(), 4096, &length)) << "one frame a block at 22 050 Hz";
  }
}

}  // namespace
