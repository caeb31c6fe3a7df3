// SPDX-License-Identifier: GPL-2.0-or-later
// PNG images from memory as four 8-bit channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct RgbaImage {
  std::vector<uint8_t> pixels;  // red, green, blue, alpha; rows top first
  int32_t width = 0;
  int32_t height = 0;
};

// False for empty, damaged or unsupported data; out is then left alone.
bool DecodePng(const uint8_t* data, size_t size, RgbaImage* out);
