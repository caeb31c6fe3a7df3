// SPDX-License-Identifier: GPL-2.0-or-later
// CPU per desktop frame through the ScreenCast portal and PipeWire beside
// the X11 grab: the same 1280x720 scene (an X11 window of stripes) on a
// private Xvfb and on a private headless Wayland desktop (mutter, through
// XWayland), grabbed by the module's DesktopDriver with the cursor at 30
// frames per second. Once on a still screen (the compositor sends nothing,
// the last picture is repeated) and once with a square that changes 50
// times a second (every change a new full picture from the compositor).
// The server column is Xvfb's CPU, or mutter's (XWayland not counted).
//   portal_frame_bench [frames]
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "frame_cost.h"
#include "integration/wayland/test_wayland_session.h"

namespace {

using namespace bench;

// Toggles a square of the scene while it lives.
class Blinker {
 public:
  explicit Blinker(const std::string& display) : thread_([this, display] { Run(display); }) {}
  ~Blinker() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) {
      return;
    }
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window window =
        XCreateWindow(display, RootWindow(display, screen), 600, 300, 64, 64, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    for (unsigned n = 0; !stop_; ++n) {
      XSetForeground(display, gc, n % 2 ? 0xffffff : 0x2040c0);
      XFillRectangle(display, window, gc, 0, 0, 64, 64);
      XSync(display, False);
      std::this_thread::sleep_for(20ms);
    }
    XFreeGC(display, gc);
    XCloseDisplay(display);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void Row(const char* path, const char* scene, const std::string& display, int frames, pid_t server) {
  Display* view = XOpenDisplay(display.c_str());
  if (!view) {
    std::fprintf(stderr, "cannot open display %s\n", display.c_str());
    std::exit(1);
  }
  DrawScene(view);
  Cost cost;
  if (std::string(scene) == "changing") {
    Blinker blinker(display);
    std::this_thread::sleep_for(200ms);
    cost = OurFrame(1280, 720, frames, server);
  } else {
    cost = OurFrame(1280, 720, frames, server);
  }
  std::printf("%-8s %-10s %16.3f %18.3f\n", path, scene, cost.client * 1e3, cost.server * 1e3);
  XCloseDisplay(view);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 150;
  std::string xvfbDisplay;
  const pid_t xvfb = StartXvfb(&xvfbDisplay);
  if (xvfb <= 0) {
    std::fprintf(stderr, "could not start Xvfb\n");
    return 1;
  }
  std::printf(
      "desktop frame, 1280x720 grabbed with the cursor and delivered at 1280x720, %d frames at 30/s\n",
      frames);
  std::printf("%-8s %-10s %16s %18s\n", "path", "screen", "ours ms/frame", "server ms/frame");
  setenv("KAVO_SCREEN_SOURCE", "x11", 1);
  setenv("DISPLAY", xvfbDisplay.c_str(), 1);
  Row("X11", "still", xvfbDisplay, frames, xvfb);
  Row("X11", "changing", xvfbDisplay, frames, xvfb);
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);

  // Points the module at the Wayland desktop (and its portal).
  TestWaylandSession session;
  if (!session.Start("1280x720")) {
    std::fprintf(stderr, "the headless Wayland session did not start\n");
    return 1;
  }
  const std::string xwayland = session.Get("KAVO_WAYLAND_X11_DISPLAY");
  Row("portal", "still", xwayland, frames, session.CompositorPid());
  Row("portal", "changing", xwayland, frames, session.CompositorPid());
  return 0;
}
