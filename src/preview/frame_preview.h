// SPDX-License-Identifier: GPL-2.0-or-later
// What the frame pipeline shows: the working picture, the encoded access
// unit or what it decodes to, and the sound level.
#pragma once

#include <cstdint>

#include "media/frame_record.h"

class IFramePreview {
 public:
  virtual ~IFramePreview() = default;
  // pixels: 24-bit, top row first; may be drawn on in place.
  virtual bool ShowFrame(uint8_t* pixels, int32_t width, int32_t height, int32_t length) = 0;
  virtual bool ShowEncodedFrame(const FrameRecord* frame) = 0;
  // picture: planar 4:2:0 of its width and height, the encoder's own
  // reconstruction of the access unit, which is what decoding it gives.
  virtual bool ShowDecodedPicture(const FrameRecord* picture) = 0;
  virtual void SetAudioLevel(int32_t level) = 0;
};
