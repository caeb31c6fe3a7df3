// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>

#include "kavo/records.h"

// Sets level, bitRate and frameRate of the record from the quality table
// and copies the rates into the module-wide targets.
void ApplyQualityLevel(VideoQuality* quality, int32_t level);
