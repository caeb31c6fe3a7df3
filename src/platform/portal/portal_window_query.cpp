// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/portal/portal_window_query.h"

// Gives any handle the newest picture's bounds, 0 x 0 before the first.
bool PortalWindowQuery::GetWindowRect(WindowHandle, Rect* rect) {
  int32_t width = 0, height = 0;
  stream_.PictureSize(&width, &height);
  *rect = Rect{0, 0, width, height};
  return true;
}
