// SPDX-License-Identifier: GPL-2.0-or-later
// The preview's hold on one H.264 decoder of libX264Decoder.so. The preview
// serialises its calls under its own lock.
#pragma once

#include <cstdint>

#include "h264_decodec.h"

class H264DecoderWrapper {
 public:
  H264DecoderWrapper() = default;
  ~H264DecoderWrapper();
  H264DecoderWrapper(const H264DecoderWrapper&) = delete;
  H264DecoderWrapper& operator=(const H264DecoderWrapper&) = delete;

  // Frees any decoder held and opens a new one; false (and no decoder) when
  // that fails.
  bool Open(int32_t width, int32_t height, int32_t frameRate);
  // One access unit in, one planar 4:2:0 picture out; false without a
  // decoder or when no picture came out.
  bool Decode(const uint8_t* data, int32_t length, uint8_t* out, int32_t capacity, int32_t* outLength,
              int32_t* frameType);
  bool IsOpen() const { return decoder_ != nullptr; }

 private:
  H264Decodec* decoder_ = nullptr;  // owned
};
