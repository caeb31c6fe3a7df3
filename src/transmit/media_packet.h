// SPDX-License-Identifier: GPL-2.0-or-later
// What the send queue holds: one FLV tag body (video or audio) with room in
// front of it for the RTMP chunk header, which the client library writes in
// place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kavo/platform_types.h"

// Bytes ahead of every body; the chunk header is written into them.
inline constexpr uint32_t kMediaPacketHeadroom = 32;

struct MediaPacket {
  bool isVideo = false;
  uint32_t createdTick = 0;  // GetTickCount its media is stamped with; never before its connection
  int32_t frameType = 0;     // video: 1 key frame, 0 inter frame; audio: 0
  uint32_t bodyLength = 0;
  uint8_t* body = nullptr;  // kMediaPacketHeadroom bytes into buffer; null without a buffer
  std::unique_ptr<uint8_t[]> buffer;
  size_t bufferSize = 0;     // bytes in buffer: headroom, body and any room after it
  SystemTime captureTime{};  // GetSyncTime when the packet was built
};

// Packets taken from the queue for one send, oldest first: either packets
// whose bodies add up to at most kBatchBodyBytes, or one larger packet.
// Dropping the batch releases its packets.
using MediaPacketBatch = std::vector<std::unique_ptr<MediaPacket>>;

inline constexpr uint32_t kBatchBodyBytes = 4096;
