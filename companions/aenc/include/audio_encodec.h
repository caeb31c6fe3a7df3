// SPDX-License-Identifier: GPL-2.0-or-later
// Interface of libAEnc.so, shared by the library and the module, which
// finds the entry point with dlsym and calls the object by table position:
// the order of the virtual operations is binding.
#pragma once

#include <cstdint>

// Encodes 16-bit PCM into raw AAC-LC frames (no ADTS header), by default
// at 22 050 Hz mono, the stream that the fixed AAC sequence header
// AF 00 13 88 56 55 A0 announces; SetOutputFormat chooses another.
class AudioEncodec {
 protected:
  // 0: objects end through Release only.
  virtual ~AudioEncodec() = default;

 public:
  // 1: the PCM format that Encode will receive, and the AAC bit rate.
  virtual bool Init(int32_t channels, int32_t bitsPerSample, int32_t sampleRate, int32_t bitRate) = 0;
  virtual void Close() = 0;  // 2
  // 3: takes whole PCM sample frames and hands out at most one AAC frame.
  // False when nothing is ready yet (the encoder's start-up delay), on bad
  // arguments, or when the frame does not fit capacity (it is then dropped).
  virtual bool Encode(const uint8_t* pcm, int32_t pcmLength, uint8_t* out, int32_t capacity,
                      int32_t* outLength) = 0;
  virtual void Release() = 0;  // 4: frees the object
  // 5: the AAC stream's rate (22050, 44100 or 48000) and channels (1 or
  // 2) from the next Init on; false for anything else, which changes
  // nothing.
  virtual bool SetOutputFormat(int32_t channels, int32_t sampleRate) = 0;
  // 6: the next AAC frame that an Encode left behind (a PCM block longer
  // than one frame at the output rate makes more than one); false when
  // none is waiting or it does not fit capacity.
  virtual bool TakeFrame(uint8_t* out, int32_t capacity, int32_t* outLength) = 0;
};

// Stores a new encoder in *out; false when none could be made.
extern "C" __attribute__((visibility("default"))) bool GetAudioEncodec(AudioEncodec** out);

inline constexpr const char* kGetAudioEncodecName = "GetAudioEncodec";
using GetAudioEncodecFunction = bool (*)(AudioEncodec**);
