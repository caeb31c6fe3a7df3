// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/text/freetype_text_renderer.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>

#include <algorithm>
#include FT_FREETYPE_H

namespace {

// Finds a font file through fontconfig, renders its printable ASCII glyphs once with FreeType and
// later copies them into 24-bit boxes. CreateTextRenderer runs FindFontFile, then Load, and hands
// out a renderer only if both succeed. Load fills the glyph table and one shared byte vector;
// DrawText only reads them, so the FreeType objects live no longer than Load runs. The closers let
// unique_ptr release the C objects on every early return.
struct LibraryCloser {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceCloser {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
struct PatternCloser {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using LibraryHandle = std::unique_ptr<FT_LibraryRec_, LibraryCloser>;
using FaceHandle = std::unique_ptr<FT_FaceRec_, FaceCloser>;
using PatternHandle = std::unique_ptr<FcPattern, PatternCloser>;

// fontconfig's best match for the family, regular weight, upright.
bool FindFontFile(const char* family, std::string* file, int* index) {
  PatternHandle pattern(FcPatternCreate());
  if (!pattern) {
    return false;
  }
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  // FcFontMatch needs both substitutions done first: the configuration's rules, then defaults for
  // whatever is still unset.
  if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) {
    return false;
  }
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  PatternHandle match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match || result != FcResultMatch) {
    return false;
  }
  // The string belongs to match, so it is copied into *file before that handle goes.
  FcChar8* path = nullptr;
  if (FcPatternGetString(match.get(), FC_FILE, 0, &path) != FcResultMatch || path == nullptr) {
    return false;
  }
  // A collection file holds several faces; the index stays 0 when the match names none.
  int faceIndex = 0;
  FcPatternGetInteger(match.get(), FC_INDEX, 0, &faceIndex);
  file->assign(reinterpret_cast<const char*>(path));
  *index = faceIndex;
  return true;
}

}  // namespace

std::unique_ptr<ITextRenderer> CreateTextRenderer(const char* family, int lineHeight) {
  if (family == nullptr || lineHeight <= 0) {
    return nullptr;
  }
  std::string file;
  int index = 0;
  if (!FindFontFile(family, &file, &index)) {
    return nullptr;
  }
  auto renderer = std::make_unique<FreeTypeTextRenderer>();
  if (!renderer->Load(file, index, lineHeight)) {
    return nullptr;
  }
  return renderer;
}

bool FreeTypeTextRenderer::Load(const std::string& fontFile, int faceIndex, int lineHeight) {
  FT_Library rawLibrary = nullptr;
  if (FT_Init_FreeType(&rawLibrary) != 0) {
    return false;
  }
  LibraryHandle library(rawLibrary);
  FT_Face rawFace = nullptr;
  if (FT_New_Face(library.get(), fontFile.c_str(), faceIndex, &rawFace) != 0) {
    return false;
  }
  // Declared after library and so destroyed before it: FT_Done_FreeType frees remaining faces
  // itself, and FT_Done_Face would then touch freed memory.
  FaceHandle face(rawFace);
  // A cell request: ascent plus descent is the line height, the way a
  // positive font height is meant on the desktops this text comes from.
  FT_Size_RequestRec request{};
  request.type = FT_SIZE_REQUEST_TYPE_CELL;
  // FreeType counts 64 units to a pixel, so a line height of 16 becomes 1024. The width left at 0
  // follows the height.
  request.height = static_cast<FT_Long>(lineHeight) * 64;
  if (FT_Request_Size(face.get(), &request) != 0) {
    return false;
  }
  const FT_Size_Metrics& metrics = face->size->metrics;
  // Adding 32 rounds to the nearest pixel: 810 units give 842 >> 6 = 13.
  ascent_ = static_cast<int>((metrics.ascender + 32) >> 6);
  lineHeight_ = lineHeight;

  std::vector<uint8_t> bits;
  for (char c = kFirstGlyph; c <= kLastGlyph; ++c) {
    if (FT_Load_Char(face.get(), static_cast<FT_ULong>(c), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) {
      return false;
    }
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    Glyph& glyph = glyphs_[static_cast<size_t>(c - kFirstGlyph)];
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.width = static_cast<int>(bitmap.width);
    glyph.rows = static_cast<int>(bitmap.rows);
    glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    // Glyphs lie back to back without row padding, so offset + row * width + column finds a pixel.
    glyph.offset = bits.size();
    for (int row = 0; row < glyph.rows; ++row) {
      // FreeType's rows are pitch bytes apart, which need not equal the bytes their pixels fill.
      const unsigned char* line = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
      for (int column = 0; column < glyph.width; ++column) {
        // Mono rows pack eight pixels to a byte, highest bit first: column 10 is in byte 1,
        // shifted right by 5. In the other case a byte is one pixel's coverage, on from 128.
        const bool on = bitmap.pixel_mode == FT_PIXEL_MODE_MONO
                            ? (line[column >> 3] >> (7 - (column & 7))) & 1
                            : line[column] >= 128;
        bits.push_back(on ? 1 : 0);
      }
    }
  }
  bits_ = std::move(bits);
  return true;
}

void FreeTypeTextRenderer::DrawText(const char* text, int x, int y, const uint8_t colour[3], uint8_t* box,
                                    int width, int height) const {
  if (text == nullptr || box == nullptr || width <= 0 || height <= 0) {
    return;
  }
  const int baseline = y + ascent_;
  int pen = x;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < kFirstGlyph || *c > kLastGlyph) {
      continue;
    }
    const Glyph& glyph = glyphs_[static_cast<size_t>(*c - kFirstGlyph)];
    const int left = pen + glyph.left;
    const int top = baseline - glyph.top;
    // The part of the glyph inside the box.
    const int firstRow = std::max(0, -top);
    // With top = -3, 10 rows and a box height of 5, rows 3 to 7 are drawn. A glyph wholly outside
    // gets an end at or below its start, so the loops do nothing.
    const int lastRow = std::min(glyph.rows, height - top);
    const int firstColumn = std::max(0, -left);
    const int lastColumn = std::min(glyph.width, width - left);
    for (int row = firstRow; row < lastRow; ++row) {
      const uint8_t* bits = bits_.data() + glyph.offset + static_cast<size_t>(row) * glyph.width;
      // Box rows are packed, width * 3 bytes each. For left = -2, firstColumn is 2 and the row
      // starts at column 0.
      uint8_t* pixel = box + (static_cast<size_t>(top + row) * width + left + firstColumn) * 3;
      for (int column = firstColumn; column < lastColumn; ++column, pixel += 3) {
        if (bits[column] != 0) {
          pixel[0] = colour[0];
          pixel[1] = colour[1];
          pixel[2] = colour[2];
        }
      }
    }
    // Moves on even when the glyph was cut away, so later glyphs keep their places.
    pen += glyph.advance;
  }
}
