// SPDX-License-Identifier: GPL-2.0-or-later
// Draws the logo that marks every picture (resource 136): a translucent
// rounded badge with a play mark and the product's name. Run by hand when
// the artwork changes:  kavo_draw_logo resources/images/136-logo.png
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

constexpr int kWidth = 123;
constexpr int kHeight = 42;
constexpr int kSamples = 4;  // per axis, for smooth shape edges

struct Colour {
  float r, g, b;
};

constexpr Colour kBadge{0.11f, 0.15f, 0.24f};
constexpr float kBadgeAlpha = 0.70f;
constexpr Colour kAccent{1.0f, 0.55f, 0.12f};
constexpr Colour kWhite{1.0f, 1.0f, 1.0f};

// Straight-alpha RGBA in floats; "over" compositing.
struct Canvas {
  std::vector<float> px = std::vector<float>(kWidth * kHeight * 4, 0.0f);

  void Over(int x, int y, Colour c, float a) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight || a <= 0.0f) {
      return;
    }
    float* p = &px[(y * kWidth + x) * 4];
    const float outA = a + p[3] * (1.0f - a);
    const auto mix = [&](float src, float dst) { return (src * a + dst * p[3] * (1.0f - a)) / outA; };
    p[0] = mix(c.r, p[0]);
    p[1] = mix(c.g, p[1]);
    p[2] = mix(c.b, p[2]);
    p[3] = outA;
  }

  // Fills the pixels inside a shape, covered by the share of sub-samples
  // for which inside(x, y) holds.
  template <typename Inside>
  void Fill(Colour c, float alpha, Inside inside) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        int hits = 0;
        for (int sy = 0; sy < kSamples; ++sy) {
          for (int sx = 0; sx < kSamples; ++sx) {
            hits += inside(x + (sx + 0.5f) / kSamples, y + (sy + 0.5f) / kSamples) ? 1 : 0;
          }
        }
        Over(x, y, c, alpha * hits / (kSamples * kSamples));
      }
    }
  }
};

bool InRoundedRect(float x, float y, float left, float top, float right, float bottom, float r) {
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
  return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
}

std::string FindBoldSans() {
  std::string file;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Liberation Sans:bold"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcChar8* path = nullptr;
  if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
    file = reinterpret_cast<const char*>(path);
  }
  if (match != nullptr) {
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return file;
}

struct Run {
  const char* text;
  Colour colour;
};

// Draws the runs one after another on one baseline, centred in [left, right].
bool DrawText(Canvas& canvas, FT_Face face, const std::vector<Run>& runs, int left, int right, int baseline) {
  int total = 0;
  for (const Run& run : runs) {
    for (const char* c = run.text; *c; ++c) {
      if (FT_Load_Char(face, static_cast<FT_ULong>(*c), FT_LOAD_DEFAULT) != 0) {
        return false;
      }
      total += static_cast<int>(face->glyph->advance.x >> 6);
    }
  }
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
          canvas.Over(pen + g->bitmap_left + static_cast<int>(col),
                      baseline - g->bitmap_top + static_cast<int>(row), run.colour, coverage);
        }
      }
      pen += static_cast<int>(g->advance.x >> 6);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  const std::string font = FindBoldSans();
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (font.empty() || FT_Init_FreeType(&library) != 0 || FT_New_Face(library, font.c_str(), 0, &face) != 0 ||
      FT_Set_Pixel_Sizes(face, 0, 17) != 0) {
    std::fprintf(stderr, "no bold sans-serif face\n");
    return 1;
  }

  Canvas canvas;
  canvas.Fill(kBadge, kBadgeAlpha, [](float x, float y) {
    return InRoundedRect(x, y, 0.5f, 0.5f, kWidth - 0.5f, kHeight - 0.5f, 10.0f);
  });
  // The play mark: an accent disc with a white triangle.
  const float cx = 19.0f;
  const float cy = kHeight / 2.0f;
  canvas.Fill(kAccent, 1.0f,
              [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 12.0f * 12.0f; });
  canvas.Fill(kWhite, 1.0f, [&](float x, float y) {
    return InTriangle(x, y, cx - 4.0f, cy - 6.5f, cx - 4.0f, cy + 6.5f, cx + 7.0f, cy);
  });
  const bool drawn = DrawText(canvas, face, {{"Kavo", kWhite}, {"Video", kAccent}}, 34, kWidth - 4, 27);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  if (!drawn) {
    std::fprintf(stderr, "text could not be drawn\n");
    return 1;
  }

  std::vector<uint8_t> rgba(canvas.px.size());
  for (size_t i = 0; i < rgba.size(); ++i) {
    rgba[i] = static_cast<uint8_t>(std::lround(std::clamp(canvas.px[i], 0.0f, 1.0f) * 255.0f));
  }
  if (stbi_write_png(argv[1], kWidth, kHeight, 4, rgba.data(), kWidth * 4) == 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
