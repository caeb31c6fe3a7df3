// SPDX-License-Identifier: GPL-2.0-or-later
#include "media/audio_frame_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// 44100 Hz frames of 1024 samples: 23.2 ms apart.
TEST(AudioFrameClock, BurstsKeepTheFramesSpacing) {
  AudioFrameClock clock(44100, 1024);
  // Blocks of two frames every 46 ms, the third block 100 ms late and the
  // fourth right after it.
  const uint32_t handovers[] = {1000, 1000, 1046, 1046, 1192, 1192, 1193, 1193, 1232, 1232};
  std::vector<uint32_t> stamps;
  for (const uint32_t now : handovers) {
    stamps.push_back(clock.Stamp(now));
  }
  const std::vector<uint32_t> expected = {1000, 1023, 1046, 1069, 1092, 1116, 1139, 1162, 1185, 1208};
  EXPECT_EQ(stamps, expected);
}

TEST(AudioFrameClock, StartsAgainWhenItDriftsAndStillRises) {
  AudioFrameClock clock(48000, 1024);  // 21.33 ms a frame
  EXPECT_EQ(clock.Stamp(500), 500u);
  EXPECT_EQ(clock.Stamp(501), 521u);
  EXPECT_EQ(clock.Stamp(2000), 2000u) << "a second and a half of sound lost: starts again";
  EXPECT_EQ(clock.Stamp(2030), 2021u);
  for (int i = 0; i < 9; ++i) {
    clock.Stamp(2030);  // a source running ahead of the tick count
  }
  // The tenth of those frames is stamped 2213: the next one, more than
  // 200 ms ahead, starts again, but never below a stamp already given.
  EXPECT_EQ(clock.Stamp(2030), 2214u) << "more than 200 ms ahead: starts again, still rising";
  EXPECT_EQ(clock.Stamp(2300), 2235u);
}

}  // namespace
