// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>

#include "h264_encodec.h"

// Fills header with the AVC sequence-header tag body for one SPS and one PPS
// (NAL units without start code): 17 00 00 00 00, then the decoder
// configuration record with 4-byte NAL lengths. False when they do not fit.
bool BuildAvcSequenceHeader(const uint8_t* sps, int32_t spsLength, const uint8_t* pps, int32_t ppsLength,
                            H264SequenceHeader* header);
