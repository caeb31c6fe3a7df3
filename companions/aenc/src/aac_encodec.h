// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_encodec.h"

struct AVAudioFifo;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

// AudioEncodec over libavcodec's AAC encoder: the PCM is resampled and
// mixed to the output format (22 050 Hz mono unless chosen otherwise),
// gathered in a FIFO to whole AAC frames of 1024 samples and encoded. A
// 2048-frame block at 44.1 kHz is one AAC frame at 22 050 Hz, two at
// 44 100 Hz.
class AacEncodec final : public AudioEncodec {
 public:
  AacEncodec() = default;
  AacEncodec(const AacEncodec&) = delete;
  AacEncodec& operator=(const AacEncodec&) = delete;

  bool Init(int32_t channels, int32_t bitsPerSample, int32_t sampleRate, int32_t bitRate) override;
  void Close() override;
  bool Encode(const uint8_t* pcm, int32_t pcmLength, uint8_t* out, int32_t capacity,
              int32_t* outLength) override;
  void Release() override;
  bool SetOutputFormat(int32_t channels, int32_t sampleRate) override;
  bool TakeFrame(uint8_t* out, int32_t capacity, int32_t* outLength) override;

 private:
  ~AacEncodec() override;
  // Callers that hand over much more than a frame's worth per call would let
  // encoded frames pile up; past this the oldest go.
  static constexpr size_t kMaxPending = 16;

  bool Resample(const uint8_t* pcm, int32_t frames);
  bool EncodeWholeFrames();
  void KeepPending(const uint8_t* data, int size);

  AVCodecContext* context_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<float> resampled_;
  // Encoded frames not yet handed out (one at most in the steady state), in
  // a ring of buffers that keep their capacity: nothing is allocated per
  // frame once they have grown.
  std::array<std::vector<uint8_t>, kMaxPending> pending_;
  size_t firstPending_ = 0;
  size_t pendingCount_ = 0;
  int32_t outputChannels_ = 1;
  int32_t outputRate_ = 22050;
  int32_t bytesPerFrame_ = 0;
  int64_t nextPts_ = 0;
};
