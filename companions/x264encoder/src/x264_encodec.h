// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
// x264.h needs the fixed-width types first.
#include <x264.h>

#include "h264_encodec.h"

// H264Encodec over libx264, set up for live streaming at low delay: one
// access unit out for every picture in.
class X264Encodec final : public H264Encodec {
 public:
  X264Encodec();
  ~X264Encodec() override;
  X264Encodec(const X264Encodec&) = delete;
  X264Encodec& operator=(const X264Encodec&) = delete;

  bool Init(int32_t width, int32_t height, int32_t frameRate) override;
  void Close() override;
  bool Encode(const uint8_t* picture, int32_t length, uint8_t* out, int32_t capacity, int32_t* outLength,
              int32_t* frameType, H264NalTable* nals) override;
  void SetParams(const H264QualityParams* params) override;
  void Reserved5() override {}
  const H264SequenceHeader* GetSequenceHeader() override { return &sequenceHeader_; }
  void RequestKeyFrame() override { restartWithKeyFrame_ = true; }
  bool GetReconstructedPicture(uint8_t* out, int32_t capacity) override;
  bool GetReconstructedPlanes(H264PictureView* view) override;

 private:
  bool FillSequenceHeader();

  H264QualityParams params_;
  bool haveParams_ = false;
  x264_t* encoder_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int64_t nextPts_ = 0;
  bool restartWithKeyFrame_ = false;
  // The last picture's reconstruction, in libx264's own frame (luma, then
  // Cb and Cr interleaved); valid until the next encode or close.
  x264_image_t reconstructed_{};
  bool haveReconstructed_ = false;
  H264SequenceHeader sequenceHeader_;
};
