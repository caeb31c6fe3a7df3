// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/picture_buffers.h"

namespace {
// Room for an access unit that comes out larger than its picture.
constexpr int kSlackBytes = 4096;
}  // namespace

std::unique_ptr<PictureBuffers> PictureBuffers::Allocate(const CaptureFormat& format) {
  const int capacity = format.width * format.height * 3 + kSlackBytes;
  auto buffers = std::make_unique<PictureBuffers>();
  buffers->rgb = AllocFrameRecord(format.width, format.height, format.frameRate, capacity);
  buffers->encoded = AllocFrameRecord(format.width, format.height, format.frameRate, capacity);
  buffers->yuv = AllocFrameRecord(format.width, format.height, format.frameRate, capacity / 2);
  if (!buffers->rgb || !buffers->encoded || !buffers->yuv) {
    return nullptr;
  }
  return buffers;
}
