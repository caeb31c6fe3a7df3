// SPDX-License-Identifier: GPL-2.0-or-later
// The base of every on-screen control: a rectangle in picture pixels and
// the reactions to the pointer, each doing nothing unless a control cares.
#pragma once

#include <cstdint>

#include "kavo/platform_types.h"
#include "preview/alpha_picture.h"

namespace AlphaGUI {

class AlphaBase {
 public:
  virtual ~AlphaBase() = default;

  virtual void Draw(const AlphaPicture& /*picture*/) {}
  // Places the control against its parent's rectangle.
  virtual void Layout(const Rect& /*parent*/) {}
  virtual void OnHover() {}
  virtual void OnLeave() {}
  virtual void OnClick() {}
  virtual void OnPress() {}

  const Rect& rect() const { return rect_; }
  void SetRect(const Rect& rect) { rect_ = rect; }
  // A control without pixels has an empty rectangle: it contains no point.
  bool Contains(int32_t x, int32_t y) const {
    return x >= rect_.left && x < rect_.right && y >= rect_.top && y < rect_.bottom;
  }

 protected:
  // The rectangle (left, top) plus the size of the control's first image.
  void PlaceAt(int32_t left, int32_t top, int32_t width, int32_t height) {
    rect_ = {left, top, left + width, top + height};
  }

  Rect rect_ = {};
};

}  // namespace AlphaGUI
