// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/media_packet_builder.h"

#include <cstring>

namespace {

std::unique_ptr<MediaPacket> NewPacket(bool isVideo, uint32_t bodyLength, uint32_t createdTick,
                                       const SystemTime& captureTime) {
  auto packet = std::make_unique<MediaPacket>();
  packet->isVideo = isVideo;
  packet->createdTick = createdTick;
  packet->captureTime = captureTime;
  packet->bodyLength = bodyLength;
  // Value-initialised: zero-filled headroom and body.
  packet->buffer = std::make_unique<uint8_t[]>(kMediaPacketHeadroom + bodyLength);
  packet->body = packet->buffer.get() + kMediaPacketHeadroom;
  return packet;
}

}  // namespace

std::unique_ptr<MediaPacket> BuildVideoPacket(const FrameRecord& frame, uint32_t createdTick,
                                              const SystemTime& captureTime) {
  if (!frame.data || frame.length <= 0) {
    return nullptr;
  }
  const int32_t bodySize = VideoTagBodySize(frame, AvccUnits::kAll);
  if (bodySize <= kVideoTagHeaderSize) {
    return nullptr;
  }
  auto packet = NewPacket(true, static_cast<uint32_t>(bodySize), createdTick, captureTime);
  packet->frameType = frame.frameType;
  if (WriteVideoTagBody(frame, AvccUnits::kAll, packet->body, bodySize) != bodySize) {
    return nullptr;
  }
  return packet;
}

std::unique_ptr<MediaPacket> BuildAudioPacket(const EncodedAudio& audio, uint32_t createdTick,
                                              const SystemTime& captureTime) {
  if (!audio.data || audio.length <= 0) {
    return nullptr;
  }
  auto packet =
      NewPacket(false, static_cast<uint32_t>(kAudioTagHeaderSize + audio.length), createdTick, captureTime);
  WriteAudioTagHeader(packet->body);
  std::memcpy(packet->body + kAudioTagHeaderSize, audio.data.get(), static_cast<size_t>(audio.length));
  return packet;
}
