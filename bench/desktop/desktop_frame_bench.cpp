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
#include "frame_cost.h"

namespace {

using namespace std::chrono_literals;
using namespace bench;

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
  // ffmpeg's x11grab is the peer: the module grabs X11 too.
  setenv("KAVO_SCREEN_SOURCE", "x11", 1);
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
