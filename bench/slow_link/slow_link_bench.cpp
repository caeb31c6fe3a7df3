// SPDX-License-Identifier: GPL-2.0-or-later
// A slow uplink, with and without the loss policy: the throttled relay in
// front of nginx-rtmp forwards about half the stream's bit rate. kvstudio
// broadcasts a changing desktop region and the test tone through it; then
// ffmpeg publishes a test picture and a sine at the same rates through a
// fresh relay. A player on nginx's own port (not throttled) notes when each
// packet arrives; a packet's delay is its arrival time less its time stamp,
// measured from the smallest such difference of the run (the first packets
// cross an idle link). The audio is counted in what nginx recorded.
//
//   slow_link_bench [seconds] [relay bytes per second] [relay buffer bytes]
//
// Uses the services of the environment (DISPLAY, KAVO_RTMP_PORT,
// KAVO_RTMP_RECORD_DIR, as `scripts/services start DIR` writes them to
// DIR/env) and starts its own when KAVO_RTMP_PORT is not set.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <librtmp/log.h>
#include <librtmp/rtmp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kSceneX = 640;
constexpr int kSceneY = 80;
constexpr double kAudioFrameMs = 1024 * 1000.0 / 22050;  // one AAC frame at 22 050 Hz

// Thrown to main, so that what was started is stopped on the way.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The test services in a folder of our own, for the benchmark's lifetime.
class OwnServices {
 public:
  OwnServices() {
    char pattern[] = "/tmp/kavo-slow-link-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      Fail("cannot make a temporary folder");
    }
    dir_ = pattern;
    if (ChildProcess({KAVO_SERVICES_SCRIPT, "start", dir_}, false, false).Wait().status != 0) {
      Stop();
      Fail("the test services did not start");
    }
    std::ifstream env(dir_ + "/env");
    std::string line;
    while (std::getline(env, line)) {
      const size_t equals = line.find('=');
      if (line.rfind("export ", 0) == 0 && equals != std::string::npos) {
        setenv(line.substr(7, equals - 7).c_str(), line.substr(equals + 1).c_str(), 1);
      }
    }
  }
  OwnServices(const OwnServices&) = delete;
  OwnServices& operator=(const OwnServices&) = delete;
  ~OwnServices() { Stop(); }

 private:
  void Stop() {
    ChildProcess({KAVO_SERVICES_SCRIPT, "stop", dir_}, false).Wait();
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
};

// A window of scrolling coloured blocks where kvstudio captures, redrawn
// ten times a second, so that the encoder has as much to say as it has
// with ffmpeg's moving test picture.
class MovingScene {
 public:
  MovingScene() : thread_([this] { Run(); }) {}
  MovingScene(const MovingScene&) = delete;
  MovingScene& operator=(const MovingScene&) = delete;
  ~MovingScene() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      return;
    }
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window window =
        XCreateWindow(display, RootWindow(display, screen), kSceneX, kSceneY, kWidth, kHeight, 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    // Xlib frees the pixels with the image.
    auto* pixels = static_cast<char*>(std::calloc(kWidth * kHeight, 4));
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                 ZPixmap, 0, pixels, kWidth, kHeight, 32, 0);
    std::mt19937 random(1);
    std::vector<uint32_t> blocks((kWidth / 8 + 1) * (kHeight / 8));
    for (auto& block : blocks) {
      block = random() & 0xffffff;
    }
    for (int step = 0; !stop_; ++step) {
      // Shift the blocks one column and bring in a new one: half moves,
      // half is new.
      for (int row = 0; row < kHeight / 8; ++row) {
        for (int column = 0; column < kWidth / 8; ++column) {
          blocks[row * (kWidth / 8 + 1) + column] =
              column % 2 == 0 ? blocks[row * (kWidth / 8 + 1) + column + 1] : random() & 0xffffff;
        }
      }
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          XPutPixel(image, x, y, blocks[(y / 8) * (kWidth / 8 + 1) + x / 8]);
        }
      }
      XPutImage(display, window, gc, image, 0, 0, 0, 0, kWidth, kHeight);
      XSync(display, False);
      std::this_thread::sleep_for(100ms);
    }
    XDestroyImage(image);
    XFreeGC(display, gc);
    XCloseDisplay(display);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Arrival {
  double seconds;      // since the benchmark started
  uint32_t timestamp;  // ms, as the stream gives it
  bool audio;
};

// A live player on nginx's own port: tries until the stream is published,
// then notes every media packet until the stream ends or it is stopped.
class LivePlayer {
 public:
  LivePlayer(const std::string& url, Clock::time_point start)
      : url_(url + " live=1 timeout=3"), start_(start), thread_([this] { Run(); }) {}
  LivePlayer(const LivePlayer&) = delete;
  LivePlayer& operator=(const LivePlayer&) = delete;
  ~LivePlayer() { Stop(); }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  // After Stop.
  const std::vector<Arrival>& Arrivals() const { return arrivals_; }

 private:
  void Run() {
    while (!stop_ && arrivals_.empty()) {
      Play();
      if (arrivals_.empty()) {
        std::this_thread::sleep_for(100ms);
      }
    }
  }

  void Play() {
    RTMP* rtmp = RTMP_Alloc();
    RTMP_Init(rtmp);
    std::vector<char> setup(url_.begin(), url_.end());
    setup.push_back('\0');
    if (RTMP_SetupURL(rtmp, setup.data()) && RTMP_Connect(rtmp, nullptr) && RTMP_ConnectStream(rtmp, 0)) {
      RTMPPacket packet = {};
      while (!stop_ && RTMP_IsConnected(rtmp) && RTMP_ReadPacket(rtmp, &packet)) {
        if (!RTMPPacket_IsReady(&packet)) {
          continue;
        }
        const double now = std::chrono::duration<double>(Clock::now() - start_).count();
        const bool media =
            packet.m_packetType == RTMP_PACKET_TYPE_AUDIO || packet.m_packetType == RTMP_PACKET_TYPE_VIDEO;
        // Codec set-up packets carry time stamp 0 whenever they are sent.
        if (media && packet.m_nBodySize > 1 && packet.m_body[1] != 0) {
          arrivals_.push_back({now, packet.m_nTimeStamp, packet.m_packetType == RTMP_PACKET_TYPE_AUDIO});
        } else if (!media) {
          RTMP_ClientPacket(rtmp, &packet);
        }
        RTMPPacket_Free(&packet);
      }
    }
    RTMP_Close(rtmp);
    RTMP_Free(rtmp);
  }

  std::string url_;
  Clock::time_point start_;
  std::atomic<bool> stop_{false};
  std::vector<Arrival> arrivals_;
  std::thread thread_;
};

struct Delays {
  double medianSeconds = 0;
  double maxSeconds = 0;
  int videoPackets = 0;
};

Delays MeasureDelays(const std::vector<Arrival>& arrivals) {
  Delays delays;
  if (arrivals.empty()) {
    return delays;
  }
  std::vector<double> lag;
  for (const Arrival& a : arrivals) {
    lag.push_back(a.seconds - a.timestamp / 1000.0);
    if (!a.audio) {
      ++delays.videoPackets;
    }
  }
  const double zero = *std::min_element(lag.begin(), lag.end());
  for (double& l : lag) {
    l -= zero;
  }
  delays.maxSeconds = *std::max_element(lag.begin(), lag.end());
  std::nth_element(lag.begin(), lag.begin() + lag.size() / 2, lag.end());
  delays.medianSeconds = lag[lag.size() / 2];
  return delays;
}

struct RecordedAudio {
  int packets = 0;
  int missing = 0;  // frames absent between consecutive time stamps
};

// What nginx recorded for the stream: its newest file named after it.
RecordedAudio CountRecordedAudio(const std::string& stream) {
  std::filesystem::path newest;
  for (const auto& entry : std::filesystem::directory_iterator(Environment("KAVO_RTMP_RECORD_DIR"))) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(stream + "-", 0) == 0 && entry.path().extension() == ".flv" &&
        (newest.empty() || entry.last_write_time() > std::filesystem::last_write_time(newest))) {
      newest = entry.path();
    }
  }
  RecordedAudio audio;
  if (newest.empty()) {
    return audio;
  }
  ChildProcess probe({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "packet=pts", "-of",
                      "csv=p=0", newest.string()},
                     true);
  std::string line;
  long previous = -1;
  while (probe.ReadLine(&line)) {
    if (line.empty()) {
      continue;  // the end of a packet's side data
    }
    const long pts = std::strtol(line.c_str(), nullptr, 10);
    if (previous >= 0) {
      audio.missing += std::max(0, int(std::lround((pts - previous) / kAudioFrameMs)) - 1);
    }
    previous = pts;
    ++audio.packets;
  }
  probe.Wait();
  return audio;
}

class Relay {
 public:
  Relay(int rateBytesPerSecond, int bufferBytes)
      : process_({THROTTLED_RELAY_PATH, "--target-port", Environment("KAVO_RTMP_PORT"), "--rate",
                  std::to_string(rateBytesPerSecond), "--buffer", std::to_string(bufferBytes)},
                 true, false) {
    std::string line;
    if (!process_.ReadLine(&line) || std::sscanf(line.c_str(), "port %d", &port_) != 1) {
      Fail("the throttled relay did not start");
    }
  }
  int Port() const { return port_; }

 private:
  ChildProcess process_;
  int port_ = 0;
};

struct Outcome {
  Delays delays;
  RecordedAudio recorded;
  // kvstudio's last statistics line; -1 for ffmpeg.
  int audioEncoded = -1;
  int audioSent = -1;
  int videoRefused = -1;
  int videoPurged = -1;
};

std::string StreamUrl(int port, const std::string& stream) {
  return "rtmp://127.0.0.1:" + std::to_string(port) + "/live/" + stream;
}

Outcome BroadcastWithKvstudio(int seconds, int rate, int buffer, Clock::time_point start) {
  const std::string stream = "kvstudio" + std::to_string(getpid());
  Outcome outcome;
  {
    MovingScene scene;
    std::this_thread::sleep_for(500ms);
    Relay relay(rate, buffer);
    LivePlayer player(StreamUrl(std::stoi(Environment("KAVO_RTMP_PORT")), stream), start);
    ChildProcess studio({KVSTUDIO_PATH, "--server", StreamUrl(relay.Port(), stream), "--audio", "tone",
                         "--seconds", std::to_string(seconds), "--stats", "--region",
                         std::to_string(kSceneX) + "," + std::to_string(kSceneY) + "," +
                             std::to_string(kWidth) + "," + std::to_string(kHeight)},
                        true);
    std::string line;
    while (studio.ReadLine(&line)) {
      int encoded = 0, video = 0, audio = 0, refused = 0, purged = 0;
      const char* tail = std::strstr(line.c_str(), "audio blocks");
      if (tail != nullptr && std::sscanf(tail, "audio blocks %d, sent %d/%d, refused %d, purged %d", &encoded,
                                         &video, &audio, &refused, &purged) == 5) {
        outcome.audioEncoded = encoded;
        outcome.audioSent = audio;
        outcome.videoRefused = refused;
        outcome.videoPurged = purged;
      }
    }
    const ChildResult result = studio.Wait();
    if (!WIFEXITED(result.status) || WEXITSTATUS(result.status) != 0) {
      Fail("kvstudio failed");
    }
    // What is still in the relay's buffers goes on to the server.
    std::this_thread::sleep_for(3s);
    player.Stop();
    outcome.delays = MeasureDelays(player.Arrivals());
  }
  std::this_thread::sleep_for(1s);  // nginx closes the recording
  outcome.recorded = CountRecordedAudio(stream);
  return outcome;
}

Outcome BroadcastWithFfmpeg(int seconds, int rate, int buffer, Clock::time_point start) {
  const std::string stream = "ffmpeg" + std::to_string(getpid());
  Outcome outcome;
  {
    Relay relay(rate, buffer);
    LivePlayer player(StreamUrl(std::stoi(Environment("KAVO_RTMP_PORT")), stream), start);
    ChildProcess ffmpeg({"ffmpeg",
                         "-nostdin",
                         "-loglevel",
                         "error",
                         "-re",
                         "-f",
                         "lavfi",
                         "-i",
                         "testsrc=size=320x240:rate=10",
                         "-f",
                         "lavfi",
                         "-i",
                         "sine=440:sample_rate=22050",
                         "-c:v",
                         "libx264",
                         "-preset",
                         "veryfast",
                         "-tune",
                         "zerolatency",
                         "-b:v",
                         "100k",
                         "-c:a",
                         "aac",
                         "-b:a",
                         "24k",
                         "-ac",
                         "1",
                         "-f",
                         "flv",
                         StreamUrl(relay.Port(), stream)},
                        false);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // ffmpeg blocks on the full link; it is not waited for.
    ffmpeg.Signal(SIGKILL);
    ffmpeg.Wait();
    std::this_thread::sleep_for(3s);
    player.Stop();
    outcome.delays = MeasureDelays(player.Arrivals());
  }
  std::this_thread::sleep_for(1s);
  outcome.recorded = CountRecordedAudio(stream);
  return outcome;
}

std::string Count(int value) { return value < 0 ? "-" : std::to_string(value); }

}  // namespace

int Measure(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(std::atoi(argv[1]), 5) : 60;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 7500;  // 60 kbit/s
  const int buffer = argc > 3 ? std::atoi(argv[3]) : 4096;
  std::unique_ptr<OwnServices> services;
  if (Environment("KAVO_RTMP_PORT").empty()) {
    services = std::make_unique<OwnServices>();
  }
  if (Environment("DISPLAY").empty() || Environment("KAVO_RTMP_RECORD_DIR").empty()) {
    Fail("DISPLAY and KAVO_RTMP_RECORD_DIR must be set with KAVO_RTMP_PORT");
  }
  const Clock::time_point start = Clock::now();
  RTMP_LogSetLevel(RTMP_LOGCRIT);
  const Outcome ours = BroadcastWithKvstudio(seconds, rate, buffer, start);
  const Outcome ffmpeg = BroadcastWithFfmpeg(seconds, rate, buffer, start);

  std::printf(
      "slow uplink: %d s through the throttled relay at %d bytes/s (%.0f kbit/s, buffers of %d bytes) "
      "to nginx-rtmp; stream about 100 kbit/s video + 24 kbit/s audio; %ld cores\n",
      seconds, rate, rate * 8 / 1000.0, buffer, sysconf(_SC_NPROCESSORS_ONLN));
  std::printf(
      "delay = arrival at nginx less the packet's time stamp, from the run's smallest such difference\n");
  std::printf("%-28s %10s %10s %10s %14s %12s %14s %12s %10s %10s\n", "publisher", "median s", "max s",
              "video in", "audio encoded", "audio sent", "audio at nginx", "audio gaps", "v refused",
              "v purged");
  for (const auto& [name, o] : {std::pair{"kvstudio (loss policy)", ours}, std::pair{"ffmpeg", ffmpeg}}) {
    std::printf("%-28s %10.2f %10.2f %10d %14s %12s %14d %12d %10s %10s\n", name, o.delays.medianSeconds,
                o.delays.maxSeconds, o.delays.videoPackets, Count(o.audioEncoded).c_str(),
                Count(o.audioSent).c_str(), o.recorded.packets, o.recorded.missing,
                Count(o.videoRefused).c_str(), Count(o.videoPurged).c_str());
  }
  std::printf(
      "audio encoded and sent: kvstudio's last statistics line (at most 3 s before it stopped); audio "
      "gaps: AAC frames missing between the time stamps nginx recorded\n");
  return 0;
}

int main(int argc, char** argv) {
  try {
    return Measure(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "slow_link_bench: %s\n", error.what());
    return 1;
  }
}
