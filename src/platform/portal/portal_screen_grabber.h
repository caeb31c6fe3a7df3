// SPDX-License-Identifier: GPL-2.0-or-later
// Grabs of the screen cast's newest picture (B G R x, screen format 19),
// in the stream's own coordinates, with the cursor from its metadata.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/portal/pipewire_screen_stream.h"
#include "platform/portal/portal_screen_cast.h"
#include "platform/screen_grabber.h"

class PortalScreenGrabber : public IScreenGrabber {
 public:
  PortalScreenGrabber(PortalScreenCast& cast, PipewireScreenStream& stream, int32_t* lastError)
      : cast_(cast), stream_(stream), lastError_(lastError) {}

  int32_t ProbeScreenFormat() override;
  bool PrepareRegion(int32_t width, int32_t height) override;
  bool Grab(int32_t x, int32_t y, ScreenPixels* pixels) override;
  bool ReadCursor(CursorImage* cursor) override;
  void Release();

 private:
  PortalScreenCast& cast_;
  PipewireScreenStream& stream_;
  int32_t* lastError_;
  std::vector<uint8_t> region_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint32_t> cursorPixels_;
};
