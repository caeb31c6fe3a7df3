// SPDX-License-Identifier: GPL-2.0-or-later
// Wraps encoded frames into the FLV tag bodies the queue sends, in packets
// taken from the pool.
#pragma once

#include <cstdint>
#include <memory>

#include "kavo/platform_types.h"
#include "media/flv_tag_body.h"
#include "media/frame_record.h"
#include "transmit/media_packet.h"
#include "transmit/media_packet_pool.h"

// The frame's video tag body with all its NAL units. Null when
// the frame holds no data or its NAL table does not fit its bytes.
std::unique_ptr<MediaPacket> BuildVideoPacket(MediaPacketPool& pool, const FrameRecord& frame,
                                              uint32_t createdTick, const SystemTime& captureTime);
// Null when the frame holds no data.
std::unique_ptr<MediaPacket> BuildAudioPacket(MediaPacketPool& pool, const EncodedAudio& audio,
                                              uint32_t createdTick, const SystemTime& captureTime);
