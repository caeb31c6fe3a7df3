// SPDX-License-Identifier: GPL-2.0-or-later
// Draws the cursor, or the highlight disc in its place, into a grabbed
// screen picture in the screen's own format, before it is scaled. Whatever
// falls outside the picture is cut off.
#pragma once

#include <cstdint>

#include "platform/screen_grabber.h"

// argb: premultiplied, alpha in the top byte (what the cursor image holds).
void PaintPremultipliedArgb(ScreenPixels& picture, int32_t screenFormat, const uint32_t* argb, int32_t width,
                            int32_t height, int32_t left, int32_t top);
// rgba: red, green, blue, alpha bytes, not premultiplied (a decoded PNG).
void PaintRgba(ScreenPixels& picture, int32_t screenFormat, const uint8_t* rgba, int32_t width,
               int32_t height, int32_t left, int32_t top);
