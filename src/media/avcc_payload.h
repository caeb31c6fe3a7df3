// SPDX-License-Identifier: GPL-2.0-or-later
// Turns an encoder access unit (NAL units led by 4-byte start codes, with
// their table) into AVCC: each unit as a 4-byte big-endian length followed
// by the unit without its start code. Both the RTMP video packets and the
// FLV video tags carry this form.
#pragma once

#include <cstdint>

#include "media/frame_record.h"

enum class AvccUnits {
  kAll,
  // Leaves out SPS, PPS, units with nal_ref_idc 0 and empty units: the
  // recorder's choice, since its file carries them in the sequence header.
  kReferenceSlicesOnly,
};

// Bytes the AVCC form of the access unit needs.
int32_t AvccPayloadSize(const uint8_t* data, int32_t length, const NalTable& nals, AvccUnits units);

// Writes the AVCC form into out; the number of bytes written, or -1 when the
// table does not fit the data or the output is too small.
int32_t WriteAvccPayload(const uint8_t* data, int32_t length, const NalTable& nals, AvccUnits units,
                         uint8_t* out, int32_t capacity);
