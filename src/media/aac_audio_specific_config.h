// SPDX-License-Identifier: GPL-2.0-or-later
// The AAC stream a host's audio format chooses, its bit rate and its
// sequence header (the FLV audio tag body AF 00 + AudioSpecificConfig).
#pragma once

#include <cstdint>
#include <vector>

struct AacStreamFormat {
  int32_t sampleRate;
  int32_t channels;
  bool operator==(const AacStreamFormat&) const = default;
};

// Samples per channel in one AAC-LC frame.
inline constexpr int32_t kAacFrameSamples = 1024;

// Raw AAC-LC at 22 050 Hz mono, announced by the fixed 7-byte header.
inline constexpr AacStreamFormat kDefaultAacStream{22050, 1};

// 1 or 2 channels of 16 bits at 22050, 44100 or 48000 Hz choose that
// stream; anything else the default one.
AacStreamFormat ChooseAacStream(int32_t channels, int32_t bitsPerSample, int32_t sampleRate);

// bit/s: 24 000 per channel at 22 050 Hz, 64 000 per channel above.
int32_t AacStreamBitRate(const AacStreamFormat& stream);

// The two AudioSpecificConfig bytes of AAC-LC at that rate and channel
// count (ISO 14496-3 1.6.2.1: object type, frequency index, channel
// configuration); empty for a rate without a frequency index or a
// channel count outside 1..7.
std::vector<uint8_t> BuildAacAudioSpecificConfig(int32_t sampleRate, int32_t channels);

// The sequence header tag body: the fixed AF 00 13 88 56 55 A0 for the
// default stream, else AF 00 and the built AudioSpecificConfig. The first
// byte is AAC's FLV audio tag header, whose rate, size and type fields are
// fixed whatever the stream carries.
std::vector<uint8_t> AacSequenceHeader(const AacStreamFormat& stream);
