// SPDX-License-Identifier: GPL-2.0-or-later
#include "media/aac_audio_specific_config.h"

#include <iterator>

#include "media/flv_tag_body.h"

namespace {

// Settles which AAC stream is sent and builds the bytes that announce it. The format
// ChooseAacStream returns feeds both AacStreamBitRate and AacSequenceHeader, which uses a fixed
// body for the default stream and BuildAacAudioSpecificConfig for the others.
constexpr int32_t kObjectTypeAacLc = 2;
// A rate's position here is the frequency index written into the config, so the order must stay:
// 44100 is index 4.
constexpr int32_t kFrequencies[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};

bool IsStreamRate(int32_t rate) { return rate == 22050 || rate == 44100 || rate == 48000; }

}  // namespace

AacStreamFormat ChooseAacStream(int32_t channels, int32_t bitsPerSample, int32_t sampleRate) {
  // One unsuitable value drops the whole format: 44100 Hz stereo at 8 bits becomes 22050 Hz mono.
  if ((channels == 1 || channels == 2) && bitsPerSample == 16 && IsStreamRate(sampleRate)) {
    return {sampleRate, channels};
  }
  return kDefaultAacStream;
}

int32_t AacStreamBitRate(const AacStreamFormat& stream) {
  // 44100 Hz stereo gives 2 * 64000 = 128000; the default stream gives 24000.
  return stream.channels * (stream.sampleRate <= 22050 ? 24000 : 64000);
}

std::vector<uint8_t> BuildAacAudioSpecificConfig(int32_t sampleRate, int32_t channels) {
  int32_t index = 0;
  while (index < int32_t(std::size(kFrequencies)) && kFrequencies[index] != sampleRate) {
    ++index;
  }
  if (index == int32_t(std::size(kFrequencies)) || channels < 1 || channels > 7) {
    return {};
  }
  // 5 bits object type, 4 bits frequency index, 4 bits channels, then
  // three zero bits: 1024-sample frames, no core coder, no extension.
  const uint32_t bits = uint32_t(kObjectTypeAacLc) << 11 | uint32_t(index) << 7 | uint32_t(channels) << 3;
  // For 44100 Hz stereo the bits are 0x1000 | 0x200 | 0x10 = 0x1210, stored as 12 10.
  return {uint8_t(bits >> 8), uint8_t(bits)};
}

std::vector<uint8_t> AacSequenceHeader(const AacStreamFormat& stream) {
  if (stream == kDefaultAacStream) {
    return {std::begin(kAacSequenceHeaderBody), std::end(kAacSequenceHeaderBody)};
  }
  // The default body's first two bytes: AF (AAC, "44 kHz", 16 bits, stereo), 00 (sequence header).
  std::vector<uint8_t> header = {kAacSequenceHeaderBody[0], kAacSequenceHeaderBody[1]};
  const std::vector<uint8_t> config = BuildAacAudioSpecificConfig(stream.sampleRate, stream.channels);
  header.insert(header.end(), config.begin(), config.end());
  return header;
}
