// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/media_packet_pool.h"

#include <cstring>

// Keeps used packets with their buffers and hands them out again. Take picks the tightest fit
// under the lock and resets its fields after releasing it; Give stores a packet, or lets it be
// freed when the pool is full. Reserving here means that Give's push_back does not reallocate.
MediaPacketPool::MediaPacketPool() { kept_.reserve(kKept); }

std::unique_ptr<MediaPacket> MediaPacketPool::Take(bool isVideo, uint32_t bodyLength) {
  const size_t needed = size_t{kMediaPacketHeadroom} + bodyLength;
  std::unique_ptr<MediaPacket> packet;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto best = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if ((*it)->bufferSize >= needed && (best == kept_.end() || (*it)->bufferSize < (*best)->bufferSize)) {
        best = it;
      }
    }
    if (best != kept_.end()) {
      // The last entry fills the gap, so a removal shifts nothing; the order in kept_ carries no
      // meaning.
      packet = std::move(*best);
      *best = std::move(kept_.back());
      kept_.pop_back();
    }
  }
  if (!packet) {
    packet = std::make_unique<MediaPacket>();
    // Key frames are the largest packets: a little slack lets the next,
    // slightly larger one reuse this buffer.
    const size_t size = needed + needed / 8;
    // A body of 800 bytes needs 832 and gets 936, so a later one of up to 904 fits as well.
    packet->buffer = std::make_unique<uint8_t[]>(size);
    packet->bufferSize = size;
  }
  // Only the headroom is cleared; a reused buffer still holds its old body.
  std::memset(packet->buffer.get(), 0, kMediaPacketHeadroom);
  packet->isVideo = isVideo;
  packet->createdTick = 0;
  packet->frameType = 0;
  packet->bodyLength = bodyLength;
  packet->body = packet->buffer.get() + kMediaPacketHeadroom;
  packet->captureTime = {};
  return packet;
}

void MediaPacketPool::Give(std::unique_ptr<MediaPacket> packet) {
  if (!packet || !packet->buffer) {
    return;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  if (kept_.size() < kKept) {
    kept_.push_back(std::move(packet));
  }
}
