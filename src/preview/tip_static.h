// SPDX-License-Identifier: GPL-2.0-or-later
// The chevron at the right edge that shows for a moment when the pointer
// enters the preview: glowing first (phase 0), then plain (phase 1).
#pragma once

#include <atomic>

#include "preview/alpha_base.h"
#include "preview/rgb_alpha_data.h"

namespace AlphaGUI {

class TipStatic : public AlphaBase {
 public:
  void Load() {
    glowing_.LoadPng(120);
    plain_.LoadPng(121);
  }
  void Draw(const AlphaPicture& picture) override { BlendImage(rect_, picture, phase_ ? plain_ : glowing_); }
  void Layout(const Rect& parent) override {
    const int32_t top = parent.bottom / 2 - glowing_.height() / 2;
    rect_ = {parent.right - glowing_.width() - 4, top, parent.right - 4, top + glowing_.height()};
  }

  void SetPhase(int32_t phase) { phase_ = phase; }

 private:
  RgbAlphaData glowing_;  // 120
  RgbAlphaData plain_;    // 121
  std::atomic<int32_t> phase_{0};
};

}  // namespace AlphaGUI
