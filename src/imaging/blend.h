// SPDX-License-Identifier: GPL-2.0-or-later
// Drawing small images into 24-bit pictures (blue, green, red, rows top
// first). The source's top-left corner goes to (left, top); whatever falls
// outside the picture is cut off.
#pragma once

#include <cstdint>

// source: 4 bytes per pixel, blue, green, red premultiplied by alpha, alpha.
// A pixel of alpha 0 leaves the picture alone; 255 replaces it.
void BlendAlpha(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* picture,
                int pictureWidth, int pictureHeight, int left, int top);

// source: 3 bytes per pixel. A pixel whose bytes are the key colour
// (0xRRGGBB) leaves the picture alone; any other replaces it.
void BlendKey(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* picture,
              int pictureWidth, int pictureHeight, int left, int top, uint32_t key);
