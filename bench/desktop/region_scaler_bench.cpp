// SPDX-License-Identifier: GPL-2.0-or-later
// The area scaler's portable passes against its AVX2 passes, one 32-bit
// screen region to one output size per row, single-threaded. Each figure
// is the best of several timed rounds, the two kinds taking turns.
#include <chrono>
#include <cstdio>
#include <vector>

#include "capture/region_scaler.h"
#include "imaging/convert_avx2.h"

namespace {

struct Case {
  int sourceWidth, sourceHeight, width, height;
};

// Keeps the fastest of 40 rounds, so rounds slowed by the scheduler or by cold caches fall out of
// the figure.
double BestMs(RegionScaler& scaler, const ScreenPixels& source, std::vector<uint8_t>& output) {
  using Clock = std::chrono::steady_clock;
  double best = 1e9;
  for (int round = 0; round < 40; ++round) {
    const auto start = Clock::now();
    scaler.Scale(source, 19, output.data(), false);
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  // Four reductions and one enlargement; 1280x720 to 320x240 shrinks by 4 across but 3 down, so
  // the two axes need different ratios.
  const Case cases[] = {{1280, 720, 320, 240},
                        {1920, 1080, 320, 240},
                        {1920, 1080, 1280, 720},
                        {1280, 720, 1920, 1080},
                        {2560, 1440, 1920, 1080}};
  std::printf("%-24s %12s %12s %8s\n", "region -> output", "portable ms", "avx2 ms", "ratio");
  for (const Case& c : cases) {
    std::vector<uint8_t> screen(size_t(c.sourceWidth) * c.sourceHeight * 4);
    for (size_t i = 0; i < screen.size(); ++i) {
      // Keeps bits 13 to 20 of the product, a repeatable pattern that varies from byte to byte:
      // bytes 0, 1 and 2 become 0, 187 and 119.
      screen[i] = uint8_t(i * 2654435761u >> 13);
    }
    const ScreenPixels source{screen.data(), c.sourceWidth, c.sourceHeight, c.sourceWidth * 4, 4};
    std::vector<uint8_t> output(size_t(c.width) * c.height * 3);
    RegionScaler scaler;
    scaler.Configure(c.sourceWidth, c.sourceHeight, c.width, c.height);
    // Both kinds run on the same configured scaler, source and output buffer, so a row compares
    // only the passes.
    scaler.UseVectorKernels(false);
    const double portable = BestMs(scaler, source, output);
    scaler.UseVectorKernels(true);
    // Without AVX2 the time stays 0, and the ratio below prints as 0.00 instead of dividing by
    // zero.
    const double vector = Avx2Supported() ? BestMs(scaler, source, output) : 0.0;
    char label[64];
    std::snprintf(label, sizeof label, "%dx%d -> %dx%d", c.sourceWidth, c.sourceHeight, c.width, c.height);
    std::printf("%-24s %12.3f %12.3f %8.2f\n", label, portable, vector, vector > 0 ? portable / vector : 0.0);
  }
  return 0;
}
