// SPDX-License-Identifier: GPL-2.0-or-later
// A preview window without a display: remembers the last picture drawn and
// puts the pointer wherever a test says.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/preview_window.h"

// Stands in for the window system so that tests can read back pixels: PutImage keeps a copy of the
// picture, and ShownPixel looks into it. QueryPointer answers from pointerX and pointerY, which
// start outside at -1.
class FakePreviewWindowSystem : public PreviewWindowSystem {
 public:
  bool IsWindow(WindowHandle window) override { return window != 0; }
  bool QueryPointer(WindowHandle, int32_t* x, int32_t* y) override {
    *x = pointerX;
    *y = pointerY;
    return true;
  }
  bool PutImage(WindowHandle, int32_t, int32_t, const uint8_t* bgr, int32_t width, int32_t height) override {
    shown.assign(bgr, bgr + static_cast<size_t>(width) * height * 3);
    shownWidth = width;
    ++shownCount;
    return true;
  }
  bool Watch(WindowHandle, PointerListener* l) override {
    listener = l;
    return true;
  }
  void Unwatch() override { listener = nullptr; }
  void WaitUntilUnwatched() override {}

  const uint8_t* ShownPixel(int32_t x, int32_t y) const {
    // Uses the width of the last picture, so it needs an earlier PutImage and a point inside it.
    // At width 320, (6, 21) starts at byte (21 * 320 + 6) * 3 = 20178.
    return &shown[(static_cast<size_t>(y) * shownWidth + x) * 3];
  }

  int32_t pointerX = -1;
  int32_t pointerY = -1;
  PointerListener* listener = nullptr;
  std::vector<uint8_t> shown;
  int32_t shownWidth = 0;
  int shownCount = 0;
};
