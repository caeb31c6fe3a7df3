// SPDX-License-Identifier: GPL-2.0-or-later
// The Record button of the bottom strip; a click flips its look at once,
// the host's record call then confirms it through SetRecording.
#pragma once

#include <atomic>

#include "preview/alpha_base.h"
#include "preview/rgb_alpha_data.h"

namespace AlphaGUI {

class RecordButton : public AlphaBase {
 public:
  enum State : int32_t { kNormal = 0, kHover = 1, kPressed = 2, kSwitchedOn = 3 };

  void Load();
  void Draw(const AlphaPicture& picture) override;
  void Layout(const Rect& parent) override;
  void OnHover() override { state_ = kHover; }
  void OnLeave() override { state_ = kNormal; }
  void OnPress() override { state_ = kPressed; }
  void OnClick() override;

  void SetRecording(bool on, uint32_t startTick);
  bool recording() const { return recording_ != 0; }
  uint32_t startTick() const { return startTick_; }
  int32_t state() const { return state_; }

 private:
  RgbAlphaData normal_;   // 124
  RgbAlphaData hover_;    // 125
  RgbAlphaData pressed_;  // 126
  RgbAlphaData onAir_;    // 123
  // Written by the host's record calls and the pointer thread, read by the frame thread.
  std::atomic<uint8_t> recording_{0};
  std::atomic<int32_t> state_{kNormal};
  std::atomic<uint32_t> startTick_{0};
};

}  // namespace AlphaGUI
