// SPDX-License-Identifier: GPL-2.0-or-later
#include "preview/rgb_alpha_data.h"

#include <new>

#include "imaging/png_image.h"
#include "runtime/resources.h"

namespace AlphaGUI {

namespace {
// Turns a PNG from the resources or from memory into premultiplied pixels ready for blending. The
// result is built in a local buffer and moved into the object last, so a failure on the way leaves
// the old image whole.
constexpr int32_t kChannels = 4;
constexpr size_t kSlack = 4096;
}  // namespace

bool RgbAlphaData::LoadPng(int32_t resourceId) {
  ResourceBytes resource = {};
  if (!FindResource(resourceId, &resource) || resource.size == 0) {
    return false;
  }
  return LoadPngBytes(resource.data, resource.size);
}

bool RgbAlphaData::LoadPngBytes(const uint8_t* bytes, size_t size) {
  // The decoder hands every file over as four channels, whatever it holds.
  RgbaImage image;
  if (!DecodePng(bytes, size, &image)) {
    return false;
  }
  const size_t pixelCount = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  const size_t required = pixelCount * kChannels + kSlack;
  // The limit itself is refused: 1280 x 720 x 4 + 4096 is exactly 3690496, so a full 1280x720
  // image does not load.
  if (required >= kSizeLimit) {
    return false;
  }
  std::vector<uint8_t> premultiplied;
  try {
    premultiplied.assign(required, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t i = 0; i < pixelCount; ++i) {
    const uint8_t* in = &image.pixels[i * 4];
    uint8_t* out = &premultiplied[i * 4];
    const uint32_t alpha = in[3];
    for (int k = 0; k < 3; ++k) {
      const uint32_t colour = in[2 - k];  // red, green, blue -> blue, green, red
      // Rounds down: a colour of 200 at alpha 128 becomes 25600 / 255 = 100.
      out[k] = static_cast<uint8_t>(alpha == 255 ? colour : colour * alpha / 255);
    }
    out[3] = static_cast<uint8_t>(alpha);
  }
  data_ = std::move(premultiplied);
  width_ = image.width;
  height_ = image.height;
  channels_ = kChannels;
  return true;
}

}  // namespace AlphaGUI
