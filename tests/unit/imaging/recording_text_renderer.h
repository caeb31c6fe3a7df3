// SPDX-License-Identifier: GPL-2.0-or-later
// A text renderer for tests: records each call and marks the one pixel at
// its pen position.
#pragma once

#include <string>
#include <vector>

#include "platform/text_renderer.h"

struct DrawCall {
  std::string text;
  int x, y;
  uint8_t blue;
};

class RecordingTextRenderer : public ITextRenderer {
 public:
  explicit RecordingTextRenderer(std::vector<DrawCall>* calls) : calls_(calls) {}
  int LineHeight() const override { return 16; }
  void DrawText(const char* text, int x, int y, const uint8_t colour[3], uint8_t* box, int width,
                int) const override {
    calls_->push_back({text, x, y, colour[0]});
    uint8_t* pixel = box + (static_cast<size_t>(y) * width + x) * 3;
    pixel[0] = colour[0];
    pixel[1] = colour[1];
    pixel[2] = colour[2];
  }

 private:
  std::vector<DrawCall>* calls_;
};
