// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/blend.h"

#include <algorithm>

namespace {

// The part of the source that lands inside the picture.
struct Clip {
  int firstColumn, lastColumn;  // source columns, last excluded
  int firstRow, lastRow;        // source rows, last excluded

  bool IsEmpty() const { return firstColumn >= lastColumn || firstRow >= lastRow; }
};

Clip ClipToPicture(int sourceWidth, int sourceHeight, int pictureWidth, int pictureHeight,
                   int left, int top) {
  Clip clip{};
  clip.firstColumn = std::max(0, -left);
  clip.lastColumn = std::min(sourceWidth, pictureWidth - left);
  clip.firstRow = std::max(0, -top);
  clip.lastRow = std::min(sourceHeight, pictureHeight - top);
  return clip;
}

}  // namespace

void BlendAlpha(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* picture,
                int pictureWidth, int pictureHeight, int left, int top) {
  if (source == nullptr || picture == nullptr || pictureWidth <= 0 || pictureHeight <= 0) {
    return;
  }
  const Clip clip = ClipToPicture(sourceWidth, sourceHeight, pictureWidth, pictureHeight, left, top);
  if (clip.IsEmpty()) {
    return;
  }
  for (int row = clip.firstRow; row < clip.lastRow; ++row) {
    const uint8_t* from = source + (static_cast<size_t>(row) * sourceWidth + clip.firstColumn) * 4;
    uint8_t* to = picture +
                  (static_cast<size_t>(top + row) * pictureWidth + left + clip.firstColumn) * 3;
    for (int column = clip.firstColumn; column < clip.lastColumn; ++column, from += 4, to += 3) {
      const unsigned alpha = from[3];
      if (alpha == 0) {
        continue;
      }
      for (int channel = 0; channel < 3; ++channel) {
        const unsigned mixed = (to[channel] * (255 - alpha) + from[channel] * alpha) / 255;
        to[channel] = static_cast<uint8_t>(std::min(mixed, 255u));
      }
    }
  }
}

void BlendKey(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* picture,
              int pictureWidth, int pictureHeight, int left, int top, uint32_t key) {
  if (source == nullptr || picture == nullptr || pictureWidth <= 0 || pictureHeight <= 0) {
    return;
  }
  const Clip clip = ClipToPicture(sourceWidth, sourceHeight, pictureWidth, pictureHeight, left, top);
  if (clip.IsEmpty()) {
    return;
  }
  const uint8_t keyBlue = key & 0xFF;
  const uint8_t keyGreen = (key >> 8) & 0xFF;
  const uint8_t keyRed = (key >> 16) & 0xFF;
  for (int row = clip.firstRow; row < clip.lastRow; ++row) {
    const uint8_t* from = source + (static_cast<size_t>(row) * sourceWidth + clip.firstColumn) * 3;
    uint8_t* to = picture +
                  (static_cast<size_t>(top + row) * pictureWidth + left + clip.firstColumn) * 3;
    for (int column = clip.firstColumn; column < clip.lastColumn; ++column, from += 3, to += 3) {
      if (from[0] == keyBlue && from[1] == keyGreen && from[2] == keyRed) {
        continue;
      }
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
    }
  }
}
