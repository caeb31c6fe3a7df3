// SPDX-License-Identifier: GPL-2.0-or-later
#include "preview/record_button.h"

namespace AlphaGUI {

// Keeps the button's look in two atomics: recording_, which wins in Draw, and state_, which the
// pointer handlers set. A click changes both at once, while SetRecording replaces recording_ and
// the start tick but leaves state_ alone.
void RecordButton::Load() {
  normal_.LoadPng(124);
  hover_.LoadPng(125);
  pressed_.LoadPng(126);
  onAir_.LoadPng(123);
}

void RecordButton::Draw(const AlphaPicture& picture) {
  if (recording_) {
    BlendImage(rect_, picture, onAir_);
    return;
  }
  switch (state_) {
    case kHover:
      BlendImage(rect_, picture, hover_);
      break;
    case kPressed:
      BlendImage(rect_, picture, pressed_);
      break;
    case kSwitchedOn:
      BlendImage(rect_, picture, onAir_);
      break;
    default:
      BlendImage(rect_, picture, normal_);
      break;
  }
}

void RecordButton::Layout(const Rect& parent) {
  PlaceAt(parent.right - 108, parent.top + 2, normal_.width(), normal_.height());
}

void RecordButton::OnClick() {
  recording_ = recording_ ? 0 : 1;
  // After a click that switches recording off, the pointer is still over the button, hence hover.
  state_ = recording_ ? kSwitchedOn : kHover;
}

void RecordButton::SetRecording(bool on, uint32_t startTick) {
  recording_ = on ? 1 : 0;
  startTick_ = startTick;
}

}  // namespace AlphaGUI
