// SPDX-License-Identifier: GPL-2.0-or-later
// Drawing small images into 24-bit pictures (blue, green, red, rows top
// first). The source's top-left corner goes to (left, top); whatever falls
// outside the picture is cut off.
#pragma once

#include <cstdint>
#include <vector>

// A 4-byte image (blue, green, red premultiplied by alpha, alpha) made
// ready once for blending into many pictures: per picture byte, the
// source's share (colour x alpha) and the picture's weight (255 - alpha),
// so that a blend is one multiply-add per byte without branches.
class AlphaSource {
 public:
  // False (and empty) when the buffer cannot be had.
  bool Assign(const uint8_t* source, int width, int height);
  void Clear();

  bool IsEmpty() const { return width_ == 0; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  friend void BlendAlpha(const AlphaSource&, uint8_t*, int, int, int, int);
  std::vector<uint16_t> share_;   // width x height x 3
  std::vector<uint16_t> weight_;  // width x height x 3
  int width_ = 0;
  int height_ = 0;
};

// Each picture byte becomes (picture x (255 - A) + source x A) / 255: a
// pixel of alpha 0 leaves the picture alone, 255 replaces it.
void BlendAlpha(const AlphaSource& source, uint8_t* picture, int pictureWidth, int pictureHeight, int left,
                int top);

// source: 3 bytes per pixel. A pixel whose bytes are the key colour
// (0xRRGGBB) leaves the picture alone; any other replaces it.
void BlendKey(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* picture, int pictureWidth,
              int pictureHeight, int left, int top, uint32_t key);
