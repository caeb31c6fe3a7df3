// SPDX-License-Identifier: GPL-2.0-or-later
// Wraps encoded frames into the FLV tag bodies the queue sends.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/frame_record.h"
#include "kavo/platform_types.h"
#include "transmit/media_packet.h"

// The 5-byte video tag header: frame type with codec 7 (AVC), AVC NAL
// units, composition time 66 ms.
inline constexpr uint32_t kVideoTagHeaderSize = 5;
// 0xAF 0x01: AAC, raw frame.
inline constexpr uint32_t kAudioTagHeaderSize = 2;

// The frame's NAL units in AVCC form behind the video tag header. Null when
// the frame holds no data or its NAL table does not fit its bytes.
std::unique_ptr<MediaPacket> BuildVideoPacket(const FrameRecord& frame, uint32_t createdTick,
                                              const SystemTime& captureTime);
// Null when the frame holds no data.
std::unique_ptr<MediaPacket> BuildAudioPacket(const EncodedAudio& audio, uint32_t createdTick,
                                              const SystemTime& captureTime);
