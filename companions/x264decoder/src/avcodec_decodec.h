// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>

#include "h264_decodec.h"

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// H264Decodec over libavcodec's H.264 decoder, without frame delay: every
// complete access unit gives its picture at once.
class AvcodecDecodec final : public H264Decodec {
 public:
  AvcodecDecodec() = default;
  ~AvcodecDecodec() override;
  AvcodecDecodec(const AvcodecDecodec&) = delete;
  AvcodecDecodec& operator=(const AvcodecDecodec&) = delete;

  bool Init(int32_t width, int32_t height, int32_t frameRate) override;
  bool Decode(const uint8_t* data, int32_t length, uint8_t* out, int32_t capacity, int32_t* outLength,
              int32_t* frameType) override;

 private:
  void Release();
  bool FillInput(const uint8_t* data, int32_t length);
  bool CopyPicture(uint8_t* out, int32_t capacity, int32_t* outLength) const;

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  // The access unit with the zeroed padding the decoder reads past its end.
  // Passed as a counted buffer, the decoder refers to it instead of copying
  // it into a new one; kept while the decoder holds no reference.
  AVBufferRef* input_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
};
