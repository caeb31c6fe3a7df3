// SPDX-License-Identifier: GPL-2.0-or-later
// The menu panel's background at the right edge of the preview.
#pragma once

#include "preview/alpha_base.h"
#include "preview/rgb_alpha_data.h"

namespace AlphaGUI {

class MainPanel : public AlphaBase {
 public:
  bool Load() { return background_.LoadPng(122); }
  void Draw(const AlphaPicture& picture) override { BlendImage(rect_, picture, background_); }
  void Layout(const Rect& parent) override {
    const int32_t top = parent.bottom / 2 - background_.height() / 2;
    rect_ = {parent.right - background_.width(), top, parent.right, top + background_.height()};
  }

 private:
  RgbAlphaData background_;
};

}  // namespace AlphaGUI
