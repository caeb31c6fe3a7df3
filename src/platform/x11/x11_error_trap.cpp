// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/x11/x11_error_trap.h"

#include <algorithm>
#include <mutex>
#include <vector>

// The process-wide side: which connections are the module's, and the trap
// currently open on each. Xlib calls the handlers with the display locked,
// so they only touch this table and never call Xlib themselves.
class X11ErrorHandlers {
 public:
  static X11ErrorHandlers& Instance() {
    static X11ErrorHandlers handlers;
    return handlers;
  }

  void Adopt(Display* display) {
    std::call_once(installed_, [this] {
      previous_ = XSetErrorHandler(&X11ErrorHandlers::OnError);
      previousIo_ = XSetIOErrorHandler(&X11ErrorHandlers::OnIoError);
    });
    std::lock_guard<std::mutex> guard(mutex_);
    connections_.push_back({display, nullptr});
  }

  void Forget(Display* display) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::erase_if(connections_, [display](const Entry& e) { return e.display == display; });
  }

  void Push(X11ErrorTrap* trap) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (Entry* entry = Find(trap->display_)) {
      trap->outer_ = entry->trap;
      entry->trap = trap;
    }
  }

  void Pop(X11ErrorTrap* trap) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (Entry* entry = Find(trap->display_); entry && entry->trap == trap) {
      entry->trap = trap->outer_;
    }
  }

 private:
  struct Entry {
    Display* display;
    X11ErrorTrap* trap;
  };

  Entry* Find(Display* display) {
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [display](const Entry& e) { return e.display == display; });
    return it == connections_.end() ? nullptr : &*it;
  }

  static int OnError(Display* display, XErrorEvent* event) {
    X11ErrorHandlers& self = Instance();
    XErrorHandler previous;
    {
      std::lock_guard<std::mutex> guard(self.mutex_);
      if (Entry* entry = self.Find(display)) {
        // An error outside any trap (a request whose result nobody waits
        // for) is dropped: it must not end the host's process.
        if (entry->trap && entry->trap->errorCode_ == 0) {
          entry->trap->errorCode_ = event->error_code;
        }
        return 0;
      }
      previous = self.previous_;
    }
    return previous ? previous(display, event) : 0;
  }

  // Xlib's default IO error handler exits; for the module's connections
  // the per-connection exit handler (X11Connection) takes over instead.
  static int OnIoError(Display* display) {
    X11ErrorHandlers& self = Instance();
    XIOErrorHandler previous;
    {
      std::lock_guard<std::mutex> guard(self.mutex_);
      if (self.Find(display)) {
        return 0;
      }
      previous = self.previousIo_;
    }
    return previous ? previous(display) : 0;
  }

  std::once_flag installed_;
  std::mutex mutex_;  // guards connections_ and every trap's outer_ link
  std::vector<Entry> connections_;
  XErrorHandler previous_ = nullptr;
  XIOErrorHandler previousIo_ = nullptr;
};

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) { X11ErrorHandlers::Instance().Push(this); }

X11ErrorTrap::~X11ErrorTrap() { X11ErrorHandlers::Instance().Pop(this); }

int X11ErrorTrap::SyncErrorCode() {
  XSync(display_, False);
  return errorCode_;
}

void AdoptConnection(Display* display) { X11ErrorHandlers::Instance().Adopt(display); }

void ForgetConnection(Display* display) { X11ErrorHandlers::Instance().Forget(display); }
