// SPDX-License-Identifier: GPL-2.0-or-later
// The bodies of FLV video and audio tags, which RTMP media messages carry
// as they are: the one place that knows their bytes, for the send queue
// and the recorder alike. (The AVC sequence-header body comes whole from
// the encoder: sequence_header_record.h.)
#pragma once

#include <cstdint>

#include "media/avcc_payload.h"
#include "media/frame_record.h"

// Frame type with codec 7 (AVC), AVC NAL units, composition time 66 ms.
inline constexpr int32_t kVideoTagHeaderSize = 5;
// 0xAF 0x01: AAC, raw frame.
inline constexpr int32_t kAudioTagHeaderSize = 2;

// AAC, packet type 0, then the AudioSpecificConfig of the default stream's
// encoder output: AAC-LC, 22 050 Hz, mono. Other streams build theirs
// (aac_audio_specific_config.h).
inline constexpr uint8_t kAacSequenceHeaderBody[7] = {0xAF, 0x00, 0x13, 0x88, 0x56, 0x55, 0xA0};

// The video tag body of an access unit: the header, then the units chosen
// in AVCC form. Its size, or -1 when the NAL table does not fit the data.
int32_t VideoTagBodySize(const FrameRecord& frame, AvccUnits units);
// Writes it into out; the bytes written, or -1 when the table does not fit
// the data or the body does not fit capacity.
int32_t WriteVideoTagBody(const FrameRecord& frame, AvccUnits units, uint8_t* out, int32_t capacity);

// The two header bytes of a raw AAC frame's tag body.
void WriteAudioTagHeader(uint8_t* out);
