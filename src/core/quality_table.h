// SPDX-License-Identifier: GPL-2.0-or-later
// The quality levels: at the default format (320 x 240 at 10 frames per
// second) the fixed table; at any other format every level runs at the
// format's frame rate and level 2 spends as many bits per pixel as it does
// at the default, the others in the table's proportions.
#pragma once

#include <cstdint>

#include "kavo/records.h"
#include "media/media_statistics.h"

struct QualityRates {
  int32_t bitRate;  // kbit/s
  int32_t frameRate;
};

inline constexpr int32_t kDefaultFormatWidth = 320;
inline constexpr int32_t kDefaultFormatHeight = 240;
inline constexpr int32_t kDefaultFormatFrameRate = 10;
// No level of a larger format asks the encoder for more.
inline constexpr int32_t kMaxQualityBitRate = 8000;

QualityRates QualityLevelRates(int32_t level, int32_t width = kDefaultFormatWidth,
                               int32_t height = kDefaultFormatHeight,
                               int32_t frameRate = kDefaultFormatFrameRate);

// Sets level, bitRate and frameRate of the record for that format and
// copies the rates into the broadcast's statistics.
void ApplyQualityLevel(VideoQuality* quality, int32_t level, MediaStatistics& statistics,
                       int32_t width = kDefaultFormatWidth, int32_t height = kDefaultFormatHeight,
                       int32_t frameRate = kDefaultFormatFrameRate);
