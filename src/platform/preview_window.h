// SPDX-License-Identifier: GPL-2.0-or-later
// What the preview needs of the host's window: drawing into it, where the
// pointer is, and a watch on its pointer events that takes nothing away
// from the host.
#pragma once

#include <cstdint>
#include <memory>

#include "kavo/platform_types.h"

// Called on the watch's own thread, never after WaitUntilUnwatched has
// returned on another thread.
class PointerListener {
 public:
  // The pointer moved to (x, y) of the window's client area; true shows
  // the hand cursor over the window, false the window's own.
  virtual bool OnMouseMove(int32_t x, int32_t y) = 0;
  virtual void OnPointerLeave() = 0;
  // The left button, pressed or released while the pointer is inside the
  // window (and the window on top there).
  virtual void OnButtonDown() = 0;
  virtual void OnButtonUp() = 0;

 protected:
  virtual ~PointerListener() = default;
};

class PreviewWindowSystem {
 public:
  virtual ~PreviewWindowSystem() = default;

  virtual bool IsWindow(WindowHandle window) = 0;
  // The pointer in the window's client coordinates.
  virtual bool QueryPointer(WindowHandle window, int32_t* x, int32_t* y) = 0;
  // Draws a top-down picture of 3 bytes per pixel (blue, green, red) with
  // its top-left corner at (x, y) of the window's client area.
  virtual bool PutImage(WindowHandle window, int32_t x, int32_t y, const uint8_t* bgr, int32_t width,
                        int32_t height) = 0;

  // Watches the window's pointer for listener until Unwatch; one window at
  // a time. Unwatch removes every trace and has the window redrawn, without
  // waiting for a listener call in progress: that call may be waiting for a
  // lock the caller of Unwatch holds. WaitUntilUnwatched waits until the
  // calls of the watches ended so far have returned; it is called holding
  // no lock that a listener may take.
  virtual bool Watch(WindowHandle window, PointerListener* listener) = 0;
  virtual void Unwatch() = 0;
  virtual void WaitUntilUnwatched() = 0;
};

// The X11 implementation on display connections of its own.
std::unique_ptr<PreviewWindowSystem> CreatePreviewWindowSystem();
