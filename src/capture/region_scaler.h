// SPDX-License-Identifier: GPL-2.0-or-later
// Turns a grabbed screen region into the output picture (24-bit B G R) in
// one pass: each axis is averaged over the source pixels an output pixel
// covers when it shrinks, interpolated linearly when it grows, and copied
// when it keeps its size.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/convert_avx2.h"
#include "platform/screen_grabber.h"

class RegionScaler {
 public:
  // False for a size below 1 or when the tables cannot be allocated; the
  // scaler is then unusable until the next successful Configure.
  bool Configure(int32_t sourceWidth, int32_t sourceHeight, int32_t outputWidth, int32_t outputHeight);
  // source must have the configured size and a screen format; writes
  // outputWidth * outputHeight * 3 bytes, the top row first unless
  // bottomUp. False for a format that is not a screen format.
  bool Scale(const ScreenPixels& source, int32_t screenFormat, uint8_t* output, bool bottomUp);

  // The AVX2 passes where the processor has them (the default), else the
  // portable ones; both give the same bytes.
  void UseVectorKernels(bool enabled);

  int32_t outputWidth() const { return outputWidth_; }
  int32_t outputHeight() const { return outputHeight_; }

 private:
  // For each output index: the source indices first..first+count-1 and
  // their weights (sum 4096), stored from weightStart.
  struct Taps {
    std::vector<int32_t> first;
    std::vector<int32_t> count;
    std::vector<int32_t> weightStart;
    std::vector<uint16_t> weights;
    std::vector<uint32_t> weightLanes;  // each weight four times over
    void Build(int32_t source, int32_t output);
  };

  template <int32_t Format>
  void ScaleRows(const ScreenPixels& source, uint8_t* output, bool bottomUp);
  template <int32_t Format>
  void CopyRows(const ScreenPixels& source, uint8_t* output, bool bottomUp);

  int32_t sourceWidth_ = 0;
  int32_t sourceHeight_ = 0;
  int32_t outputWidth_ = 0;
  int32_t outputHeight_ = 0;
  Taps horizontal_;
  Taps vertical_;
  std::vector<uint32_t> columnSums_;  // weighted source rows, four per pixel
  std::vector<uint8_t> decodedRows_;  // the rows of one output row as B G R x
  std::vector<const uint8_t*> tapRows_;
  bool vectorKernels_ = Avx2Supported();
};
