// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/media_packet_builder.h"

#include <cstring>

namespace {

// Builds FLV video and audio tag bodies in pooled packets, stamped with the caller's tick and
// capture time. Both builders check the input, work out the body size, take a packet of that size
// through NewPacket and fill its body. The caller owns the result.
std::unique_ptr<MediaPacket> NewPacket(MediaPacketPool& pool, bool isVideo, uint32_t bodyLength,
                                       uint32_t createdTick, const SystemTime& captureTime) {
  auto packet = pool.Take(isVideo, bodyLength);
  packet->createdTick = createdTick;
  packet->captureTime = captureTime;
  return packet;
}

}  // namespace

std::unique_ptr<MediaPacket> BuildVideoPacket(MediaPacketPool& pool, const FrameRecord& frame,
                                              uint32_t createdTick, const SystemTime& captureTime) {
  if (!frame.data || frame.length <= 0) {
    return nullptr;
  }
  const int32_t bodySize = VideoTagBodySize(frame, AvccUnits::kAll);
  // A body no larger than its header would carry no media, so no packet is taken for it.
  if (bodySize <= kVideoTagHeaderSize) {
    return nullptr;
  }
  auto packet = NewPacket(pool, true, static_cast<uint32_t>(bodySize), createdTick, captureTime);
  // Take leaves frameType at 0, the value audio packets keep.
  packet->frameType = frame.frameType;
  if (WriteVideoTagBody(frame, AvccUnits::kAll, packet->body, bodySize) != bodySize) {
    // The write must fill exactly the size computed above; otherwise the packet goes back, so that
    // its buffer can serve again.
    pool.Give(std::move(packet));
    return nullptr;
  }
  return packet;
}

std::unique_ptr<MediaPacket> BuildAudioPacket(MediaPacketPool& pool, const EncodedAudio& audio,
                                              uint32_t createdTick, const SystemTime& captureTime) {
  if (!audio.data || audio.length <= 0) {
    return nullptr;
  }
  auto packet = NewPacket(pool, false, static_cast<uint32_t>(kAudioTagHeaderSize + audio.length), createdTick,
                          captureTime);
  WriteAudioTagHeader(packet->body);
  std::memcpy(packet->body + kAudioTagHeaderSize, audio.data.get(), static_cast<size_t>(audio.length));
  return packet;
}
