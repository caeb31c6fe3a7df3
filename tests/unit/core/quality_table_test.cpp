// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/quality_table.h"

#include <gtest/gtest.h>

#include "media/media_statistics.h"

namespace {

// Rates are looked up by level and picture format: 320x240 at 10 fps has a fixed table, and other
// formats get a bit rate computed from their pixels per second. The last test goes through
// ApplyQualityLevel, which writes the chosen rates into both the quality record and the
// statistics.
TEST(QualityTable, DefaultFormatKeepsTheFixedTable) {
  const struct {
    int32_t level, bitRate, frameRate;
  } table[] = {{0, 54, 10}, {1, 108, 10}, {2, 100, 10}, {3, 160, 15}, {7, 100, 10}, {-1, 100, 10}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.level);
    const QualityRates rates = QualityLevelRates(row.level, 320, 240, 10);
    EXPECT_EQ(rates.bitRate, row.bitRate);
    EXPECT_EQ(rates.frameRate, row.frameRate);
  }
}

// Level 2 at 1280x720x30 is 27648000 pixels per second * 0.13 = 3594 kbit/s, and level 0 takes
// 54/100 of that, 1941. The cap of 8000 comes after the level's share: 1920x1080x30 works out at
// 8087, and level 0 gives 4367 of it, not 4320.
TEST(QualityTable, OtherFormatsScaleByPixelsPerSecond) {
  const struct {
    int32_t level, width, height, frameRate, bitRate;
  } cases[] = {
      {2, 1280, 720, 30, 3594},  // 0.13 bit per pixel per frame
      {0, 1280, 720, 30, 1941},  {1, 1280, 720, 30, 3882},  {3, 1280, 720, 30, 5751},
      {9, 1280, 720, 30, 3594},  // an unknown level is level 2
      {2, 320, 240, 30, 300},    // the default size at another rate is another format
      {2, 320, 240, 15, 150},    {2, 160, 120, 1, 2},       {2, 1920, 1080, 30, 8000},  // capped
      {3, 1920, 1080, 60, 8000}, {0, 1920, 1080, 30, 4367},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << " at " << c.width << "x" << c.height << "x" << c.frameRate);
    const QualityRates rates = QualityLevelRates(c.level, c.width, c.height, c.frameRate);
    EXPECT_EQ(rates.bitRate, c.bitRate);
    EXPECT_EQ(rates.frameRate, c.frameRate) << "every level at the format's rate";
  }
}

TEST(QualityTable, ApplyingALevelSetsTheRecordAndTheTargets) {
  VideoQuality quality = {10, 0, 0, 0};
  MediaStatistics statistics;
  ApplyQualityLevel(&quality, 3, statistics, 1280, 720, 30);
  EXPECT_EQ(quality.keyParam, 10);
  EXPECT_EQ(quality.level, 3);
  EXPECT_EQ(quality.bitRate, 5751);
  EXPECT_EQ(quality.frameRate, 30);
  EXPECT_EQ(statistics.qualityBitRate.load(), 5751);
  EXPECT_EQ(statistics.qualityFrameRate.load(), 30);
  // Without a format the fixed table applies, so the same level now replaces 5751 and 30.
  ApplyQualityLevel(&quality, 3, statistics);
  EXPECT_EQ(quality.bitRate, 160);
  EXPECT_EQ(quality.frameRate, 15);
}

}  // namespace
