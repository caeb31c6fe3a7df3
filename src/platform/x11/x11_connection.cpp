// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/x11/x11_connection.h"

#include <X11/Xlib-xcb.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/x11/x11_error_trap.h"

namespace {

// The displays of servers that went away, which are never closed (see
// Close): held here rather than dropped, so that each stays accounted for
// instead of looking like a connection someone forgot to close. One small
// record per lost server.
void KeepAbandoned(Display* display) {
  static std::mutex mutex;
  static auto* const abandoned = new std::vector<Display*>();  // outlives the statics freed at exit
  std::lock_guard<std::mutex> guard(mutex);
  abandoned->push_back(display);
}

}  // namespace

bool X11Connection::Open(int* error) {
  if (display_ && !broken_) {
    return true;
  }
  Close();
  // Several of the module's threads use Xlib at once.
  static std::once_flag threadsInitialised;
  std::call_once(threadsInitialised, [] { XInitThreads(); });
  // A busy server's listening socket can be full for a moment (EAGAIN):
  // that is worth a few short retries, unlike a server that is not there.
  constexpr int kAttempts = 20;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    errno = 0;
    display_ = XOpenDisplay(nullptr);
    if (display_ || errno != EAGAIN) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!display_) {
    *error = errno != 0 ? errno : ENOTCONN;
    return false;
  }
  broken_ = false;
  rootWidth_ = DisplayWidth(display_, DefaultScreen(display_));
  rootHeight_ = DisplayHeight(display_, DefaultScreen(display_));
  AdoptConnection(display_);
  XSetIOErrorExitHandler(display_, &X11Connection::OnIoErrorExit, this);
  return true;
}

void X11Connection::Close() {
  if (!display_) {
    return;
  }
  // After an IO error Xlib keeps the connection's lock taken for good (it
  // expects the process to end), so a broken connection is left alone:
  // closing it from another thread would wait forever. The close itself
  // may be what finds the server gone: the connection is still ours then,
  // so that the error does not reach the default handler, which exits.
  if (!broken_) {
    XCloseDisplay(display_);
  } else {
    KeepAbandoned(display_);
  }
  ForgetConnection(display_);
  display_ = nullptr;
}

void X11Connection::RefreshRootSize() {
  Window root = 0;
  int x = 0;
  int y = 0;
  unsigned int width = 0;
  unsigned int height = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  if (display_ && !broken_ &&
      XGetGeometry(display_, DefaultRootWindow(display_), &root, &x, &y, &width, &height, &border, &depth)) {
    rootWidth_ = static_cast<int>(width);
    rootHeight_ = static_cast<int>(height);
  }
}

bool X11Connection::CheckXcb() {
  if (display_ && !broken_ && xcb_connection_has_error(XGetXCBConnection(display_)) != 0) {
    broken_ = true;
  }
  return display_ && !broken_;
}

void X11Connection::OnIoErrorExit(Display*, void* self) {
  // Returning marks the display broken in Xlib: every later call on it
  // returns at once, and the owner reopens.
  static_cast<X11Connection*>(self)->broken_ = true;
}
