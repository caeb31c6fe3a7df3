// SPDX-License-Identifier: GPL-2.0-or-later
// The frame pipeline's working pictures for one capture run: the 24-bit
// picture, the planar picture for the encoder, and the encoded access unit.
#pragma once

#include <memory>

#include "media/frame_record.h"

struct PictureBuffers {
  std::unique_ptr<FrameRecord> rgb;
  std::unique_ptr<FrameRecord> yuv;
  std::unique_ptr<FrameRecord> encoded;

  // All three sized for pictures of the format; null when memory is short.
  static std::unique_ptr<PictureBuffers> Allocate(const CaptureFormat& format);
};
