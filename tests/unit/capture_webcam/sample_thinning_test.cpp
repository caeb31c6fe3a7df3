// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/sample_thinning.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The keep pattern of the first samples, one sample every periodMs.
std::string Pattern(int32_t target, int32_t cameraRate, int32_t measured, int samples, uint32_t periodMs) {
  SampleThinning thinning;
  std::string pattern;
  int32_t mode = 0;
  for (int i = 0; i < samples; ++i) {
    pattern += thinning.Keep(1000 + i * periodMs, target, cameraRate, measured, &mode) ? 'k' : '.';
  }
  return pattern;
}

TEST(SampleThinningTest, KeepsTheShareOfSamplesTheTargetAsksFor) {
  struct Case {
    int32_t target, cameraRate, measured;
    const char* pattern;
  };
  const Case cases[] = {
      {10, 30, 30, ".k..k..k..k."},  // one in three
      {12, 30, 30, "kkkkkkkkkkkk"},  // 11 to 14 keep all
      {15, 30, 30, "k.k.k.k.k.k."},  // one in two
      {10, 15, 15, "kk.kk.kk.kk."},  // every third dropped
      {15, 25, 25, "k.k.k.k.k.k."},  // 25 to 15: mode 2
      {15, 15, 15, "kkkkkkkkkkkk"},  // nothing to thin
      {14, 15, 15, "kkkkkkkkkkkk"},  // within one frame per second
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Pattern(c.target, c.cameraRate, c.measured, 12, 33), c.pattern)
        << c.target << " of " << c.measured << " from a camera at " << c.cameraRate;
  }
}

TEST(SampleThinningTest, RatesWithoutARatioAreThinnedByTime) {
  // 25 to 10: at least 1000 / 10 - 5 = 95 ms between kept samples, counted
  // from the first decision; samples 40 ms apart
  EXPECT_EQ(Pattern(10, 25, 25, 12, 40), "...k..k..k..");
}

TEST(SampleThinningTest, MeasuresEveryTwoSeconds) {
  SampleThinning thinning;
  int32_t measured = 15;
  for (uint32_t t = 0; t < 1990; t += 40) {
    thinning.Measure(5000 + t, &measured);
  }
  EXPECT_EQ(measured, 15) << "not before two seconds";
  thinning.Measure(5000 + 2000, &measured);
  EXPECT_EQ(measured, 26) << "51 samples in 2 s";
}

}  // namespace
