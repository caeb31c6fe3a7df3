// SPDX-License-Identifier: GPL-2.0-or-later
#include "preview/net_info_static.h"

#include <algorithm>

namespace AlphaGUI {

namespace {
// Loads four network-level icons and draws the one for the current level.
constexpr int32_t kLevelImages[4] = {127, 153, 154, 155};
}

void NetInfoStatic::Load() {
  for (int i = 0; i < 4; ++i) {
    levels_[i].LoadPng(kLevelImages[i]);
  }
}

void NetInfoStatic::Draw(const AlphaPicture& picture) {
  // The initial kNoLevel, 250, clamps to 3, so the last icon shows until a level is set.
  BlendImage(rect_, picture, levels_[std::clamp(level_.load(), 0, 3)]);
}

void NetInfoStatic::Layout(const Rect& parent) {
  PlaceAt(parent.right - 32, parent.top + 8, levels_[0].width(), levels_[0].height());
}

}  // namespace AlphaGUI
