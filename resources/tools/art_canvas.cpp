// SPDX-License-Identifier: GPL-2.0-or-later
#include "art_canvas.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

// Composites coloured shapes and text into a float RGBA image and saves it as a PNG. Drawing ends
// in Over, which blends one pixel into px_; TextFace::Draw sends it glyph coverage, and the In...
// and Near... tests are predicates for filling shapes. TextFace finds a font file through
// fontconfig and keeps it open in FreeType, so check IsOpen before Advance or Draw. The canvas
// starts fully transparent, and WritePng converts it to bytes.
Canvas::Canvas(int width, int height, int samples)
    : width_(width), height_(height), samples_(samples), px_(size_t(width) * height * 4, 0.0f) {}

void Canvas::Over(int x, int y, Colour c, float a) {
  // Pixels off the canvas are dropped, so shapes and glyphs may overhang it. Refusing zero
  // coverage also keeps outA above zero for the division in mix.
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || a <= 0.0f) {
    return;
  }
  float* p = &px_[(size_t(y) * width_ + x) * 4];
  const float outA = a + p[3] * (1.0f - a);
  // Colours are stored unweighted by alpha, hence the division: white at 0.5 over an empty pixel
  // stays 1.0 with alpha 0.5, where a premultiplied result would be 0.5.
  const auto mix = [&](float src, float dst) { return (src * a + dst * p[3] * (1.0f - a)) / outA; };
  p[0] = mix(c.r, p[0]);
  p[1] = mix(c.g, p[1]);
  p[2] = mix(c.b, p[2]);
  p[3] = outA;
}

bool Canvas::WritePng(const std::string& path) const {
  std::vector<uint8_t> rgba(px_.size());
  for (size_t i = 0; i < rgba.size(); ++i) {
    rgba[i] = static_cast<uint8_t>(std::lround(std::clamp(px_[i], 0.0f, 1.0f) * 255.0f));
  }
  return stbi_write_png(path.c_str(), width_, height_, 4, rgba.data(), width_ * 4) != 0;
}

bool InRoundedRect(float x, float y, float left, float top, float right, float bottom, float r) {
  // (cx, cy) is the nearest point of the rectangle shrunk by r; staying within r of it rounds the
  // corners. r may be at most half the shorter side, or clamp's bounds would cross.
  const float cx = std::clamp(x, left + r, right - r);
  const float cy = std::clamp(y, top + r, bottom - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r && x >= left && x <= right && y >= top &&
         y <= bottom;
}

bool InTriangle(float x, float y, float ax, float ay, float bx, float by, float cx, float cy) {
  const auto side = [](float px, float py, float qx, float qy, float rx, float ry) {
    return (qx - px) * (ry - py) - (qy - py) * (rx - px);
  };
  const float d1 = side(ax, ay, bx, by, x, y);
  const float d2 = side(bx, by, cx, cy, x, y);
  const float d3 = side(cx, cy, ax, ay, x, y);
  // Accepting all signs positive or all negative makes the corner order irrelevant; points on an
  // edge count as inside.
  return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
}

bool NearSegment(float x, float y, float ax, float ay, float bx, float by, float halfWidth) {
  const float dx = bx - ax;
  const float dy = by - ay;
  const float lengthSquared = dx * dx + dy * dy;
  // Clamping the projection to the segment gives it round ends. A zero-length segment takes t = 0
  // and becomes a disc around (ax, ay).
  const float t =
      lengthSquared > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / lengthSquared, 0.0f, 1.0f) : 0;
  const float ex = ax + t * dx - x;
  const float ey = ay + t * dy - y;
  return ex * ex + ey * ey <= halfWidth * halfWidth;
}

namespace {

std::string FindFace(const char* name) {
  std::string file;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcChar8* path = nullptr;
  if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
    // The path belongs to match, so it is copied before match is destroyed.
    file = reinterpret_cast<const char*>(path);
  }
  if (match != nullptr) {
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return file;
}

}  // namespace

TextFace::TextFace(const char* pattern, int pixelSize) {
  const std::string file = FindFace(pattern);
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (file.empty() || FT_Init_FreeType(&library) != 0) {
    return;
  }
  // Stored before the face is opened, so the destructor releases the library even when a later
  // step fails and face_ stays null.
  library_ = library;
  if (FT_New_Face(library, file.c_str(), 0, &face) != 0) {
    return;
  }
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize)) != 0) {
    FT_Done_Face(face);
    return;
  }
  face_ = face;
}

TextFace::~TextFace() {
  if (face_ != nullptr) {
    FT_Done_Face(static_cast<FT_Face>(face_));
  }
  if (library_ != nullptr) {
    FT_Done_FreeType(static_cast<FT_Library>(library_));
  }
}

int TextFace::Advance(const std::vector<Run>& runs) const {
  FT_Face face = static_cast<FT_Face>(face_);
  int total = 0;
  for (const Run& run : runs) {
    for (const char* c = run.text; *c; ++c) {
      if (FT_Load_Char(face, static_cast<FT_ULong>(*c), FT_LOAD_DEFAULT) != 0) {
        return -1;
      }
      // Advances are in 1/64 pixel: 640 becomes 10. Draw truncates the same way, so the measured
      // width agrees with the pen's steps.
      total += static_cast<int>(face->glyph->advance.x >> 6);
    }
  }
  return total;
}

bool TextFace::Draw(Canvas& canvas, const std::vector<Run>& runs, int left, int right, int baseline) const {
  FT_Face face = static_cast<FT_Face>(face_);
  const int total = Advance(runs);
  if (total < 0) {
    return false;
  }
  // A text 69 wide in 0 to 89 starts at 10; one wider than the span starts at left and runs past
  // right.
  int pen = left + std::max(0, (right - left - total) / 2);
  for (const Run& run : runs) {
    for (const char* c = run.text; *c; ++c) {
      if (FT_Load_Char(face, static_cast<FT_ULong>(*c), FT_LOAD_RENDER) != 0) {
        return false;
      }
      const FT_GlyphSlot g = face->glyph;
      for (unsigned row = 0; row < g->bitmap.rows; ++row) {
        for (unsigned col = 0; col < g->bitmap.width; ++col) {
          const float coverage = g->bitmap.buffer[row * g->bitmap.pitch + col] / 255.0f;
          // bitmap_top counts upwards from the baseline while canvas rows grow downwards, hence
          // the subtraction.
          canvas.Over(pen + g->bitmap_left + static_cast<int>(col),
                      baseline - g->bitmap_top + static_cast<int>(row), run.colour, coverage);
        }
      }
      pen += static_cast<int>(g->advance.x >> 6);
    }
  }
  return true;
}
