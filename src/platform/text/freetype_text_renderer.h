// SPDX-License-Identifier: GPL-2.0-or-later
// ITextRenderer over FreeType, with the face found through fontconfig.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/text_renderer.h"

class FreeTypeTextRenderer : public ITextRenderer {
 public:
  // Renders every printable ASCII glyph of the font file once, as
  // two-level bitmaps: the drawing copies them without mixing colours.
  // False when the file cannot be used.
  bool Load(const std::string& fontFile, int faceIndex, int lineHeight);

  int LineHeight() const override { return lineHeight_; }
  void DrawText(const char* text, int x, int y, const uint8_t colour[3], uint8_t* box, int width,
                int height) const override;

 private:
  static constexpr char kFirstGlyph = ' ';
  static constexpr char kLastGlyph = '~';

  struct Glyph {
    int left = 0;  // from the pen to the bitmap's first column
    int top = 0;   // from the baseline up to the bitmap's first row
    int width = 0;
    int rows = 0;
    int advance = 0;    // whole pixels, as hinted
    size_t offset = 0;  // into bits_
  };

  std::array<Glyph, kLastGlyph - kFirstGlyph + 1> glyphs_{};
  std::vector<uint8_t> bits_;  // one byte per pixel, 0 or 1
  int ascent_ = 0;
  int lineHeight_ = 0;
};
