// SPDX-License-Identifier: GPL-2.0-or-later
#include "preview/alpha_menu_button.h"

namespace AlphaGUI {

namespace {
// Places the menu panel's buttons and paints them. Draw asks Images() for the pair to show, which
// a subclass can swap, while Layout always measures normal_.
constexpr int32_t kTopGap = 6;
}

void AlphaMenuButton::Create(const Rect& rect) {
  // Laid out before its images load: the real place comes with the window.
  Layout(rect);
  LoadImages();
}

void AlphaMenuButton::LoadImages() {
  normal_.LoadPng(normalId_);
  hoverImage_.LoadPng(hoverId_);
}

void AlphaMenuButton::Images(const RgbAlphaData** normal, const RgbAlphaData** hover) const {
  *normal = &normal_;
  *hover = &hoverImage_;
}

void AlphaMenuButton::Draw(const AlphaPicture& picture) {
  const RgbAlphaData* normal = nullptr;
  const RgbAlphaData* hover = nullptr;
  Images(&normal, &hover);
  if (hover_) {
    CopyImage(rect_, picture, *hover);
  } else {
    BlendImage(rect_, picture, *normal);
  }
}

void AlphaMenuButton::Layout(const Rect& parent) {
  // Rows are spaced by the image height: row 2 with 40-pixel images in a parent at 100 starts at
  // 100 + 80 + 6 = 186.
  PlaceAt(parent.left, parent.top + row_ * normal_.height() + kTopGap, normal_.width(), normal_.height());
}

}  // namespace AlphaGUI
