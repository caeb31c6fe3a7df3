// SPDX-License-Identifier: GPL-2.0-or-later
// How steadily the audio engine delivers its 8192-byte blocks: for the
// test tone and, when a sound server is reachable, for its default source
// and for every microphone it lists. Prints one row per source: time to
// the first block and the spread of the intervals between blocks
// (2048 frames at 44.1 kHz are 46.4 ms).
//
//   audio_block_pace [seconds per source, default 5]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "block_recorder.h"
#include "engine_library.h"
#include "runtime/utf16.h"

namespace {

// Times the arrival of audio blocks from several sources in turn and prints one row for each. main
// builds the list of sources from two fixed ids and the devices the engine lists, and Measure
// selects, captures, releases and then computes a Row. A source that cannot be measured shows n/a
// and the run goes on.
struct Row {
  std::string source;
  size_t blocks;
  double firstMs, meanMs, minMs, maxMs, deviationMs;
};

bool Measure(IAudioEngine* engine, const std::string& label, const uint8_t id[16], int seconds, Row* row) {
  IAudioDeviceManager* devices = engine->GetDeviceManager();
  devices->Reset(0);
  // Starts at -1 so that a result the engine leaves untouched counts as a failure.
  AudioDeviceResult result{-1};
  devices->SelectDevice(&result, id);
  if (result.code != 0) {
    return false;
  }
  IAudioCapturer* capturer = engine->GetCapturer();
  BlockRecorder recorder;
  capturer->SetNotify(&recorder);
  capturer->Prepare(1);
  // Taken before StartCapture, so the time to the first block includes starting the capture.
  const auto started = BlockRecorder::Clock::now();
  const bool running = capturer->StartCapture();
  if (running) {
    // For 5 seconds this waits for 5 * 44100 / 2048 = 107 blocks, with a limit of 10 seconds for a
    // source that is slow or silent.
    recorder.WaitForBlocks(static_cast<size_t>(seconds * 44100 / 2048), std::chrono::seconds(seconds * 2));
  }
  // Released even when the start failed, and before the blocks are read and the recorder goes out
  // of scope.
  capturer->Release();
  const std::vector<BlockRecorder::Block> blocks = recorder.Blocks();
  // Three blocks give two intervals, the fewest that can show a spread; this also keeps the
  // divisions below from dividing by zero.
  if (blocks.size() < 3) {
    return false;
  }
  using Ms = std::chrono::duration<double, std::milli>;
  std::vector<double> intervals;
  for (size_t i = 1; i < blocks.size(); ++i) {
    intervals.push_back(Ms(blocks[i].arrival - blocks[i - 1].arrival).count());
  }
  double sum = 0, squares = 0;
  for (double interval : intervals) {
    sum += interval;
  }
  const double mean = sum / intervals.size();
  for (double interval : intervals) {
    squares += (interval - mean) * (interval - mean);
  }
  *row = {label,
          blocks.size(),
          Ms(blocks.front().arrival - started).count(),
          mean,
          *std::min_element(intervals.begin(), intervals.end()),
          *std::max_element(intervals.begin(), intervals.end()),
          std::sqrt(squares / intervals.size())};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which then becomes 1 second.
  const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  EngineLibrary library;
  if (library.Engine() == nullptr) {
    fprintf(stderr, "libAudioEngine.so not found beside this program\n");
    return 1;
  }
  // The ids are copied into vectors, so they do not depend on the device list staying alive.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> sources = {
      {"test tone", std::vector<uint8_t>(kAudioTestToneId, kAudioTestToneId + 16)},
      {"server default", std::vector<uint8_t>(16, 0)}};
  CollectedDevices listed;
  library.Engine()->GetDeviceManager()->ListDevices(&listed);
  for (const CollectedDevices::Device& device : listed.devices) {
    sources.push_back(
        {Utf16ToUtf8(device.sourceName.c_str(), 1024), std::vector<uint8_t>(device.id, device.id + 16)});
  }

  printf("%-28s %7s %9s %9s %9s %9s %9s\n", "source", "blocks", "first ms", "mean ms", "min ms", "max ms",
         "sd ms");
  for (const auto& [label, id] : sources) {
    Row row;
    if (!Measure(library.Engine(), label, id.data(), seconds, &row)) {
      printf("%-28s %7s\n", label.c_str(), "n/a");
      continue;
    }
    printf("%-28s %7zu %9.1f %9.2f %9.2f %9.2f %9.2f\n", row.source.c_str(), row.blocks, row.firstMs,
           row.meanMs, row.minMs, row.maxMs, row.deviationMs);
  }
  return 0;
}
