// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/quality_table.h"

void ApplyQualityLevel(VideoQuality* quality, int32_t level, MediaStatistics& statistics) {
  quality->level = level;
  switch (level) {
    case 0:
      quality->bitRate = 54;
      quality->frameRate = 10;
      break;
    case 1:
      quality->bitRate = 108;
      quality->frameRate = 10;
      break;
    case 3:
      quality->bitRate = 160;
      quality->frameRate = 15;
      break;
    default:
      quality->bitRate = 100;
      quality->frameRate = 10;
      break;
  }
  statistics.qualityBitRate = quality->bitRate;
  statistics.qualityFrameRate = quality->frameRate;
}
