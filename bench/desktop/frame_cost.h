// SPDX-License-Identifier: GPL-2.0-or-later
// What the desktop frame benchmarks share: CPU time of this process and of
// a server process, a private Xvfb, a scene to grab, a frame counter.
#pragma once

#include <X11/Xlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "capture/desktop_driver.h"
#include "runtime/stream_notify.h"

namespace bench {

using namespace std::chrono_literals;

constexpr int kWarmUpFrames = 10;

inline double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

inline double SelfCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// User plus system time of a process, from /proc; 0 when unknown.
inline double ProcessCpu(pid_t pid) {
  if (pid <= 0) {
    return 0;
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  if (end == std::string::npos) {
    return 0;
  }
  // Fields after the command: state is field 3; utime and stime are 14, 15.
  unsigned long utime = 0, stime = 0;
  int field = 2;
  size_t at = end + 1;
  while (field < 15 && at < text.size()) {
    at = text.find(' ', at) + 1;
    ++field;
    if (field == 14) {
      utime = std::strtoul(text.c_str() + at, nullptr, 10);
    } else if (field == 15) {
      stime = std::strtoul(text.c_str() + at, nullptr, 10);
    }
  }
  return double(utime + stime) / sysconf(_SC_CLK_TCK);
}

inline pid_t StartXvfb(std::string* name) {
  int number = 170;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
         std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
    ++number;
  }
  *name = ":" + std::to_string(number);
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("Xvfb", "Xvfb", name->c_str(), "-noreset", "-screen", "0", "1280x720x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int tries = 0; tries < 100; ++tries) {
    if (Display* probe = XOpenDisplay(name->c_str())) {
      XCloseDisplay(probe);
      return pid;
    }
    std::this_thread::sleep_for(50ms);
  }
  return -1;
}

// Something to look at: a window of stripes over most of the screen.
inline void DrawScene(Display* display) {
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window window =
      XCreateWindow(display, RootWindow(display, screen), 40, 30, 1200, 660, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect, &attributes);
  XMapRaised(display, window);
  XSync(display, False);
  std::this_thread::sleep_for(100ms);
  GC gc = XCreateGC(display, window, 0, nullptr);
  for (int x = 0; x < 1200; x += 8) {
    XSetForeground(display, gc, (x * 2654435761u) & 0xffffff);
    XFillRectangle(display, window, gc, x, 0, 8, 660);
  }
  XFreeGC(display, gc);
  XSync(display, False);
}

class FrameCounter : public CStreamNotify {
 public:
  void OnNotify(int32_t, int32_t, intptr_t, intptr_t) override {}
  void OnStreamData(int32_t, const void*, void*, int32_t, uint8_t*) override {
    std::lock_guard<std::mutex> guard(mutex_);
    ++frames_;
    arrived_.notify_all();
  }
  void WaitFor(int frames) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [&] { return frames_ >= frames; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  int frames_ = 0;
};

struct Cost {
  double client = 0;  // CPU seconds per frame
  double server = 0;
};

// CPU per frame of the module's desktop driver on the screen source
// the environment picks, grabbing 1280x720 with the cursor.
inline Cost OurFrame(int width, int height, int frames, pid_t server) {
  FrameCounter counter;
  DesktopDriver driver;
  driver.SetNotify(&counter);
  driver.EnableCaptureCursor(1);
  driver.SetFormat(uint16_t(width), uint16_t(height), 30);
  const Rect region{0, 0, 1280, 720};
  if (!driver.CreateDesktopCapture(0, &region) || !driver.Start()) {
    std::fprintf(stderr, "the desktop driver did not start (error %d)\n", driver.GetErrorCode());
    std::exit(1);
  }
  counter.WaitFor(kWarmUpFrames);
  const double client = SelfCpu();
  const double serverBefore = ProcessCpu(server);
  counter.WaitFor(kWarmUpFrames + frames);
  Cost cost{(SelfCpu() - client) / frames, (ProcessCpu(server) - serverBefore) / frames};
  driver.Stop();
  return cost;
}

}  // namespace bench
