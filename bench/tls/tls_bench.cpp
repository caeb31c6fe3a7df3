// SPDX-License-Identifier: GPL-2.0-or-later
// What TLS costs a broadcast: kvstudio publishes a 1280x720 desktop region
// (ffplay shows a moving test picture there) at 30 frames a second, by
// default at 1280x720, and the test tone for a fixed
// time, alternately over rtmp:// straight to nginx-rtmp and over rtmps://
// through the TLS front (TLS 1.3, a test authority trusted through
// KAVO_EXTRA_CA_FILE). kvstudio's whole CPU time (user plus system, from
// wait4), handshake included, is divided by the run's wall time.
//
//   tls_bench [seconds per run] [rounds] [quality 0-3] [output WxH]
//
// Needs the test services of the environment (DISPLAY, KAVO_RTMP_PORT, as
// `scripts/services start DIR` writes them to DIR/env).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kRegion[] = "0,0,1280,720";

struct Run {
  double cpuPerSecond = 0;
  double sendKbps = 0;  // from the last statistics line
};

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

Run Broadcast(const std::string& url, int seconds, int quality, const std::string& size) {
  ChildProcess studio(
      {KVSTUDIO_PATH, "--region", kRegion, "--size", size, "--fps", "30", "--audio", "tone", "--server", url,
       "--seconds", std::to_string(seconds), "--quality", std::to_string(quality), "--stats"},
      true);
  const auto start = Clock::now();
  Run run;
  std::string line;
  while (studio.ReadLine(&line)) {
    const size_t send = line.find("send ");
    if (line.rfind("stats:", 0) == 0 && send != std::string::npos) {
      run.sendKbps = std::atof(&line[send + 5]);
    }
  }
  const ChildResult result = studio.Wait();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  if (result.status != 0) {
    std::fprintf(stderr, "kvstudio ended with status %d (%s)\n", result.status, url.c_str());
  }
  run.cpuPerSecond = result.cpuSeconds / wall;
  return run;
}

double Mean(const std::vector<Run>& runs) {
  double sum = 0;
  for (const Run& run : runs) {
    sum += run.cpuPerSecond;
  }
  return runs.empty() ? 0 : sum / static_cast<double>(runs.size());
}

void PrintRow(const char* name, const std::vector<Run>& runs) {
  const auto [low, high] = std::minmax_element(
      runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.cpuPerSecond < b.cpuPerSecond; });
  std::printf("%-8s %6.1f %%   %6.1f %%   %6.1f %%   %8.0f\n", name, Mean(runs) * 100,
              low->cpuPerSecond * 100, high->cpuPerSecond * 100, runs.back().sendKbps);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const int quality = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::string size = argc > 4 ? argv[4] : "1280x720";
  const std::string rtmpPort = Environment("KAVO_RTMP_PORT");
  if (rtmpPort.empty() || Environment("DISPLAY").empty() || seconds <= 0 || rounds <= 0) {
    std::fprintf(stderr,
                 "usage: tls_bench [seconds] [rounds] [quality] [WxH] with the test services' environment\n");
    return 2;
  }
  std::string folder = (std::filesystem::temp_directory_path() / "kavo-tls-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    return 1;
  }
  int status = 1;
  if (std::system((std::string(TLS_FRONT_SCRIPT) + " authority " + folder).c_str()) == 0) {
    setenv("KAVO_EXTRA_CA_FILE", (folder + "/ca.pem").c_str(), 1);
    ChildProcess front({TLS_FRONT_SCRIPT, "run", folder, "good", "1.3", rtmpPort}, true);
    std::string portLine;
    front.ReadLine(&portLine);
    const int frontPort = portLine.rfind("port ", 0) == 0 ? std::atoi(portLine.c_str() + 5) : 0;
    ChildProcess picture({"ffplay", "-loglevel", "quiet", "-f", "lavfi", "-i",
                          "testsrc2=size=1280x720:rate=30", "-noborder", "-left", "0", "-top", "0", "-an"},
                         false);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (frontPort > 0) {
      std::vector<Run> plain;
      std::vector<Run> tls;
      for (int round = 0; round < rounds; ++round) {
        const std::string stream = "/live/bench" + std::to_string(getpid()) + "r" + std::to_string(round);
        plain.push_back(Broadcast("rtmp://127.0.0.1:" + rtmpPort + stream, seconds, quality, size));
        tls.push_back(Broadcast("rtmps://localhost:" + std::to_string(frontPort) + stream + "s", seconds,
                                quality, size));
      }
      std::printf("kvstudio, region %s to %s at 30/s, quality %d, %d rounds of %d s each, alternating\n",
                  kRegion, size.c_str(), quality, rounds, seconds);
      std::printf("%-8s %8s   %8s   %8s   %8s\n", "", "CPU mean", "min", "max", "kbit/s");
      PrintRow("rtmp", plain);
      PrintRow("rtmps", tls);
      std::printf("rtmps costs %+.1f %% of rtmp's CPU\n", (Mean(tls) / Mean(plain) - 1) * 100);
      status = 0;
    } else {
      std::fprintf(stderr, "the TLS front did not start\n");
    }
  }
  std::filesystem::remove_all(folder);
  return status;
}
