// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/quality_table.h"

#include <algorithm>
#include <cmath>

namespace {

// Turns a quality level and a picture format into a bit rate and frame rate, and records the
// choice in both the quality settings and the statistics. The default format takes fixed pairs,
// whose frame rate can differ from the one asked for; other formats scale level 2's rate by pixels
// per second and keep the caller's frame rate.
QualityRates DefaultFormatRates(int32_t level) {
  switch (level) {
    case 0:
      return {54, 10};
    case 1:
      return {108, 10};
    case 3:
      return {160, 15};
    default:
      return {100, 10};
  }
}

// What level 2's 100 kbit/s is at 320 x 240 x 10, per pixel and frame.
constexpr double kLevelTwoBitsPerPixel = 0.13;

double LevelShare(int32_t level) {
  switch (level) {
    case 0:
      return 0.54;
    case 1:
      return 1.08;
    case 3:
      return 1.6;
    default:
      return 1.0;
  }
}

}  // namespace

QualityRates QualityLevelRates(int32_t level, int32_t width, int32_t height, int32_t frameRate) {
  if (width == kDefaultFormatWidth && height == kDefaultFormatHeight &&
      frameRate == kDefaultFormatFrameRate) {
    return DefaultFormatRates(level);
  }
  const double levelTwoKbps = kLevelTwoBitsPerPixel * width * height * frameRate / 1000.0;
  // For 640 x 480 x 15, level 2 gives 599.04 and level 3 about 958, before the cap. Capping while
  // still a double keeps a huge format from overflowing the int32_t conversion.
  const double kbps = std::min<double>(std::round(levelTwoKbps * LevelShare(level)), kMaxQualityBitRate);
  // Tiny formats can round to 0, so the rate is held at 1 or more.
  return {std::max(int32_t(kbps), 1), frameRate};
}

void ApplyQualityLevel(VideoQuality* quality, int32_t level, MediaStatistics& statistics, int32_t width,
                       int32_t height, int32_t frameRate) {
  const QualityRates rates = QualityLevelRates(level, width, height, frameRate);
  quality->level = level;
  quality->bitRate = rates.bitRate;
  quality->frameRate = rates.frameRate;
  statistics.qualityBitRate = quality->bitRate;
  statistics.qualityFrameRate = quality->frameRate;
}
