// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/png_image.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

// The module's one copy of the decoder: every PNG user calls DecodePng.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace {

// Decodes a PNG held in memory into an RgbaImage through stb_image. DecodePng owns stb's buffer
// through this deleter, so the buffer is freed on every return after the pixels are copied out.
struct StbFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, RgbaImage* out) {
  // stb takes the length as an int, so anything above INT_MAX is refused before the cast.
  if (data == nullptr || size == 0 || size > INT_MAX || out == nullptr) {
    return false;
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  // The final 4 makes stb deliver four channels whatever the PNG stores.
  std::unique_ptr<stbi_uc, StbFree> pixels(
      stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 4));
  if (!pixels || width <= 0 || height <= 0) {
    return false;
  }
  try {
    out->pixels.assign(pixels.get(), pixels.get() + static_cast<size_t>(width) * height * 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  out->width = width;
  out->height = height;
  return true;
}
