// SPDX-License-Identifier: GPL-2.0-or-later
// A button of the menu panel: its normal image blended, its hover image
// copied as an opaque block. row is its place in the panel (0 at the top).
#pragma once

#include <atomic>

#include "preview/alpha_base.h"
#include "preview/rgb_alpha_data.h"

namespace AlphaGUI {

class AlphaMenuButton : public AlphaBase {
 public:
  // Places the button against rect, then loads its images.
  void Create(const Rect& rect);
  void Draw(const AlphaPicture& picture) override;
  void Layout(const Rect& parent) override;
  void OnHover() override { hover_ = 1; }
  void OnLeave() override { hover_ = 0; }

  bool hover() const { return hover_ != 0; }

 protected:
  AlphaMenuButton(int32_t row, int32_t normalId, int32_t hoverId)
      : row_(row), normalId_(normalId), hoverId_(hoverId) {}
  // The images the button shows now: (normal, hover).
  virtual void Images(const RgbAlphaData** normal, const RgbAlphaData** hover) const;
  virtual void LoadImages();

  RgbAlphaData normal_;
  RgbAlphaData hoverImage_;

 private:
  int32_t row_;
  int32_t normalId_;
  int32_t hoverId_;
  std::atomic<uint8_t> hover_{0};
};

class AlphaStartButton : public AlphaMenuButton {
 public:
  AlphaStartButton() : AlphaMenuButton(0, 132, 133) {}
};

class AlphaSettingButton : public AlphaMenuButton {
 public:
  AlphaSettingButton() : AlphaMenuButton(2, 134, 135) {}
};

class AlphaVideoButton : public AlphaMenuButton {
 public:
  AlphaVideoButton() : AlphaMenuButton(3, 156, 157) {}
};

}  // namespace AlphaGUI
