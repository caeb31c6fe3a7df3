// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/cursor_painter.h"

#include <algorithm>

#include "capture/screen_pixel.h"

namespace {

// (a * b) / 255, rounded.
inline uint32_t Mul255(uint32_t a, uint32_t b) {
  // Divides by 255 without a division, for a and b up to 255. For 200 and 128, t is 25728, and
  // (25728 + 100) >> 8 gives 100, as 25600 / 255 does when rounded.
  const uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

// Visits every pixel of a width x height image placed at (left, top) that
// lands inside the picture: visit(picture pixel, image index).
template <int32_t Format, typename Visit>
void ForEachCovered(ScreenPixels& picture, int32_t width, int32_t height, int32_t left, int32_t top,
                    Visit&& visit) {
  constexpr int kBytes = Format == kFormatRGB32 ? 4 : Format == kFormatRGB24 ? 3 : 2;
  // Clips once, in 64 bits, so left + width cannot overflow. An image 32 wide at left -5 covers
  // picture columns 0 to 26 and is read from its column 5 on. Fully outside, the loops do not run.
  const int64_t x0 = std::max<int64_t>(0, left);
  const int64_t y0 = std::max<int64_t>(0, top);
  const int64_t x1 = std::min<int64_t>(picture.width, int64_t{left} + width);
  const int64_t y1 = std::min<int64_t>(picture.height, int64_t{top} + height);
  for (int64_t y = y0; y < y1; ++y) {
    uint8_t* row = picture.data + size_t(y) * picture.stride;
    for (int64_t x = x0; x < x1; ++x) {
      visit(row + x * kBytes, size_t(y - top) * width + size_t(x - left));
    }
  }
}

}  // namespace

void PaintPremultipliedArgb(ScreenPixels& picture, int32_t screenFormat, const uint32_t* argb, int32_t width,
                            int32_t height, int32_t left, int32_t top) {
  DispatchScreenFormat(screenFormat, [&]<int32_t Format>() {
    ForEachCovered<Format>(picture, width, height, left, top, [&](uint8_t* p, size_t i) {
      const uint32_t v = argb[i];
      const uint32_t a = v >> 24;
      // Only an all-zero pixel is skipped: colour with zero alpha is still added to the screen.
      if (a == 0 && (v & 0xffffff) == 0) {
        return;
      }
      const Bgr d = LoadPixel<Format>(p);
      const uint32_t keep = 255 - a;
      // The colour already contains its alpha, so only the screen's part is scaled. The cap
      // matters when a colour exceeds its alpha: 200 at alpha 100 over 255 makes 200 + 155, held
      // at 255 instead of wrapping.
      StorePixel<Format>(p, {uint8_t(std::min<uint32_t>(255, (v & 0xff) + Mul255(d.b, keep))),
                             uint8_t(std::min<uint32_t>(255, (v >> 8 & 0xff) + Mul255(d.g, keep))),
                             uint8_t(std::min<uint32_t>(255, (v >> 16 & 0xff) + Mul255(d.r, keep)))});
    });
  });
}

void PaintRgba(ScreenPixels& picture, int32_t screenFormat, const uint8_t* rgba, int32_t width,
               int32_t height, int32_t left, int32_t top) {
  DispatchScreenFormat(screenFormat, [&]<int32_t Format>() {
    ForEachCovered<Format>(picture, width, height, left, top, [&](uint8_t* p, size_t i) {
      const uint8_t* s = rgba + i * 4;
      const uint32_t a = s[3];
      if (a == 0) {
        return;
      }
      const Bgr d = LoadPixel<Format>(p);
      const uint32_t keep = 255 - a;
      // Here the colour is weighted too: 200 at alpha 128 over 100 gives 100 + 50 = 150.
      const auto mix = [&](uint32_t from, uint32_t under) {
        return uint8_t(std::min<uint32_t>(255, Mul255(from, a) + Mul255(under, keep)));
      };
      // The source bytes run red, green, blue while Bgr starts with blue, so the indices go
      // backwards.
      StorePixel<Format>(p, {mix(s[2], d.b), mix(s[1], d.g), mix(s[0], d.r)});
    });
  });
}
