// SPDX-License-Identifier: GPL-2.0-or-later
// The network icon of the bottom strip: 0 (worst) to 3 (best) from the
// send queue; anything outside draws as the nearest end.
#pragma once

#include <atomic>

#include "preview/alpha_base.h"
#include "preview/rgb_alpha_data.h"

namespace AlphaGUI {

class NetInfoStatic : public AlphaBase {
 public:
  static constexpr int32_t kNoLevel = 250;

  void Load();
  void Draw(const AlphaPicture& picture) override;
  void Layout(const Rect& parent) override;

  void SetLevel(int32_t level) { level_ = level; }
  int32_t level() const { return level_; }

 private:
  RgbAlphaData levels_[4];  // 127, 153, 154, 155
  std::atomic<int32_t> level_{kNoLevel};
};

}  // namespace AlphaGUI
