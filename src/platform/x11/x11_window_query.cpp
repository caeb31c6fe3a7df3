// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/x11/x11_window_query.h"

#include <cerrno>

#include "platform/x11/x11_error_trap.h"

// Answers questions about windows, each query first getting its display from Connected(), which
// records the error and returns null when the connection cannot be opened. Requests about a
// caller's window run under an error trap, because that window can vanish at any moment.
// GetWindowRect and ScreenToClient answer for the root window without a request, and both write
// their results only on success.
Display* X11WindowQuery::Connected() {
  int error = 0;
  if (!connection_.Open(&error)) {
    *lastError_ = error;
    return nullptr;
  }
  return connection_.display();
}

WindowHandle X11WindowQuery::DesktopWindow() {
  Display* display = Connected();
  return display ? DefaultRootWindow(display) : 0;
}

bool X11WindowQuery::IsWindow(WindowHandle window) {
  Display* display = Connected();
  if (!display || window == 0) {
    return false;
  }
  X11ErrorTrap trap(display);
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, static_cast<Window>(window), &attributes) != 0 &&
         trap.ErrorCode() == 0;
}

bool X11WindowQuery::GetWindowRect(WindowHandle window, Rect* rect) {
  Display* display = Connected();
  if (!display) {
    return false;
  }
  // The desktop covers the screen from its corner; asking the server
  // would cost three round trips on every desktop frame. The size is the
  // one the grabs of this connection last measured.
  if (static_cast<Window>(window) == DefaultRootWindow(display)) {
    *rect = {0, 0, connection_.RootWidth(), connection_.RootHeight()};
    return true;
  }
  X11ErrorTrap trap(display);
  XWindowAttributes attributes;
  int x = 0;
  int y = 0;
  Window child;
  // A request can fail without a recorded X error; BadWindow then stands in, so that a failure
  // does not leave a code of 0.
  if (XGetWindowAttributes(display, static_cast<Window>(window), &attributes) == 0 ||
      !XTranslateCoordinates(display, static_cast<Window>(window), attributes.root, 0, 0, &x, &y, &child) ||
      trap.ErrorCode() != 0) {
    *lastError_ = trap.ErrorCode() != 0 ? trap.ErrorCode() : BadWindow;
    return false;
  }
  // The translated origin is the inside corner and the width leaves out the border, so both sides
  // need it added: x = 100, width 50 and border 2 give 98 to 152.
  const int border = attributes.border_width;
  rect->left = x - border;
  rect->top = y - border;
  rect->right = x + attributes.width + border;
  rect->bottom = y + attributes.height + border;
  return true;
}

bool X11WindowQuery::ScreenToClient(WindowHandle window, int32_t* x, int32_t* y) {
  Display* display = Connected();
  if (!display) {
    return false;
  }
  if (static_cast<Window>(window) == DefaultRootWindow(display)) {
    return true;  // screen and desktop coordinates are the same
  }
  X11ErrorTrap trap(display);
  int clientX = 0;
  int clientY = 0;
  Window child;
  if (!XTranslateCoordinates(display, DefaultRootWindow(display), static_cast<Window>(window), *x, *y,
                             &clientX, &clientY, &child) ||
      trap.ErrorCode() != 0) {
    *lastError_ = trap.ErrorCode() != 0 ? trap.ErrorCode() : BadWindow;
    return false;
  }
  *x = clientX;
  *y = clientY;
  return true;
}
