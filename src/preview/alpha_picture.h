// SPDX-License-Identifier: GPL-2.0-or-later
// The picture the controls draw into, and the three ways they draw: an
// image blended over it, an image copied as an opaque block, a tint.
#pragma once

#include <cstdint>

#include "kavo/platform_types.h"

namespace AlphaGUI {

class RgbAlphaData;

// Packed 24-bit blue, green, red. Coordinates count from the top row;
// bottomUp says the rows lie in memory bottom row first.
struct AlphaPicture {
  uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  int32_t bytesPerPixel = 3;
  bool bottomUp = false;
  // Where the top-left pixel lies in the coordinates the controls are laid
  // out in (the host window's).
  int32_t originX = 0;
  int32_t originY = 0;

  uint8_t* Row(int32_t y) const {
    const int32_t row = bottomUp ? height - 1 - y : y;
    return data + static_cast<int64_t>(row) * stride;
  }
};

// picture = (picture x (255 - A) + image x A) / 255 where the image's alpha
// A is not 0; the image's top-left pixel goes to the clipped rectangle's.
void BlendImage(const Rect& rect, const AlphaPicture& picture, const RgbAlphaData& image);
// picture = image x A / 255: the picture underneath does not show.
void CopyImage(const Rect& rect, const AlphaPicture& picture, const RgbAlphaData& image);
// byte = (byte x weight + c x (255 - weight)) / 255, c the colour's byte
// of the same channel (0xRRGGBB).
void TintRect(const AlphaPicture& picture, const Rect& rect, uint32_t colour, uint8_t weight);

}  // namespace AlphaGUI
