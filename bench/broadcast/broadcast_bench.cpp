// SPDX-License-Identifier: GPL-2.0-or-later
// A whole broadcast, kvstudio against ffmpeg, side by side in one run:
// each grabs the same screen of an Xvfb of the benchmark's own, encodes
// with libx264 (same preset, tune, profile, bit rate, threads) and AAC at
// the same rate, and publishes to the same nginx-rtmp, pinned to the same
// two cores. Measured for each: CPU seconds per second of broadcast (its
// process clock, between its fifth second and its last change of the
// square), the CPU seconds and peak memory of the whole run (wait4), the
// frames per second nginx recorded (ffprobe), and the delay from a change
// on the screen (a square that turns white or black) to the moment a player
// pulling from nginx with -fflags nobuffer decodes it.
//
// Needs the test services' nginx (KAVO_RTMP_URL, KAVO_RTMP_RECORD_DIR):
//   scripts/services start DIR; . DIR/env; build/bin/broadcast_bench [seconds] [cores] [rounds]
// seconds of each broadcast (default 20), cores for taskset (default 0,1),
// rounds of each pair (default 1): each figure is then the median over the
// rounds, and the two programs take turns at going first.
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "private_display.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

struct Format {
  int width, height, frameRate;
  int sampleRate, channels;
  int videoKbps, audioKbps, keyInterval, threads;
  const char* extraAudio;  // kvstudio's --audio-format, or null for the default stream
};

// The default stream, and the two HD ones at level 2 of the quality table;
// threads as our encoder slices (one per 180 rows, 1 to 4).
const Format kFormats[] = {
    {320, 240, 10, 22050, 1, 100, 24, 50, 1, nullptr},
    {1280, 720, 30, 44100, 2, 3594, 128, 150, 4, "44100x2"},
    {1920, 1080, 30, 44100, 2, 8000, 128, 150, 4, "44100x2"},
};

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr int kSquare = 48;  // the changing square, top right of the picture

// Each picture is the bottom-right corner of the screen, away from
// kvstudio's own window at the top left.
int RegionLeft(const Format& f) { return kScreenWidth - f.width; }
int RegionTop(const Format& f) { return kScreenHeight - f.height; }

struct Result {
  double cpuPerSecond = 0;  // while the square turns: neither start nor end
  double wholeCpuSeconds = 0;
  long peakMegabytes = 0;
  double framesPerSecond = 0;
  double delayMs = -1;  // median, -1 when no change was seen
};

std::string RunText(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return text;
  }
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    text.append(buffer, n);
  }
  pclose(pipe);
  return text;
}

// Video frames per second of what nginx recorded for the stream (its
// file name is the stream's, with a time stamp when it records each
// publication apart).
double RecordedFrameRate(const std::string& recordDir, const std::string& stream) {
  std::string file;
  for (const auto& entry : std::filesystem::directory_iterator(recordDir)) {
    const std::string name = entry.path().filename().string();
    if (name == stream + ".flv" || name.rfind(stream + "-", 0) == 0) {
      file = entry.path().string();
    }
  }
  const std::string text =
      RunText("ffprobe -v error -select_streams v -show_entries packet=dts_time -of csv=p=0 '" + file + "'");
  std::vector<double> times;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (!line.empty()) {
      times.push_back(std::atof(line.c_str()));
    }
    at = end == std::string::npos ? text.size() : end + 1;
  }
  if (times.size() < 2) {
    return 0;
  }
  return (times.size() - 1) / (times.back() - times.front());
}

// The benchmark's own window with the square it turns white and black.
class ChangingSquare {
 public:
  explicit ChangingSquare(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) {
      Fail("cannot open " + display);
    }
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kSquare, kSquare, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~ChangingSquare() { XCloseDisplay(display_); }
  // Near the top-right corner of the format's picture.
  void PlaceFor(const Format& f) {
    XMoveWindow(display_, window_, RegionLeft(f) + f.width - kSquare - 16, RegionTop(f) + 16);
    XRaiseWindow(display_, window_);
    XSync(display_, False);
  }
  void Paint(bool white) {
    const int screen = DefaultScreen(display_);
    XSetWindowBackground(display_, window_,
                         white ? WhitePixel(display_, screen) : BlackPixel(display_, screen));
    XClearWindow(display_, window_);
    XSync(display_, False);
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

// A player pulling the stream: one grey byte per decoded frame, the mean
// of the square; records when it turns.
class Player {
 public:
  Player(const std::string& url, const Format& f)
      : child_({"ffmpeg",
                "-nostdin",
                "-loglevel",
                "error",
                "-fflags",
                "nobuffer",
                "-flags",
                "low_delay",
                "-rw_timeout",
                "30000000",
                "-i",
                url,
                "-an",
                "-vf",
                "crop=" + std::to_string(kSquare - 16) + ":" + std::to_string(kSquare - 16) + ":" +
                    std::to_string(f.width - kSquare - 8) + ":24,scale=1:1",
                "-f",
                "rawvideo",
                "-pix_fmt",
                "gray",
                "-flush_packets",
                "1",
                "-"},
               true),
        reader_([this] { ReadFrames(); }) {}
  ~Player() {
    child_.Signal(SIGTERM);
    reader_.join();
  }
  // Times at which the decoded square became white (true) or black.
  std::vector<std::pair<Clock::time_point, bool>> Turns() {
    std::lock_guard<std::mutex> guard(mutex_);
    return turns_;
  }

 private:
  void ReadFrames() {
    uint8_t grey = 0;
    int state = -1;
    while (child_.Read(&grey, 1) == 1) {
      const int now = grey > 128 ? 1 : 0;
      if (now != state) {
        std::lock_guard<std::mutex> guard(mutex_);
        turns_.emplace_back(Clock::now(), now == 1);
        state = now;
      }
    }
    child_.Wait();
  }

  ChildProcess child_;
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, bool>> turns_;
  std::thread reader_;
};

std::vector<std::string> PublisherArguments(bool ours, const Format& f, const std::string& display,
                                            const std::string& url, int seconds, const std::string& cores) {
  std::vector<std::string> a = {"taskset", "-c", cores};
  const std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
  if (ours) {
    a.insert(a.end(),
             {KVSTUDIO_PATH, "--seconds", std::to_string(seconds), "--region",
              std::to_string(RegionLeft(f)) + "," + std::to_string(RegionTop(f)) + "," +
                  std::to_string(f.width) + "," + std::to_string(f.height),
              "--size", size, "--fps", std::to_string(f.frameRate), "--audio", "tone", "--server", url});
    if (f.extraAudio != nullptr) {
      a.insert(a.end(), {"--audio-format", f.extraAudio});
    }
    return a;
  }
  const std::string kbps = std::to_string(f.videoKbps) + "k";
  a.insert(a.end(), {"ffmpeg",
                     "-nostdin",
                     "-loglevel",
                     "error",
                     "-f",
                     "x11grab",
                     "-draw_mouse",
                     "1",
                     "-framerate",
                     std::to_string(f.frameRate),
                     "-video_size",
                     size,
                     "-i",
                     display + "+" + std::to_string(RegionLeft(f)) + "," + std::to_string(RegionTop(f)),
                     "-f",
                     "lavfi",
                     "-i",
                     "sine=frequency=440:sample_rate=" + std::to_string(f.sampleRate),
                     "-t",
                     std::to_string(seconds),
                     "-c:v",
                     "libx264",
                     "-preset",
                     "veryfast",
                     "-tune",
                     "zerolatency",
                     "-profile:v",
                     "baseline",
                     "-pix_fmt",
                     "yuv420p",
                     "-b:v",
                     kbps,
                     "-maxrate",
                     kbps,
                     "-bufsize",
                     kbps,
                     "-g",
                     std::to_string(f.keyInterval),
                     "-threads",
                     std::to_string(f.threads),
                     "-c:a",
                     "aac",
                     "-b:a",
                     std::to_string(f.audioKbps) + "k",
                     "-ac",
                     std::to_string(f.channels),
                     "-ar",
                     std::to_string(f.sampleRate),
                     "-f",
                     "flv",
                     url});
  return a;
}

Result Broadcast(bool ours, const Format& f, const std::string& display, int seconds,
                 const std::string& cores, int round, ChangingSquare& square) {
  const std::string stream = std::string(ours ? "kvstudio-" : "ffmpeg-") + std::to_string(f.width) + "-" +
                             std::to_string(getpid()) + "-" + std::to_string(round);
  const std::string url = std::string(std::getenv("KAVO_RTMP_URL")) + "/" + stream;
  square.PlaceFor(f);
  square.Paint(false);
  const auto start = Clock::now();
  // ffmpeg says only what went wrong; kvstudio logs every step.
  ChildProcess publisher(PublisherArguments(ours, f, display, url, seconds, cores), false, ours);
  // The player joins once the stream is there (nginx turns away a player
  // of a stream not yet published) and starts at its next key frame, 5 s
  // apart; the square turns about every 1.5 s from the sixth second on.
  std::this_thread::sleep_until(start + 2500ms);
  auto player = std::make_unique<Player>(url, f);
  std::vector<std::pair<Clock::time_point, bool>> changes;
  bool white = false;
  // Per second of broadcast: kvstudio takes a second or two longer to start
  // and to stop than ffmpeg, so the whole run over its wall time would
  // count those quiet seconds in.
  std::this_thread::sleep_until(start + 5s);
  const double steadyFromCpu = ProcessCpuSeconds(publisher.Pid());
  const auto steadyFrom = Clock::now();
  // A whole number of frames apart, every change would meet the capture at
  // the same point of its frame and the run's median would be that one
  // phase's luck: the steps vary by up to a tenth of a second, the longest
  // frame, so the changes meet every phase.
  int step = 0;
  for (auto next = start + 6s; next + 1s < start + std::chrono::seconds(seconds);
       next += 1500ms + std::chrono::milliseconds(step++ * 37 % 100)) {
    std::this_thread::sleep_until(next);
    white = !white;
    square.Paint(white);
    changes.emplace_back(Clock::now(), white);
  }
  const double steadyCpu = ProcessCpuSeconds(publisher.Pid()) - steadyFromCpu;
  const double steadySeconds = std::chrono::duration<double>(Clock::now() - steadyFrom).count();
  const ChildResult ended = publisher.Wait();
  const auto turns = player->Turns();
  player.reset();

  Result result;
  result.cpuPerSecond = steadyCpu / steadySeconds;
  result.wholeCpuSeconds = ended.cpuSeconds;
  result.peakMegabytes = ended.peakKilobytes / 1024;
  std::this_thread::sleep_for(1s);  // nginx closes its recording
  result.framesPerSecond = RecordedFrameRate(std::getenv("KAVO_RTMP_RECORD_DIR"), stream);
  // Each change against the first turn of the decoded square to it after.
  std::vector<double> delays;
  for (const auto& [at, toWhite] : changes) {
    for (const auto& [seen, isWhite] : turns) {
      if (seen >= at && isWhite == toWhite) {
        delays.push_back(std::chrono::duration<double, std::milli>(seen - at).count());
        break;
      }
    }
  }
  if (!delays.empty()) {
    std::nth_element(delays.begin(), delays.begin() + delays.size() / 2, delays.end());
    result.delayMs = delays[delays.size() / 2];
  }
  return result;
}

template <typename T>
T Median(std::vector<T> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

template <typename T>
T MedianOf(const std::vector<Result>& runs, T Result::*measure) {
  std::vector<T> values;
  for (const Result& run : runs) {
    values.push_back(run.*measure);
  }
  return Median(values);
}

Result MedianResult(const std::vector<Result>& runs) {
  Result median;
  median.cpuPerSecond = MedianOf(runs, &Result::cpuPerSecond);
  median.wholeCpuSeconds = MedianOf(runs, &Result::wholeCpuSeconds);
  median.peakMegabytes = MedianOf(runs, &Result::peakMegabytes);
  median.framesPerSecond = MedianOf(runs, &Result::framesPerSecond);
  median.delayMs = MedianOf(runs, &Result::delayMs);
  return median;
}

int Measure(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(std::atoi(argv[1]), 8) : 20;
  const std::string cores = argc > 2 ? argv[2] : "0,1";
  const int rounds = argc > 3 ? std::max(std::atoi(argv[3]), 1) : 1;
  if (std::getenv("KAVO_RTMP_URL") == nullptr || std::getenv("KAVO_RTMP_RECORD_DIR") == nullptr) {
    Fail("no nginx-rtmp: run under the test services (scripts/services start DIR; . DIR/env)");
  }
  const std::string display = FreeDisplayName();
  const std::string screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
  ChildProcess xvfb({"Xvfb", display, "-noreset", "-screen", "0", screen, "-nolisten", "tcp"}, false);
  for (int tries = 0; tries < 200 && !DisplayAnswers(display); ++tries) {
    std::this_thread::sleep_for(50ms);
  }
  if (!DisplayAnswers(display)) {
    Fail("cannot start Xvfb " + display);
  }
  setenv("DISPLAY", display.c_str(), 1);
  // Something that changes everywhere on the screen, and the square.
  ChildProcess clock({"xclock", "-display", display, "-update", "1", "-geometry", "1920x1080+0+0"}, false);
  std::this_thread::sleep_for(1s);
  ChangingSquare square(display);

  std::printf(
      "broadcast of %d s per run, display %s (a clock over the screen), taskset -c %s, %ld cores, "
      "medians of %d round(s)\n",
      seconds, display.c_str(), cores.c_str(), sysconf(_SC_NPROCESSORS_ONLN), rounds);
  std::printf("%-18s %-9s %10s %10s %11s %9s %9s %11s\n", "format", "who", "CPU s/s", "vs ffmpeg",
              "whole CPU s", "peak MB", "fps", "delay ms");
  for (const Format& f : kFormats) {
    std::vector<Result> ffmpegRuns;
    std::vector<Result> ourRuns;
    // Each round's ratio compares two runs close in time, before a drift
    // of the machine's speed sets in.
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
      const bool ffmpegFirst = round % 2 == 0;
      const Result first = Broadcast(!ffmpegFirst, f, display, seconds, cores, round, square);
      const Result second = Broadcast(ffmpegFirst, f, display, seconds, cores, round, square);
      ffmpegRuns.push_back(ffmpegFirst ? first : second);
      ourRuns.push_back(ffmpegFirst ? second : first);
      ratios.push_back(ourRuns.back().cpuPerSecond / ffmpegRuns.back().cpuPerSecond);
      if (rounds > 1) {
        std::printf("  round %d: CPU s/s %.3f / %.3f (%.2f), delay ms %.0f / %.0f\n", round + 1,
                    ourRuns.back().cpuPerSecond, ffmpegRuns.back().cpuPerSecond, ratios.back(),
                    ourRuns.back().delayMs, ffmpegRuns.back().delayMs);
      }
    }
    const Result ffmpeg = MedianResult(ffmpegRuns);
    const Result ours = MedianResult(ourRuns);
    char name[32];
    std::snprintf(name, sizeof name, "%dx%dx%d", f.width, f.height, f.frameRate);
    for (const auto& [who, r, ratio] :
         {std::tuple{"kvstudio", ours, Median(ratios)}, std::tuple{"ffmpeg", ffmpeg, 1.0}}) {
      std::printf("%-18s %-9s %10.3f %10.2f %11.2f %9ld %9.1f %11.0f\n", name, who, r.cpuPerSecond, ratio,
                  r.wholeCpuSeconds, r.peakMegabytes, r.framesPerSecond, r.delayMs);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Measure(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "broadcast_bench: %s\n", error.what());
    return 1;
  }
}
