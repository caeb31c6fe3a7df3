// SPDX-License-Identifier: GPL-2.0-or-later
// Our encoder library against `ffmpeg -c:v libx264` with the same settings
// on the same raw pictures, at the default size and at 720p: frames per
// second and CPU time per frame, side by side. ffmpeg's figures include its
// process start and reading the raw file, so a small edge in our favour is
// expected.
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "h264_encodec.h"
#include "unit/codec/support/codec_test_support.h"

namespace {

// For each setting, main builds 600 moving pictures in memory, writes the same bytes to a raw
// file, then encodes them with the library in this process and with ffmpeg in a child process.
// Both runs return wall and CPU totals, but the CPU time comes from different counters because the
// work happens in different processes. main turns the totals into rates and ratios. A failed Init
// or ffmpeg run ends the program.
struct Setting {
  int width;
  int height;
  int frameRate;
  int bitRate;
  int threads;  // as the library picks them: one slice per 180 rows, 1 to 4
};

// Totals over a whole run; main divides them by kFrames. cpuSeconds adds up all threads, so it can
// exceed seconds when slices are encoded in parallel.
struct Figures {
  double seconds;
  double cpuSeconds;
};

double Now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Covers children that have ended and been waited for, summed since this process started, so a
// single run is the difference of two readings.
double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The parameters are set before Init, and both clocks start after it, so neither set-up nor
// FreeEncodec counts in the figures.
Figures EncodeOurs(const Setting& s, const std::vector<std::vector<uint8_t>>& pictures) {
  H264Encodec* encoder = H264EncodecImpl::Instance()->AllocEncodec();
  const H264QualityParams quality = {10, s.bitRate, s.frameRate, 2};
  encoder->SetParams(&quality);
  if (!encoder->Init(s.width, s.height, s.frameRate)) {
    std::fprintf(stderr, "Init failed\n");
    std::exit(1);
  }
  // Twice the 1.5 bytes per pixel of a 4:2:0 picture, plus 4096: 234496 bytes at 320x240.
  std::vector<uint8_t> out(static_cast<size_t>(s.width) * s.height * 3 + 4096);
  const double start = Now(CLOCK_MONOTONIC);
  const double cpuStart = Now(CLOCK_PROCESS_CPUTIME_ID);
  for (const std::vector<uint8_t>& picture : pictures) {
    int32_t length = 0;
    int32_t frameType = 0;
    H264NalTable nals;
    encoder->Encode(picture.data(), static_cast<int32_t>(picture.size()), out.data(),
                    static_cast<int32_t>(out.size()), &length, &frameType, &nals);
  }
  const Figures figures = {Now(CLOCK_MONOTONIC) - start, Now(CLOCK_PROCESS_CPUTIME_ID) - cpuStart};
  H264EncodecImpl::Instance()->FreeEncodec(encoder);
  return figures;
}

Figures EncodeWithFfmpeg(const Setting& s, const std::string& rawPath) {
  // Five seconds of frames: 50 at 10 per second, 150 at 30. Equal -g and -keyint_min with
  // -sc_threshold 0 keep scene changes from adding key frames.
  const int keyInterval = 10 * s.frameRate / 2;
  const std::string rate = std::to_string(s.bitRate) + "k";
  const std::string command =
      "ffmpeg -nostdin -y -v error -f rawvideo -pix_fmt yuv420p -s " + std::to_string(s.width) + "x" +
      std::to_string(s.height) + " -r " + std::to_string(s.frameRate) + " -i '" + rawPath +
      "' -c:v libx264 -preset veryfast -tune zerolatency -profile:v baseline -b:v " + rate + " -maxrate " +
      rate + " -bufsize " + rate + " -g " + std::to_string(keyInterval) + " -keyint_min " +
      std::to_string(keyInterval) + " -sc_threshold 0 -threads " + std::to_string(s.threads) +
      " -x264-params sliced-threads=1 -f h264 /dev/null";
  const double start = Now(CLOCK_MONOTONIC);
  const double cpuStart = ChildrenCpuSeconds();
  // system() waits for the command to end, which is what brings ffmpeg's CPU time into the second
  // reading below.
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", command.c_str());
    std::exit(1);
  }
  return {Now(CLOCK_MONOTONIC) - start, ChildrenCpuSeconds() - cpuStart};
}

}  // namespace

int main() {
  const Setting settings[] = {{320, 240, 10, 100, 1}, {1280, 720, 30, 2500, 4}};
  constexpr int kFrames = 600;
  codec_test::TempFolder folder;
  std::printf("%-9s %12s %12s %14s %15s %10s %10s\n", "size", "ours fps", "ffmpeg fps", "ours cpu ms/f",
              "ffmpeg cpu ms/f", "fps ratio", "cpu ratio");
  for (const Setting& s : settings) {
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<uint8_t> raw;
    for (int i = 0; i < kFrames; ++i) {
      pictures.push_back(codec_test::MovingPicture(s.width, s.height, i));
      raw.insert(raw.end(), pictures.back().begin(), pictures.back().end());
    }
    const std::string rawPath = folder.path() + "/pictures.yuv";
    codec_test::WriteFile(rawPath, raw);
    const Figures ours = EncodeOurs(s, pictures);
    const Figures theirs = EncodeWithFfmpeg(s, rawPath);
    const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
    // A fps ratio above 1 or a cpu ratio below 1 favours the library. 600 frames in 2 s with 3 CPU
    // seconds print as 300.0 fps and 5.000 ms/f.
    std::printf("%-9s %12.1f %12.1f %14.3f %15.3f %10.3f %10.3f\n", size.c_str(), kFrames / ours.seconds,
                kFrames / theirs.seconds, ours.cpuSeconds * 1000 / kFrames,
                theirs.cpuSeconds * 1000 / kFrames, (kFrames / ours.seconds) / (kFrames / theirs.seconds),
                ours.cpuSeconds / theirs.cpuSeconds);
  }
  return 0;
}
