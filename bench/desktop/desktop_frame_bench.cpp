// SPDX-License-Identifier: GPL-2.0-or-later
// CPU per desktop frame: the module's DesktopDriver beside ffmpeg's x11grab
// doing the same work on the same X server (grab 1280x720 with the mouse
// drawn, area scaling, conversion to bgr24). Both sides pace at 30 frames
// per second; the CPU of the client, and of the X server when this program
// started it, is counted over the frames after a warm-up and divided by
// their number. Starts its own Xvfb when DISPLAY is not set.
//   desktop_frame_bench [frames]
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

namespace {

using namespace std::chrono_literals;

constexpr int kWarmUpFrames = 10;

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

double SelfCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// User plus system time of a process, from /proc; 0 when unknown.
double ProcessCpu(pid_t pid) {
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

pid_t StartXvfb(std::string* name) {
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
void DrawScene(Display* display) {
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

Cost OurFrame(int width, int height, int frames, pid_t server) {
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

// CPU of one ffmpeg run grabbing the given number of frames.
Cost FfmpegRun(const std::string& display, int width, int height, int frames, pid_t server) {
  const std::string scale = "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=area";
  const std::string count = std::to_string(frames);
  const std::string input = display + "+0,0";
  const double serverBefore = ProcessCpu(server);
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "1",
           "-framerate", "30", "-video_size", "1280x720", "-i", input.c_str(), "-frames:v", count.c_str(),
           "-vf", scale.c_str(), "-pix_fmt", "bgr24", "-f", "null", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "ffmpeg failed (status %d)\n", status);
    std::exit(1);
  }
  return {Seconds(usage.ru_utime) + Seconds(usage.ru_stime), ProcessCpu(server) - serverBefore};
}

// The difference of a long and a short run: start-up costs cancel out.
Cost FfmpegFrame(const std::string& display, int width, int height, int frames, pid_t server) {
  const Cost shortRun = FfmpegRun(display, width, height, kWarmUpFrames, server);
  const Cost longRun = FfmpegRun(display, width, height, kWarmUpFrames + frames, server);
  return {(longRun.client - shortRun.client) / frames, (longRun.server - shortRun.server) / frames};
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 150;
  pid_t server = -1;
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  if (display.empty()) {
    server = StartXvfb(&display);
    if (server <= 0) {
      std::fprintf(stderr, "could not start Xvfb\n");
      return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
  }
  Display* scene = XOpenDisplay(display.c_str());
  if (!scene) {
    std::fprintf(stderr, "cannot open display %s\n", display.c_str());
    return 1;
  }
  DrawScene(scene);

  std::printf("desktop frame, 1280x720 grabbed with the cursor, %d frames at 30/s, display %s\n", frames,
              display.c_str());
  std::printf("%-22s %14s %14s %8s", "output", "ours ms/frame", "ffmpeg ms/frame", "ratio");
  if (server > 0) {
    std::printf(" %16s %18s", "ours X ms/frame", "ffmpeg X ms/frame");
  }
  std::printf("\n");
  for (const auto& size : {std::pair{320, 240}, std::pair{1280, 720}}) {
    const Cost ours = OurFrame(size.first, size.second, frames, server);
    const Cost theirs = FfmpegFrame(display, size.first, size.second, frames, server);
    const std::string name = std::to_string(size.first) + "x" + std::to_string(size.second);
    std::printf("%-22s %14.3f %14.3f %8.2f", name.c_str(), ours.client * 1e3, theirs.client * 1e3,
                ours.client / theirs.client);
    if (server > 0) {
      std::printf(" %16.3f %18.3f", ours.server * 1e3, theirs.server * 1e3);
    }
    std::printf("\n");
  }
  XCloseDisplay(scene);
  if (server > 0) {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }
  return 0;
}
