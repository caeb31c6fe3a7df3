// SPDX-License-Identifier: GPL-2.0-or-later
// What the artwork generators draw with: a straight-alpha RGBA canvas in
// floats, shapes filled with sub-sampled edges, and text through FreeType.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Colour {
  float r, g, b;
};

class Canvas {
 public:
  Canvas(int width, int height, int samples = 4);

  int width() const { return width_; }
  int height() const { return height_; }

  // "Over" compositing of one pixel.
  void Over(int x, int y, Colour c, float a);
  // Fills the pixels inside a shape, covered by the share of sub-samples
  // for which inside(x, y) holds.
  template <typename Inside>
  void Fill(Colour c, float alpha, Inside inside) {
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        int hits = 0;
        for (int sy = 0; sy < samples_; ++sy) {
          for (int sx = 0; sx < samples_; ++sx) {
            hits += inside(x + (sx + 0.5f) / samples_, y + (sy + 0.5f) / samples_) ? 1 : 0;
          }
        }
        Over(x, y, c, alpha * hits / (samples_ * samples_));
      }
    }
  }
  // Rounded to 8-bit RGBA rows; false when the file cannot be written.
  bool WritePng(const std::string& path) const;

 private:
  int width_;
  int height_;
  int samples_;
  std::vector<float> px_;
};

bool InRoundedRect(float x, float y, float left, float top, float right, float bottom, float r);
bool InTriangle(float x, float y, float ax, float ay, float bx, float by, float cx, float cy);
// Within half of width of the segment (ax, ay)-(bx, by).
bool NearSegment(float x, float y, float ax, float ay, float bx, float by, float halfWidth);

struct Run {
  const char* text;
  Colour colour;
};

// A FreeType face found through fontconfig ("Liberation Sans:bold").
class TextFace {
 public:
  TextFace(const char* pattern, int pixelSize);
  ~TextFace();
  TextFace(const TextFace&) = delete;
  TextFace& operator=(const TextFace&) = delete;

  bool IsOpen() const { return face_ != nullptr; }
  int Advance(const std::vector<Run>& runs) const;
  // Draws the runs one after another on one baseline, centred in [left, right].
  bool Draw(Canvas& canvas, const std::vector<Run>& runs, int left, int right, int baseline) const;

 private:
  void* library_ = nullptr;
  void* face_ = nullptr;
};
