// SPDX-License-Identifier: GPL-2.0-or-later
// The headless Wayland desktop of tests/fixtures/wayland_session, started
// for one test and stopped with the object, and pointed at by the
// variables the module reads (the session bus, XWayland as the display,
// a private state folder for the restore token).
#pragma once

#include <map>
#include <string>

class TestWaylandSession {
 public:
  // mode: "" for the whole desktop, "no-portal", "no-screencast" or
  // "yuy2-node" (see the script).
  bool Start(const std::string& size = "640x360", const std::string& mode = "");
  void Stop();
  ~TestWaylandSession();

  // What the test backend answers the next Start: "grant" or "refuse".
  void Answer(const std::string& answer);
  // Closes every screen cast session, as a user who stops sharing would.
  bool CloseSessions();
  // Puts the compositor's pointer at (x, y) of the monitor.
  bool MovePointer(int x, int y);
  // Ends the compositor.
  void KillCompositor();
  int CompositorPid() const;
  std::string Get(const std::string& name) const;
  std::string PortalCalls() const;

 private:
  bool CallTestPortal(const std::string& methodAndArguments);

  std::string dir_;
  std::map<std::string, std::string> env_;
};
