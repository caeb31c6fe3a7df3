// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/portal/portal_screen_grabber.h"

#include <cerrno>
#include <new>
#include <string>

namespace {

// Copies a region of the stream's newest picture into a buffer of its own and hands out a pointer
// to it. PrepareRegion must succeed first, as it sets the size Grab uses. The pixels hold until
// the next Grab, PrepareRegion or Release.
constexpr int32_t kMaxRegionSide = 16384;
constexpr int32_t kScreenFormatBgrx = 19;

}  // namespace

int32_t PortalScreenGrabber::ProbeScreenFormat() {
  std::string reason;
  return stream_.Ended(&reason) ? -1 : kScreenFormatBgrx;
}

bool PortalScreenGrabber::PrepareRegion(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || width > kMaxRegionSide || height > kMaxRegionSide) {
    *lastError_ = EINVAL;
    return false;
  }
  try {
    // At most 16384 x 16384 x 4 bytes, 1 GiB. If this throws, the old buffer and sizes stay and
    // still match.
    region_.resize(size_t(width) * height * 4);
  } catch (const std::bad_alloc&) {
    *lastError_ = ENOMEM;
    return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

bool PortalScreenGrabber::Grab(int32_t x, int32_t y, ScreenPixels* pixels) {
  // A compositor may keep the node a while after the portal closed the
  // session; the session's end counts.
  if (cast_.Closed()) {
    stream_.MarkEnded("the portal closed the session");
  }
  std::string reason;
  if (region_.empty() || stream_.Ended(&reason)) {
    *lastError_ = region_.empty() ? EINVAL : ENODEV;
    return false;
  }
  stream_.CopyRegion(x, y, width_, height_, region_.data(), width_ * 4);
  pixels->data = region_.data();
  pixels->width = width_;
  pixels->height = height_;
  pixels->stride = width_ * 4;
  pixels->bytesPerPixel = 4;
  return true;
}

bool PortalScreenGrabber::ReadCursor(CursorImage* cursor) {
  return stream_.CopyCursor(cursor, &cursorPixels_);
}

void PortalScreenGrabber::Release() {
  // An empty region_ makes Grab fail with EINVAL until PrepareRegion succeeds again.
  region_ = {};
  width_ = height_ = 0;
}
