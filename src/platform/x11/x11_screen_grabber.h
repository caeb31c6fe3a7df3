// SPDX-License-Identifier: GPL-2.0-or-later
// Grabs of the root window: into a reused MIT-SHM segment where the server
// offers one, else by plain image requests into a reused buffer.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/screen_grabber.h"
#include "platform/x11/x11_connection.h"

class X11ScreenGrabber : public IScreenGrabber {
 public:
  X11ScreenGrabber(X11Connection& connection, int32_t* lastError, bool useSharedMemory)
      : connection_(connection), lastError_(lastError), useSharedMemory_(useSharedMemory) {}
  ~X11ScreenGrabber() override { Release(); }
  X11ScreenGrabber(const X11ScreenGrabber&) = delete;
  X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

  int32_t ProbeScreenFormat() override;
  bool PrepareRegion(int32_t width, int32_t height) override;
  bool Grab(int32_t x, int32_t y, ScreenPixels* pixels) override;
  bool ReadCursor(CursorImage* cursor) override;

  // Frees what was made on the current connection; call before closing it.
  void Release();

 private:
  bool AttachSharedMemory(Display* display);
  bool GrabInto(Display* display, XImage* image, int x, int y);
  bool GrabClipped(Display* display, int x, int y, int left, int top, int right, int bottom);
  void Describe(XImage* image, ScreenPixels* pixels);
  static bool HasCursorExtension(Display* display);
  void AskCursorAhead(Display* display);
  void DropAskedCursor(Display* display);

  X11Connection& connection_;
  int32_t* lastError_;
  const bool useSharedMemory_;

  Display* preparedOn_ = nullptr;  // the connection the images belong to
  XImage* image_ = nullptr;        // the whole region
  XShmSegmentInfo segment_{};
  bool attached_ = false;
  std::vector<uint8_t> plainBuffer_;  // image_'s pixels without shared memory

  // A region that reaches past the screen: the visible part is grabbed
  // through its own header on the same segment, then composed on black.
  XImage* clippedImage_ = nullptr;
  std::vector<uint8_t> composed_;

  struct FreeReply {
    void operator()(xcb_xfixes_get_cursor_image_reply_t* reply) const { free(reply); }
  };
  // The cursor image handed out last; its pixels are the reply's.
  std::unique_ptr<xcb_xfixes_get_cursor_image_reply_t, FreeReply> cursorReply_;
  // Once a grab's cursor has been read, every grab asks for the cursor
  // ahead of the picture, so that both replies come in one round trip (each
  // wait for the server costs this process tens of microseconds).
  bool cursorWanted_ = false;
  Display* cursorAskedOn_ = nullptr;  // a request ahead whose reply is unread
  xcb_xfixes_get_cursor_image_cookie_t cursorCookie_{};
};
