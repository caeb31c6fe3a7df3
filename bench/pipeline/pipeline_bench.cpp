// SPDX-License-Identifier: GPL-2.0-or-later
// CPU per frame of the module's whole frame path (desktop grab with the
// cursor, conversion, overlays, snapshot, then the raw preview or encode,
// decode and the encoded preview) at the default 320x240 and 10 frames per
// second, beside ffmpeg grabbing and encoding the same region of the same X
// server. The module runs in kvstudio, the reference host, as a host would
// load it; each contender's CPU comes from wait4 over a short and a long
// run, and their difference divided by the extra frames leaves out start-up
// and shut-down. Starts its own Xvfb when DISPLAY is not set, and a clock
// on the screen so that the pictures change.
//   pipeline_bench [seconds of the long run]
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "child_process.h"
#include "private_display.h"

namespace {

using namespace std::chrono_literals;

constexpr int kShortRunSeconds = 2;
constexpr int kFrameRate = 10;
// The clock window and the captured region; kvstudio's own window opens at
// the top left corner, away from it.
constexpr const char* kClockGeometry = "320x240+640+80";
constexpr const char* kRegion = "640,80,320,240";
constexpr const char* kRegionOffset = "+640,80";

struct Run {
  double cpuSeconds = 0;
  double serverCpuSeconds = 0;  // of the X server, when we started it
  int inputFrameRate = 0;       // the module's last statistics line, 0 without one
};

struct Cost {
  double clientMs = 0;  // per frame
  double serverMs = 0;
};

// Thrown to main, so that what was started is stopped on the way.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

void CheckExit(const ChildResult& result, const std::string& what) {
  if (!WIFEXITED(result.status) || WEXITSTATUS(result.status) != 0) {
    Fail(what + " failed (status " + std::to_string(result.status) + ")");
  }
}

Run RunKvstudio(const std::string& preview, int seconds, pid_t server) {
  const double serverBefore = ProcessCpuSeconds(server);
  ChildProcess studio({KVSTUDIO_PATH, "--seconds", std::to_string(seconds), "--stats", "--region", kRegion,
                       "--preview", preview},
                      true);
  Run run;
  std::string line;
  while (studio.ReadLine(&line)) {
    int rate = 0;
    if (std::sscanf(line.c_str(), "stats: input %d fps", &rate) == 1 && rate > 0) {
      run.inputFrameRate = rate;
    }
  }
  const ChildResult result = studio.Wait();
  CheckExit(result, "kvstudio --preview " + preview);
  run.cpuSeconds = result.cpuSeconds;
  run.serverCpuSeconds = ProcessCpuSeconds(server) - serverBefore;
  return run;
}

Run RunFfmpeg(const std::string& display, int frames, pid_t server) {
  const double serverBefore = ProcessCpuSeconds(server);
  ChildProcess ffmpeg({"ffmpeg",
                       "-nostdin",
                       "-loglevel",
                       "error",
                       "-f",
                       "x11grab",
                       "-framerate",
                       std::to_string(kFrameRate),
                       "-video_size",
                       "320x240",
                       "-i",
                       display + kRegionOffset,
                       "-frames:v",
                       std::to_string(frames),
                       "-c:v",
                       "libx264",
                       "-preset",
                       "veryfast",
                       "-tune",
                       "zerolatency",
                       "-b:v",
                       "100k",
                       "-f",
                       "null",
                       "-"},
                      false, false);
  const ChildResult result = ffmpeg.Wait();
  CheckExit(result, "ffmpeg");
  Run run;
  run.cpuSeconds = result.cpuSeconds;
  run.serverCpuSeconds = ProcessCpuSeconds(server) - serverBefore;
  return run;
}

Cost PerFrame(const Run& shortRun, const Run& longRun, int extraFrames) {
  return {(longRun.cpuSeconds - shortRun.cpuSeconds) * 1e3 / extraFrames,
          (longRun.serverCpuSeconds - shortRun.serverCpuSeconds) * 1e3 / extraFrames};
}

}  // namespace

int Measure(int argc, char** argv) {
  const int longRunSeconds = argc > 1 ? std::max(std::atoi(argv[1]), kShortRunSeconds + 1) : 22;
  const int extraFrames = (longRunSeconds - kShortRunSeconds) * kFrameRate;

  std::unique_ptr<ChildProcess> xvfb;
  pid_t server = -1;
  std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  if (display.empty()) {
    display = FreeDisplayName();
    xvfb = std::make_unique<ChildProcess>(std::vector<std::string>{"Xvfb", display, "-noreset", "-screen",
                                                                   "0", "1280x720x24", "-nolisten", "tcp"},
                                          false);
    server = xvfb->Pid();
    for (int tries = 0; tries < 200 && !DisplayAnswers(display); ++tries) {
      std::this_thread::sleep_for(50ms);
    }
    setenv("DISPLAY", display.c_str(), 1);
  }
  if (!DisplayAnswers(display)) {
    Fail("cannot open display " + display);
  }
  ChildProcess clock({"xclock", "-display", display, "-update", "1", "-geometry", kClockGeometry}, false);
  std::this_thread::sleep_for(1s);

  const Run rawShort = RunKvstudio("raw", kShortRunSeconds, server);
  const Run rawLong = RunKvstudio("raw", longRunSeconds, server);
  const Run encodedShort = RunKvstudio("encoded", kShortRunSeconds, server);
  const Run encodedLong = RunKvstudio("encoded", longRunSeconds, server);
  const Run ffmpegShort = RunFfmpeg(display, kShortRunSeconds * kFrameRate, server);
  const Run ffmpegLong = RunFfmpeg(display, longRunSeconds * kFrameRate, server);

  const Cost raw = PerFrame(rawShort, rawLong, extraFrames);
  const Cost encoded = PerFrame(encodedShort, encodedLong, extraFrames);
  const Cost ffmpeg = PerFrame(ffmpegShort, ffmpegLong, extraFrames);

  std::printf(
      "frame path, region %s of display %s (a clock on it), %d fps, %d frames: a %d s run less a %d s "
      "run, %ld cores\n",
      kRegion, display.c_str(), kFrameRate, extraFrames, longRunSeconds, kShortRunSeconds,
      sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("the module measured its input at %d fps (encoded preview)\n", encodedLong.inputFrameRate);
  std::printf("%-50s %14s %10s", "path", "CPU ms/frame", "vs ffmpeg");
  if (server > 0) {
    std::printf(" %18s", "X server ms/frame");
  }
  std::printf("\n");
  const std::pair<const char*, Cost> rows[] = {
      {"kvstudio: grab, overlays, snapshot, raw preview", raw},
      {"kvstudio: the same, encode, decode, preview", encoded},
      {"ffmpeg x11grab, libx264 veryfast zerolatency", ffmpeg},
  };
  for (const auto& [name, cost] : rows) {
    std::printf("%-50s %14.3f %10.2f", name, cost.clientMs, cost.clientMs / ffmpeg.clientMs);
    if (server > 0) {
      std::printf(" %18.3f", cost.serverMs);
    }
    std::printf("\n");
  }
  return 0;
}

int main(int argc, char** argv) {
  try {
    return Measure(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pipeline_bench: %s\n", error.what());
    return 1;
  }
}
