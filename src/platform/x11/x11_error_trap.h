// SPDX-License-Identifier: GPL-2.0-or-later
// Catches the X errors of the calls made on one of the module's
// connections while the trap lives, so that they fail those calls instead
// of reaching Xlib's default handler (which ends the process). Errors on
// connections that are not the module's go to the handler that was
// installed before ours.
#pragma once

#include <X11/Xlib.h>

class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // The first X error code caught so far, 0 for none. Enough after calls
  // that wait for a reply; requests without a reply need SyncErrorCode.
  int ErrorCode() const { return errorCode_; }
  // Waits until the server has handled every request sent, then answers
  // like ErrorCode.
  int SyncErrorCode();

 private:
  friend class X11ErrorHandlers;
  Display* display_;
  int errorCode_ = 0;
  X11ErrorTrap* outer_ = nullptr;  // a trap on the same display this one covers
};

// Installs the module's error handlers once per process; called for every
// connection the module opens, which is from then on treated as the
// module's own until ForgetConnection.
void AdoptConnection(Display* display);
void ForgetConnection(Display* display);
