// SPDX-License-Identifier: GPL-2.0-or-later
// What the frame pipeline shows: the working picture, the encoded access
// unit or what it decodes to, and the sound level.
#pragma once

#include <cstdint>

#include "media/frame_record.h"
#include "media/planar_view.h"

class IFramePreview {
 public:
  virtual ~IFramePreview() = default;
  // pixels: 24-bit, top row first; may be drawn on in place.
  virtual bool ShowFrame(uint8_t* pixels, int32_t width, int32_t height, int32_t length) = 0;
  virtual bool ShowEncodedFrame(const FrameRecord* frame) = 0;
  // picture: the encoder's own reconstruction of the access unit (frameType
  // 1 for a key frame), which is what decoding it gives, read where the
  // encoder keeps it and only during the call.
  virtual bool ShowDecodedPicture(const PlanarView& picture, int32_t frameType) = 0;
  virtual void SetAudioLevel(int32_t level) = 0;
};
