// SPDX-License-Identifier: GPL-2.0-or-later
// Draws the five red discs that the desktop capture shows in place of the
// cursor when highlighting is on (resources 147 to 151: 16, 24, 32, 48 and
// 64 pixels square). Opaque red with a smooth edge on a transparent ground.
// Run by hand when the artwork changes:
//   kavo_draw_highlight_discs resources/images
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

constexpr int kSamples = 8;  // per axis, for the edge's coverage

struct Disc {
  int size;
  const char* name;
};

constexpr Disc kDiscs[] = {
    {16, "147-highlight-16.png"}, {24, "148-highlight-24.png"}, {32, "149-highlight-32.png"},
    {48, "150-highlight-48.png"}, {64, "151-highlight-64.png"},
};

std::vector<uint8_t> DrawDisc(int size) {
  std::vector<uint8_t> rgba(size_t(size) * size * 4, 0);
  const double centre = size / 2.0;
  const double radius = size / 2.0 - 0.5;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int inside = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double dx = x + (sx + 0.5) / kSamples - centre;
          const double dy = y + (sy + 0.5) / kSamples - centre;
          inside += dx * dx + dy * dy <= radius * radius;
        }
      }
      uint8_t* p = &rgba[(size_t(y) * size + x) * 4];
      const int alpha = (inside * 255 + kSamples * kSamples / 2) / (kSamples * kSamples);
      if (alpha > 0) {
        p[0] = 255;
        p[3] = uint8_t(alpha);
      }
    }
  }
  return rgba;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s IMAGES_DIR\n", argv[0]);
    return 2;
  }
  for (const Disc& disc : kDiscs) {
    const std::string path = std::string(argv[1]) + "/" + disc.name;
    const std::vector<uint8_t> rgba = DrawDisc(disc.size);
    if (!stbi_write_png(path.c_str(), disc.size, disc.size, 4, rgba.data(), disc.size * 4)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
