// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/media_packet_builder.h"

#include <cstring>

#include "codec/avcc_payload.h"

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
  if (frame.data == nullptr || frame.length <= 0) {
    return nullptr;
  }
  const int32_t avccSize = AvccPayloadSize(frame.data, frame.length, frame.nals, AvccUnits::kAll);
  if (avccSize <= 0) {
    return nullptr;
  }
  auto packet =
      NewPacket(true, kVideoTagHeaderSize + static_cast<uint32_t>(avccSize), createdTick, captureTime);
  packet->frameType = frame.frameType;
  uint8_t* body = packet->body;
  body[0] = frame.frameType == 1 ? 0x17 : 0x27;
  body[1] = 0x01;
  body[2] = 0x00;
  body[3] = 0x00;
  body[4] = 0x42;
  if (WriteAvccPayload(frame.data, frame.length, frame.nals, AvccUnits::kAll, body + kVideoTagHeaderSize,
                       avccSize) != avccSize) {
    return nullptr;
  }
  return packet;
}

std::unique_ptr<MediaPacket> BuildAudioPacket(const EncodedAudio& audio, uint32_t createdTick,
                                              const SystemTime& captureTime) {
  if (audio.data == nullptr || audio.length <= 0) {
    return nullptr;
  }
  auto packet =
      NewPacket(false, kAudioTagHeaderSize + static_cast<uint32_t>(audio.length), createdTick, captureTime);
  packet->body[0] = 0xAF;
  packet->body[1] = 0x01;
  std::memcpy(packet->body + kAudioTagHeaderSize, audio.data, static_cast<size_t>(audio.length));
  return packet;
}
