// SPDX-License-Identifier: GPL-2.0-or-later
#include "media/aac_audio_specific_config.h"

#include <gtest/gtest.h>

namespace {

// Pins the AAC setup bytes and the choice of stream. ChooseAacStream maps a host format to a rate
// and channel count, AacStreamBitRate derives the bit rate from that, and the sequence header
// carries the config of the same stream. A rate or channel count without a config gives an empty
// vector.
TEST(AacAudioSpecificConfig, BuildsTheLcConfigOfEachRateAndChannelCount) {
  struct Case {
    int32_t rate, channels;
    std::vector<uint8_t> config;
  };
  const Case cases[] = {{22050, 1, {0x13, 0x88}}, {22050, 2, {0x13, 0x90}}, {44100, 1, {0x12, 0x08}},
                        {44100, 2, {0x12, 0x10}}, {48000, 2, {0x11, 0x90}}, {8000, 7, {0x15, 0xb8}},
                        {44100, 0, {}},           {44100, 8, {}},           {44000, 2, {}}};
  for (const Case& c : cases) {
    EXPECT_EQ(BuildAacAudioSpecificConfig(c.rate, c.channels), c.config) << c.rate << " " << c.channels;
  }
}

TEST(AacAudioSpecificConfig, HostFormatsChooseTheStream) {
  struct Case {
    int32_t channels, bits, rate;
    AacStreamFormat stream;
    int32_t bitRate;
  };
  // Three channels, 8-bit samples, 32000 Hz and all zeros fall back to 22050 Hz mono at 24000
  // bit/s; the first four formats keep their own rate and channels.
  const Case cases[] = {
      {2, 16, 44100, {44100, 2}, 128000}, {1, 16, 48000, {48000, 1}, 64000},
      {2, 16, 22050, {22050, 2}, 48000},  {1, 16, 22050, {22050, 1}, 24000},
      {2, 8, 44100, {22050, 1}, 24000},   {3, 16, 44100, {22050, 1}, 24000},
      {2, 16, 32000, {22050, 1}, 24000},  {0, 0, 0, {22050, 1}, 24000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " " << c.bits << " " << c.rate);
    const AacStreamFormat stream = ChooseAacStream(c.channels, c.bits, c.rate);
    EXPECT_EQ(stream, c.stream);
    EXPECT_EQ(AacStreamBitRate(stream), c.bitRate);
  }
}

TEST(AacAudioSpecificConfig, SequenceHeaders) {
  // Bytes three and four are the config from the first test, 13 88 for 22050 Hz mono. This header
  // goes on for three more bytes, which the two below do not have.
  EXPECT_EQ(AacSequenceHeader(kDefaultAacStream),
            (std::vector<uint8_t>{0xAF, 0x00, 0x13, 0x88, 0x56, 0x55, 0xA0}));
  EXPECT_EQ(AacSequenceHeader({44100, 2}), (std::vector<uint8_t>{0xAF, 0x00, 0x12, 0x10}));
  EXPECT_EQ(AacSequenceHeader({22050, 2}), (std::vector<uint8_t>{0xAF, 0x00, 0x13, 0x90}));
}

}  // namespace
