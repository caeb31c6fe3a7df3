// SPDX-License-Identifier: GPL-2.0-or-later
// One of the module's own connections to the host's display. Errors on it
// never end the process: X errors fail the call that caused them (see
// X11ErrorTrap), and a display that goes away marks the connection broken
// instead of exiting.
#pragma once

#include <X11/Xlib.h>

#include <atomic>

class X11Connection {
 public:
  X11Connection() = default;
  ~X11Connection() { Close(); }
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // Opens the default display; true when a usable connection is open
  // (an open one is kept unless it is broken). On failure *error gets the
  // errno of the attempt, or ENOTCONN when there is none.
  bool Open(int* error);
  void Close();

  Display* display() const { return display_; }
  bool IsBroken() const { return broken_.load(); }
  // After requests sent through the display's XCB connection, which Xlib
  // does not watch: a connection that XCB found lost is marked broken here,
  // since Xlib would crash taking it back. True while it is usable.
  bool CheckXcb();

  // The root window's size. Xlib measures it once, when the connection
  // opens, though the screen can be resized since (RandR): a user that
  // finds the screen smaller than it needs asks again with
  // RefreshRootSize (one round trip; the old size stays if it fails).
  int RootWidth() const { return rootWidth_; }
  int RootHeight() const { return rootHeight_; }
  void RefreshRootSize();

 private:
  static void OnIoErrorExit(Display* display, void* self);

  Display* display_ = nullptr;
  std::atomic<bool> broken_{false};
  int rootWidth_ = 0;
  int rootHeight_ = 0;
};
