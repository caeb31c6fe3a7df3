// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/portal/cursor_bitmap_reader.h"

#include <spa/param/video/raw.h>

#include <cstring>

namespace {

// Byte positions of blue, green, red and alpha in a 4-byte pixel of the
// cursor bitmap formats a compositor uses.
struct CursorChannels {
  int b, g, r, a;
};

bool ChannelsOf(uint32_t format, CursorChannels* channels) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRA:
      *channels = {0, 1, 2, 3};
      return true;
    case SPA_VIDEO_FORMAT_RGBA:
      *channels = {2, 1, 0, 3};
      return true;
    case SPA_VIDEO_FORMAT_ARGB:
      *channels = {3, 2, 1, 0};
      return true;
    case SPA_VIDEO_FORMAT_ABGR:
      *channels = {1, 2, 3, 0};
      return true;
    default:
      return false;
  }
}

}  // namespace

CursorBitmapRead ReadCursorBitmap(const spa_meta& meta, std::vector<uint32_t>* argb, int32_t* width,
                                  int32_t* height) {
  if (!meta.data || meta.size < sizeof(spa_meta_cursor)) {
    return CursorBitmapRead::kUnchanged;
  }
  const auto* cursor = static_cast<const spa_meta_cursor*>(meta.data);
  if (cursor->bitmap_offset < sizeof(spa_meta_cursor)) {
    return CursorBitmapRead::kUnchanged;  // moved, same image
  }
  // Every offset, size and stride below is the compositor's word: the
  // image is taken only when it lies wholly inside the block.
  if (uint64_t{cursor->bitmap_offset} + sizeof(spa_meta_bitmap) > meta.size) {
    return CursorBitmapRead::kHidden;
  }
  spa_meta_bitmap bitmap;  // copied: the compositor may place it unaligned
  std::memcpy(&bitmap, static_cast<const uint8_t*>(meta.data) + cursor->bitmap_offset, sizeof bitmap);
  const int32_t w = int32_t(bitmap.size.width);
  const int32_t h = int32_t(bitmap.size.height);
  const int64_t stride = bitmap.stride;
  CursorChannels channels;
  if (w <= 0 || h <= 0 || w > kMaxCursorSide || h > kMaxCursorSide || stride < int64_t{w} * 4 ||
      bitmap.offset < sizeof(spa_meta_bitmap) || !ChannelsOf(bitmap.format, &channels)) {
    return CursorBitmapRead::kHidden;
  }
  const uint64_t pixels = uint64_t{cursor->bitmap_offset} + bitmap.offset;
  if (pixels + uint64_t(stride) * uint64_t(h - 1) + uint64_t(w) * 4 > meta.size) {
    return CursorBitmapRead::kHidden;
  }
  argb->resize(size_t(w) * h);
  const uint8_t* rows = static_cast<const uint8_t*>(meta.data) + pixels;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = rows + stride * y;
    for (int32_t x = 0; x < w; ++x, p += 4) {
      (*argb)[size_t(y) * w + x] = uint32_t(p[channels.a]) << 24 | uint32_t(p[channels.r]) << 16 |
                                   uint32_t(p[channels.g]) << 8 | p[channels.b];
    }
  }
  *width = w;
  *height = h;
  return CursorBitmapRead::kImage;
}
