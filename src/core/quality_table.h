// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>

#include "kavo/records.h"
#include "media/media_statistics.h"

// Sets level, bitRate and frameRate of the record from the quality table
// and copies the rates into the broadcast's statistics.
void ApplyQualityLevel(VideoQuality* quality, int32_t level, MediaStatistics& statistics);
