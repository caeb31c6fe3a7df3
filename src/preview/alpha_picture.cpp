// SPDX-License-Identifier: GPL-2.0-or-later
#include "preview/alpha_picture.h"

#include <algorithm>

#include "preview/rgb_alpha_data.h"

namespace AlphaGUI {

namespace {

// Blends, copies or tints a rectangle of a picture. Each operation first has ClipToPicture turn
// the rectangle into picture pixels; the two image operations then share ForEachImagePixel, which
// steps through picture and image together and leaves the arithmetic to a lambda. That arithmetic
// reads a fourth byte as alpha, so images need four channels.
struct Clip {
  int32_t x0, y0, x1, y1;
};

// The right and bottom edges are exclusive. With originX 100 and a picture 200 wide, 90 to 130
// becomes 0 to 30. A rectangle wholly outside gives an end at or before its start, and the loops
// then do nothing.
Clip ClipToPicture(const Rect& rect, const AlphaPicture& picture) {
  return {std::max(rect.left - picture.originX, 0), std::max(rect.top - picture.originY, 0),
          std::min(rect.right - picture.originX, picture.width),
          std::min(rect.bottom - picture.originY, picture.height)};
}

// Calls draw (picture pixel, image pixel) for every picture pixel the
// clipped rectangle covers that the image also covers.
template <typename Draw>
void ForEachImagePixel(const Rect& rect, const AlphaPicture& picture, const RgbAlphaData& image, Draw draw) {
  if (image.IsEmpty() || picture.data == nullptr) {
    return;
  }
  const Clip clip = ClipToPicture(rect, picture);
  // The image is neither scaled nor repeated; the smaller of it and the clipped rectangle sets the
  // extent.
  const int32_t x1 = std::min(clip.x1, clip.x0 + image.width());
  const int32_t y1 = std::min(clip.y1, clip.y0 + image.height());
  const int64_t imageStride = static_cast<int64_t>(image.width()) * image.channels();
  for (int32_t y = clip.y0; y < y1; ++y) {
    uint8_t* out = picture.Row(y) + static_cast<int64_t>(clip.x0) * picture.bytesPerPixel;
    const uint8_t* in = image.data() + (y - clip.y0) * imageStride;
    for (int32_t x = clip.x0; x < x1; ++x) {
      draw(out, in);
      out += picture.bytesPerPixel;
      in += image.channels();
    }
  }
}

}  // namespace

void BlendImage(const Rect& rect, const AlphaPicture& picture, const RgbAlphaData& image) {
  ForEachImagePixel(rect, picture, image, [](uint8_t* out, const uint8_t* in) {
    const uint32_t alpha = in[3];
    if (alpha == 0) {
      return;
    }
    for (int k = 0; k < 3; ++k) {
      // Picture 100, image 200 and alpha 128 give (12700 + 25600) / 255 = 150.
      out[k] = static_cast<uint8_t>(std::min<uint32_t>(255, (out[k] * (255 - alpha) + in[k] * alpha) / 255));
    }
  });
}

void CopyImage(const Rect& rect, const AlphaPicture& picture, const RgbAlphaData& image) {
  ForEachImagePixel(rect, picture, image, [](uint8_t* out, const uint8_t* in) {
    const uint32_t alpha = in[3];
    for (int k = 0; k < 3; ++k) {
      out[k] = static_cast<uint8_t>(alpha == 0 ? 0 : std::min<uint32_t>(255, in[k] * alpha / 255));
    }
  });
}

void TintRect(const AlphaPicture& picture, const Rect& rect, uint32_t colour, uint8_t weight) {
  if (picture.data == nullptr) {
    return;
  }
  const Clip clip = ClipToPicture(rect, picture);
  // The colour's part is the same for every pixel, so it is worked out once, blue first like the
  // picture. A weight of 255 leaves the picture unchanged and 0 replaces it with the colour.
  const uint32_t shares[3] = {(colour & 0xff) * (255u - weight), ((colour >> 8) & 0xff) * (255u - weight),
                              ((colour >> 16) & 0xff) * (255u - weight)};
  for (int32_t y = clip.y0; y < clip.y1; ++y) {
    uint8_t* out = picture.Row(y) + static_cast<int64_t>(clip.x0) * picture.bytesPerPixel;
    for (int32_t x = clip.x0; x < clip.x1; ++x) {
      for (int k = 0; k < 3; ++k) {
        out[k] = static_cast<uint8_t>(std::min<uint32_t>(255, (out[k] * weight + shares[k]) / 255));
      }
      out += picture.bytesPerPixel;
    }
  }
}

}  // namespace AlphaGUI
