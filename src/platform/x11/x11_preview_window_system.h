// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/preview_window.h"
#include "platform/x11/x11_connection.h"

// Draws on one connection (used by the frame thread) and watches the
// pointer on another, served by a thread of its own, so neither waits on
// the other's round trips. The host's own connection is never touched.
class X11PreviewWindowSystem : public PreviewWindowSystem {
 public:
  X11PreviewWindowSystem() = default;
  ~X11PreviewWindowSystem() override;

  bool IsWindow(WindowHandle window) override;
  bool QueryPointer(WindowHandle window, int32_t* x, int32_t* y) override;
  bool PutImage(WindowHandle window, int32_t x, int32_t y, const uint8_t* bgr, int32_t width,
                int32_t height) override;
  bool Watch(WindowHandle window, PointerListener* listener) override;
  void Unwatch() override;
  void WaitUntilUnwatched() override;

 private:
  bool EnsureDrawing();
  bool EnsureImage(WindowHandle window, int32_t width, int32_t height);
  void FreeImage();
  bool SettleLastPut(Display* display);
  void ForgetGc(Display* display);
  void FillImage(const uint8_t* bgr, int32_t width, int32_t height);
  // What the listener hears, taken from the X events under the watch lock
  // and told to the listener without it.
  struct PointerAction {
    enum Kind { kMove, kLeave, kButtonDown, kButtonUp } kind;
    int32_t x, y;
  };
  void WatchLoop(const std::shared_ptr<std::atomic<bool>>& stop, Display* display, int wakeFd);
  void Translate(XEvent* event, std::vector<PointerAction>* actions);
  void TranslateRawButton(XEvent* event, std::vector<PointerAction>* actions);
  void Tell(PointerListener* listener, const PointerAction& action, const std::atomic<bool>& stop);
  bool PointerOnWatchedWindow();
  void ShowHand(bool on);
  bool SelectRawButtons(Display* display);

  // Drawing side, used by whoever draws (the frame thread, under the
  // preview's lock) and by the queries.
  std::mutex drawMutex_;
  X11Connection drawing_;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_ = {};
  bool shmAttached_ = false;
  // A shared-memory put whose completion the server has not been seen to
  // send: the segment is not written again before it is.
  bool putInFlight_ = false;
  GC gc_ = nullptr;
  WindowHandle gcWindow_ = 0;
  int depth_ = 0;
  Visual* visual_ = nullptr;
  // The window whose depth and visual the image was made for. A window's
  // visual never changes, so the image is checked again only after a
  // failed put (a new window that reuses the id).
  WindowHandle imageWindow_ = 0;

  // Watch side.
  std::mutex watchMutex_;
  X11Connection watching_;
  WindowHandle watchedWindow_ = 0;
  PointerListener* listener_ = nullptr;
  int xiOpcode_ = -1;  // -1: no XInput2 raw events, so no buttons
  bool pointerInWindow_ = false;
  Cursor hand_ = 0;
  bool handShown_ = false;
  int wakePipe_[2] = {-1, -1};
  // One per watch: a listener may end its own watch (and start another)
  // from a callback, while the old loop is still on its way out.
  std::shared_ptr<std::atomic<bool>> stopWatch_;
  std::thread watchThread_;

  // Watch threads that Unwatch stopped, joined by WaitUntilUnwatched.
  std::mutex endedMutex_;
  std::vector<std::thread> endedWatches_;
};
