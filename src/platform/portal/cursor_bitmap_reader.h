// SPDX-License-Identifier: GPL-2.0-or-later
// The cursor image carried in a PipeWire buffer's cursor metadata, as
// premultiplied A R G B values.
#pragma once

#include <spa/buffer/meta.h>

#include <cstdint>
#include <vector>

// Compositors offer cursor metadata of one fixed size (mutter: room for
// 384 x 384 pixels): the range we accept must include it.
constexpr int32_t kMaxCursorSide = 1024;

enum class CursorBitmapRead {
  kUnchanged,  // the metadata brings no new image
  kHidden,     // an empty image, or one we cannot take
  kImage,      // *argb, *width and *height hold the new image
};

// Reads the image of the cursor metadata block meta (type SPA_META_Cursor);
// an image that does not lie wholly inside the block's meta.size bytes is
// not taken (kHidden).
CursorBitmapRead ReadCursorBitmap(const spa_meta& meta, std::vector<uint32_t>* argb, int32_t* width,
                                  int32_t* height);
