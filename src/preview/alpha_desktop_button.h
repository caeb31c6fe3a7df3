// SPDX-License-Identifier: GPL-2.0-or-later
// The screen-capture button: "Screen capture" while the camera is the
// source, "Stop capture" while the desktop is.
#pragma once

#include "preview/alpha_menu_button.h"

namespace AlphaGUI {

class AlphaDesktopButton : public AlphaMenuButton {
 public:
  AlphaDesktopButton() : AlphaMenuButton(1, 130, 131) {}

  void SetDesktopActive(bool on) { desktopActive_ = on ? 1 : 0; }
  bool desktopActive() const { return desktopActive_ != 0; }

 private:
  void Images(const RgbAlphaData** normal, const RgbAlphaData** hover) const override {
    if (desktopActive_) {
      *normal = &stopNormal_;
      *hover = &stopHover_;
    } else {
      AlphaMenuButton::Images(normal, hover);
    }
  }
  void LoadImages() override {
    AlphaMenuButton::LoadImages();
    stopNormal_.LoadPng(141);
    stopHover_.LoadPng(140);
  }

  RgbAlphaData stopNormal_;  // 141
  RgbAlphaData stopHover_;   // 140
  std::atomic<uint8_t> desktopActive_{0};
};

}  // namespace AlphaGUI
