// SPDX-License-Identifier: GPL-2.0-or-later
// Text drawn straight into 24-bit pixel boxes, with the glyphs prepared
// once so that drawing allocates nothing.
#pragma once

#include <cstdint>
#include <memory>

class ITextRenderer {
 public:
  virtual ~ITextRenderer() = default;

  // The height of one line (ascent plus descent), pixels.
  virtual int LineHeight() const = 0;

  // Draws printable ASCII text, the top-left of its line at (x, y), in one
  // solid colour (blue, green, red) without a background, into a box of
  // width x height pixels of 3 bytes (rows top first). Pixels are either
  // left alone or set to the colour, never mixed; glyphs are cut at the
  // box's edges; other characters draw nothing and take no room.
  virtual void DrawText(const char* text, int x, int y, const uint8_t colour[3], uint8_t* box, int width,
                        int height) const = 0;
};

// The face the system's font configuration gives for family (regular
// weight), scaled so that a line is lineHeight pixels high. Null when no
// face can be loaded.
std::unique_ptr<ITextRenderer> CreateTextRenderer(const char* family, int lineHeight);
