// SPDX-License-Identifier: GPL-2.0-or-later
// The video core's hold on one H.264 encoder of libx264Encoder.so, for one
// capture run.
#pragma once

#include <cstdint>

#include "h264_encodec.h"
#include "kavo/records.h"
#include "media/frame_record.h"
#include "media/planar_view.h"
#include "runtime/lock.h"

class H264EncoderWrapper {
 public:
  H264EncoderWrapper() = default;
  ~H264EncoderWrapper();
  H264EncoderWrapper(const H264EncoderWrapper&) = delete;
  H264EncoderWrapper& operator=(const H264EncoderWrapper&) = delete;

  // Replaces any encoder held with a new one set up for the quality record
  // and the picture size; false (and no encoder) when that fails.
  bool Open(int32_t width, int32_t height, int32_t frameRate, const VideoQuality& quality);
  // One planar 4:2:0 picture in, one access unit out with its frame type and
  // NAL table. False without an encoder.
  bool Encode(const uint8_t* picture, int32_t length, uint8_t* out, int32_t capacity, int32_t* outLength,
              int32_t* frameType, NalTable* nals);
  // The next picture comes out as a key frame; nothing without an encoder.
  void RequestKeyFrame();
  // What a decoder makes of the last access unit, where the encoder keeps
  // it: valid until the next Encode, Open or Close. False without one (see
  // H264Encodec::GetReconstructedPlanes).
  bool GetReconstructedPlanes(PlanarView* view);
  void Close();
  // The encoder's 4368-byte sequence header record, or null without one.
  const uint8_t* GetSequenceHeader();

 private:
  Lock lock_;
  H264Encodec* encoder_ = nullptr;  // guarded by lock_; owned
};
