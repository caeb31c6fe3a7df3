// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/blend.h"

#include <algorithm>
#include <new>

namespace {

// The part of the source that lands inside the picture.
struct Clip {
  int firstColumn, lastColumn;  // source columns, last excluded
  int firstRow, lastRow;        // source rows, last excluded

  bool IsEmpty() const { return firstColumn >= lastColumn || firstRow >= lastRow; }
};

// Clips in source coordinates. A 50-column source at left -20 keeps columns 20 to 49; at left 300
// in a 320-column picture it keeps 0 to 19. A source wholly outside ends up with first >= last,
// which IsEmpty catches.
Clip ClipToPicture(int sourceWidth, int sourceHeight, int pictureWidth, int pictureHeight, int left,
                   int top) {
  Clip clip{};
  clip.firstColumn = std::max(0, -left);
  clip.lastColumn = std::min(sourceWidth, pictureWidth - left);
  clip.firstRow = std::max(0, -top);
  clip.lastRow = std::min(sourceHeight, pictureHeight - top);
  return clip;
}

}  // namespace

bool AlphaSource::Assign(const uint8_t* source, int width, int height) {
  // Emptied before the checks, so that a refused image does not leave the previous one to be
  // drawn.
  Clear();
  if (source == nullptr || width <= 0 || height <= 0) {
    return false;
  }
  const size_t count = static_cast<size_t>(width) * height;
  try {
    share_.resize(count * 3);
    weight_.resize(count * 3);
  } catch (const std::bad_alloc&) {
    Clear();
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint16_t alpha = source[i * 4 + 3];
    for (size_t c = 0; c < 3; ++c) {
      share_[i * 3 + c] = static_cast<uint16_t>(source[i * 4 + c] * alpha);
      // Stored three times per pixel so that the blend loop can walk both arrays and the picture
      // with one index.
      weight_[i * 3 + c] = static_cast<uint16_t>(255 - alpha);
    }
  }
  // Set only once both arrays are filled: IsEmpty goes by the width.
  width_ = width;
  height_ = height;
  return true;
}

void AlphaSource::Clear() {
  share_.clear();
  weight_.clear();
  width_ = 0;
  height_ = 0;
}

void BlendAlpha(const AlphaSource& source, uint8_t* picture, int pictureWidth, int pictureHeight, int left,
                int top) {
  if (source.IsEmpty() || picture == nullptr || pictureWidth <= 0 || pictureHeight <= 0) {
    return;
  }
  const Clip clip = ClipToPicture(source.width_, source.height_, pictureWidth, pictureHeight, left, top);
  if (clip.IsEmpty()) {
    return;
  }
  const size_t bytes = static_cast<size_t>(clip.lastColumn - clip.firstColumn) * 3;
  for (int row = clip.firstRow; row < clip.lastRow; ++row) {
    const size_t from = (static_cast<size_t>(row) * source.width_ + clip.firstColumn) * 3;
    const uint16_t* __restrict share = source.share_.data() + from;
    const uint16_t* __restrict weight = source.weight_.data() + from;
    // With a negative left the size_t sum wraps, and adding firstColumn (at least -left) brings it
    // back to a valid offset.
    uint8_t* __restrict to =
        picture + (static_cast<size_t>(top + row) * pictureWidth + left + clip.firstColumn) * 3;
    for (size_t i = 0; i < bytes; ++i) {
      // x / 255 for x up to 255 x 255, without a division.
      const uint32_t mixed = to[i] * weight[i] + share[i];
      // Exact at the ends: 65025 gives (65025 + 1 + 254) >> 8 = 255, 255 gives 256 >> 8 = 1, and
      // 254 gives 255 >> 8 = 0.
      to[i] = static_cast<uint8_t>((mixed + 1 + (mixed >> 8)) >> 8);
    }
  }
}

void BlendKey(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* picture, int pictureWidth,
              int pictureHeight, int left, int top, uint32_t key) {
  if (source == nullptr || picture == nullptr || pictureWidth <= 0 || pictureHeight <= 0) {
    return;
  }
  // A source width or height of zero or less needs no check of its own, since it makes the clip
  // empty.
  const Clip clip = ClipToPicture(sourceWidth, sourceHeight, pictureWidth, pictureHeight, left, top);
  if (clip.IsEmpty()) {
    return;
  }
  // The key has red on top while the pixels start with blue: 0xFF8000 is matched as bytes 00, 80,
  // FF.
  const uint8_t keyBlue = key & 0xFF;
  const uint8_t keyGreen = (key >> 8) & 0xFF;
  const uint8_t keyRed = (key >> 16) & 0xFF;
  for (int row = clip.firstRow; row < clip.lastRow; ++row) {
    const uint8_t* from = source + (static_cast<size_t>(row) * sourceWidth + clip.firstColumn) * 3;
    uint8_t* to = picture + (static_cast<size_t>(top + row) * pictureWidth + left + clip.firstColumn) * 3;
    for (int column = clip.firstColumn; column < clip.lastColumn; ++column, from += 3, to += 3) {
      // All three bytes have to match; a colour one step off the key is drawn.
      if (from[0] == keyBlue && from[1] == keyGreen && from[2] == keyRed) {
        continue;
      }
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
    }
  }
}
