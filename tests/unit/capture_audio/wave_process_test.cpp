// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/wave_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Interleaved stereo with the given first and second channel values.
std::vector<uint8_t> Stereo(std::vector<int16_t> first, int16_t second) {
  std::vector<int16_t> samples;
  for (int16_t value : first) {
    samples.push_back(value);
    samples.push_back(second);
  }
  // Two bytes per sample and two samples per pair, so 2048 values in first become 8192 bytes.
  std::vector<uint8_t> bytes(samples.size() * 2);
  memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// byteLength is separate from bytes.size(), so a case can pass less than the buffer holds.
struct LevelCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int32_t byteLength;
  int32_t level;
};

class WaveProcessLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(WaveProcessLevel, FollowsTheFirstChannelPeak) {
  const LevelCase& c = GetParam();
  EXPECT_EQ(WaveProcess::Instance().Level(c.bytes.data(), c.byteLength), c.level);
}

// One period of 440 Hz at 44100 Hz is about 100 samples, so 2048 samples hold some 20 periods and
// come close to the 32767 peak.
std::vector<int16_t> FullScaleSine() {
  std::vector<int16_t> samples(2048);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] =
        static_cast<int16_t>(std::lround(32767 * std::sin(2 * std::numbers::pi * 440 * i / 44100.0)));
  }
  return samples;
}

const std::vector<uint8_t> kSilence = Stereo(std::vector<int16_t>(2048, 0), 0);
const std::vector<uint8_t> kFullScale = Stereo(FullScaleSine(), 0);
// Loud only in the second channel; the expected level equals that of silence, 11.
const std::vector<uint8_t> kOnlySecondLoud = Stereo(std::vector<int16_t>(2048, 0), 32767);
// Sixteen pairs make 64 bytes. The expected level is 0, below the 11 of silence, so a steady
// -32768 does not count as loud.
const std::vector<uint8_t> kAllMostNegative = Stereo(std::vector<int16_t>(16, -32768), -32768);
// The peak sits in the last whole sample pair; a trailing odd byte is not a sample.
const std::vector<uint8_t> kPeakAtEnd = Stereo({0, 0, 0, 32767}, 0);

// PeakInLastSample and PeakBeyondByteLength share one 16-byte buffer of four pairs. Length 16
// includes the final 32767 and gives 21, while 12 stops after three silent pairs and gives 11.
// HalfScale is a single pair of 4 bytes, with 16384 being half of 32768.
INSTANTIATE_TEST_SUITE_P(Blocks, WaveProcessLevel,
                         testing::Values(LevelCase{"Silence", kSilence, 8192, 11},
                                         LevelCase{"FullScaleTone", kFullScale, 8192, 21},
                                         LevelCase{"NoSamples", kSilence, 0, 0},
                                         LevelCase{"SecondChannelIsIgnored", kOnlySecondLoud, 8192, 11},
                                         LevelCase{"AllMostNegative", kAllMostNegative, 64, 0},
                                         LevelCase{"PeakInLastSample", kPeakAtEnd, 16, 21},
                                         LevelCase{"PeakBeyondByteLength", kPeakAtEnd, 12, 11},
                                         LevelCase{"HalfScale", Stereo({16384}, 0), 4, 16}),
                         [](const testing::TestParamInfo<LevelCase>& info) { return info.param.name; });

// The length is positive on purpose: the null pointer alone must lead to 0, before a sample is
// read.
TEST(WaveProcess, NullSamplesGiveZero) { EXPECT_EQ(WaveProcess::Instance().Level(nullptr, 8192), 0); }

}  // namespace
