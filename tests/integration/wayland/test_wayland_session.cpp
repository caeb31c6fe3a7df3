// SPDX-License-Identifier: GPL-2.0-or-later
#include "test_wayland_session.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Runs a script that brings up a desktop session in a fresh temporary folder, then reads the
// variables the script leaves in that folder's env file and points this process's environment at
// the session. Start fills dir_ and env_, and the rest builds on them: answers, call logs and bus
// calls find their file or address through Get, which gives an empty string for a name the script
// did not export. Stop ends the session by its folder.
int Run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

bool TestWaylandSession::Start(const std::string& size, const std::string& mode) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavo-wayland-XXXXXX").string();
  // mkdtemp writes the real name over the XXXXXX in place, so pattern holds the created folder
  // afterwards.
  if (!mkdtemp(pattern.data())) {
    return false;
  }
  // Set before the script runs, so that Stop also cleans up after a start that failed halfway.
  dir_ = pattern;
  const std::string script = std::string(KAVO_WAYLAND_SESSION_SCRIPT);
#ifdef KAVO_YUY2_SOURCE
  setenv("KAVO_YUY2_SOURCE", KAVO_YUY2_SOURCE, 1);
#endif
  if (Run("KAVO_SESSION_MODE='" + mode + "' " + script + " start " + dir_ + " " + size) != 0) {
    return false;
  }
  std::ifstream env(dir_ + "/env");
  std::string line;
  while (std::getline(env, line)) {
    const size_t equals = line.find('=');
    if (line.rfind("export ", 0) == 0 && equals != std::string::npos) {
      // The first '=' splits the line, so a value may hold more of them: "export A=b=c" has equals
      // at 8 and stores "b=c" under "A".
      env_[line.substr(7, equals - 7)] = line.substr(equals + 1);
    }
  }
  setenv("KAVO_SCREEN_SOURCE", "portal", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", Get("KAVO_WAYLAND_BUS").c_str(), 1);
  setenv("DISPLAY", Get("KAVO_WAYLAND_X11_DISPLAY").c_str(), 1);
  setenv("XAUTHORITY", Get("KAVO_WAYLAND_XAUTHORITY").c_str(), 1);
  setenv("XDG_STATE_HOME", Get("KAVO_WAYLAND_STATE_HOME").c_str(), 1);
  return !Get("KAVO_WAYLAND_BUS").empty();
}

void TestWaylandSession::Stop() {
  // Empty means never started or already stopped, so the destructor may follow an explicit Stop.
  if (dir_.empty()) {
    return;
  }
  Run(std::string(KAVO_WAYLAND_SESSION_SCRIPT) + " stop " + dir_);
  // With an error code the removal does not throw, which matters because the destructor comes
  // through here.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
  dir_.clear();
}

TestWaylandSession::~TestWaylandSession() { Stop(); }

void TestWaylandSession::Answer(const std::string& answer) {
  // The temporary stream truncates the file and closes at the end of the statement, so the new
  // answer is written before the caller goes on.
  std::ofstream(Get("KAVO_PORTAL_ANSWER")) << answer;
}

bool TestWaylandSession::CallTestPortal(const std::string& methodAndArguments) {
  return Run("DBUS_SESSION_BUS_ADDRESS='" + Get("KAVO_WAYLAND_BUS") +
             "' dbus-send --session --print-reply --dest=org.freedesktop.impl.portal.desktop.kavotest "
             "/org/freedesktop/portal/desktop org.kavo.TestPortal." +
             methodAndArguments + " >/dev/null") == 0;
}

bool TestWaylandSession::CloseSessions() { return CallTestPortal("CloseSessions"); }

bool TestWaylandSession::MovePointer(int x, int y) {
  return CallTestPortal("MovePointer double:" + std::to_string(x) + " double:" + std::to_string(y));
}

int TestWaylandSession::CompositorPid() const {
  int pid = 0;
  std::ifstream(dir_ + "/mutter.pid") >> pid;
  return pid;
}

// The compositor leads its own process group (with XWayland in it).
void TestWaylandSession::KillCompositor() {
  // A missing pid file reads as 0, and kill(-0) would signal the test's own process group.
  if (const int pid = CompositorPid(); pid > 0) {
    kill(-pid, SIGTERM);
  }
}

std::string TestWaylandSession::Get(const std::string& name) const {
  const auto found = env_.find(name);
  return found == env_.end() ? std::string() : found->second;
}

std::string TestWaylandSession::PortalCalls() const {
  std::ifstream calls(Get("KAVO_PORTAL_CALLS"));
  std::stringstream text;
  text << calls.rdbuf();
  return text.str();
}
