// SPDX-License-Identifier: GPL-2.0-or-later
// The dark strip along the bottom of the preview.
#pragma once

#include "preview/alpha_base.h"

namespace AlphaGUI {

class RecordPanel : public AlphaBase {
 public:
  RecordPanel() { rect_ = {0, 216, 320, 240}; }
  static constexpr int32_t kHeight = 28;

  void Draw(const AlphaPicture& picture) override { TintRect(picture, rect_, colour_, weight_); }
  void Layout(const Rect& parent) override {
    rect_ = {parent.left, parent.bottom - kHeight, parent.right, parent.bottom};
  }

 private:
  uint32_t colour_ = 0x505050;
  uint8_t weight_ = 30;
};

}  // namespace AlphaGUI
