// SPDX-License-Identifier: GPL-2.0-or-later
// Copies of the screen and the mouse cursor over it.
#pragma once

#include <cstdint>

// A grabbed picture: top row first, each row stride bytes apart, pixels of
// bytesPerPixel bytes in the screen's layout. The memory belongs to the
// grabber and stays valid, and writable, until its next grab or release.
struct ScreenPixels {
  uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  int32_t bytesPerPixel = 0;
};

// The cursor image: premultiplied alpha, red, green, blue in each 32-bit
// value (alpha highest), width * height values, top row first. x and y are
// the pointer's position on the screen; the image's top-left corner sits
// at (x - xhot, y - yhot). Valid until the next ReadCursor.
struct CursorImage {
  int32_t x = 0;
  int32_t y = 0;
  int32_t xhot = 0;
  int32_t yhot = 0;
  int32_t width = 0;
  int32_t height = 0;
  const uint32_t* argb = nullptr;
};

class IScreenGrabber {
 public:
  virtual ~IScreenGrabber() = default;
  // The screen's format code (19, 14, 13 or 21), or -1 for a screen whose
  // pixels the module cannot convert.
  virtual int32_t ProbeScreenFormat() = 0;
  // Sets up grabs of width x height pixels; the memory is kept until the
  // next PrepareRegion or the release of the display.
  virtual bool PrepareRegion(int32_t width, int32_t height) = 0;
  // Copies the prepared size from the screen at (x, y). The parts of the
  // region that lie off the screen come out black.
  virtual bool Grab(int32_t x, int32_t y, ScreenPixels* pixels) = 0;
  // False when no cursor image can be had (nothing is drawn then).
  virtual bool ReadCursor(CursorImage* cursor) = 0;
};
