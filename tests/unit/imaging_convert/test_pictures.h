// SPDX-License-Identifier: GPL-2.0-or-later
// Small pictures shared by the conversion tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

// Supplies input pictures to the conversion tests. RandomBytes gives unstructured bytes that
// repeat for the same seed, while GradientPicture computes a B, G, R picture from the pixel
// position alone, three bytes a pixel with no padding between rows.
struct BGR {
  uint8_t b, g, r;
  bool operator==(const BGR&) const = default;
};

struct YCbCr {
  uint8_t y, cb, cr;
};

inline std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  // The distribution works on int because the standard does not allow uint8_t as its result type;
  // 0 to 255 then fits the cast.
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) {
    b = static_cast<uint8_t>(byte(generator));
  }
  return bytes;
}

// A photo-like picture: smooth colour ramps with a few hard edges (a dark
// disc, a bright bar, a checker corner).
inline std::vector<uint8_t> GradientPicture(int width, int height) {
  std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      uint8_t* p = &bgr[(static_cast<size_t>(row) * width + column) * 3];
      // The ramps keep b in 40..199, g in 30..209 and r in 81..200, so the casts below lose
      // nothing.
      int b = 40 + 160 * column / width;
      int g = 30 + 180 * row / height;
      int r = 200 - 120 * (column + row) / (width + height);
      const int dx = column - width / 3, dy = row - height / 2;
      if (dx * dx + dy * dy < (height / 5) * (height / 5)) {
        b /= 4, g /= 3, r /= 2;
      }
      // Both bounds are exclusive, so the bar is five columns wide: 61 to 65 at width 90.
      if (column > width * 2 / 3 && column < width * 2 / 3 + 6) {
        b = g = r = 250;
      }
      if (row < height / 4 && column < width / 4 && ((row / 4 + column / 4) % 2 == 0)) {
        b = 10, g = 200, r = 60;
      }
      p[0] = static_cast<uint8_t>(b);
      p[1] = static_cast<uint8_t>(g);
      p[2] = static_cast<uint8_t>(r);
    }
  }
  return bgr;
}
