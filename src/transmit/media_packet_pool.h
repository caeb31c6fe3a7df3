// SPDX-License-Identifier: GPL-2.0-or-later
// Sent packets come back here with their buffers, so that a steady stream
// builds its packets without allocating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "transmit/media_packet.h"

class MediaPacketPool {
 public:
  // Enough for the packets of a few batches; a queue that grows on a slow
  // link allocates the rest and gives it back to the allocator.
  static constexpr size_t kKept = 32;

  MediaPacketPool();

  // A packet with room for bodyLength bytes after zeroed headroom: the
  // smallest kept one that fits, else a new one. Throws std::bad_alloc.
  std::unique_ptr<MediaPacket> Take(bool isVideo, uint32_t bodyLength);
  // Keeps the packet for a later Take while fewer than kKept are kept.
  void Give(std::unique_ptr<MediaPacket> packet);

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<MediaPacket>> kept_;
};
