// SPDX-License-Identifier: GPL-2.0-or-later
// Draws the logo that marks every picture (resource 136): a translucent
// rounded badge with a play mark and the product's name. Run by hand when
// the artwork changes:  kavo_draw_logo resources/images/136-logo.png
#include <cstdio>

#include "art_canvas.h"

namespace {

constexpr int kWidth = 123;
constexpr int kHeight = 42;

constexpr Colour kBadge{0.11f, 0.15f, 0.24f};
constexpr float kBadgeAlpha = 0.70f;
constexpr Colour kAccent{1.0f, 0.55f, 0.12f};
constexpr Colour kWhite{1.0f, 1.0f, 1.0f};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  const TextFace face("Liberation Sans:bold", 17);
  if (!face.IsOpen()) {
    std::fprintf(stderr, "no bold sans-serif face\n");
    return 1;
  }

  Canvas canvas(kWidth, kHeight);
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
  if (!face.Draw(canvas, {{"Kavo", kWhite}, {"Video", kAccent}}, 34, kWidth - 4, 27)) {
    std::fprintf(stderr, "text could not be drawn\n");
    return 1;
  }
  if (!canvas.WritePng(argv[1])) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
