// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/media_packet_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks how the pool recycles packets: what it cleans, which kept packet it picks and how many it
// keeps. Reuse is recognised by the buffer's address or by a byte left in the body, so a packet
// has to come back with the buffer it was given with.
TEST(MediaPacketPoolTest, AGivenPacketIsTakenAgainCleanWithItsBuffer) {
  MediaPacketPool pool;
  auto packet = pool.Take(true, 1000);
  ASSERT_NE(packet->body, nullptr);
  EXPECT_GE(packet->bufferSize, kMediaPacketHeadroom + 1000);
  const uint8_t* buffer = packet->buffer.get();
  // What the chunk writer left in the headroom and the fields of the last use.
  std::memset(packet->buffer.get(), 0xab, kMediaPacketHeadroom);
  packet->frameType = 1;
  packet->createdTick = 77;
  pool.Give(std::move(packet));

  auto again = pool.Take(false, 900);
  EXPECT_EQ(again->buffer.get(), buffer);
  EXPECT_EQ(again->body, again->buffer.get() + kMediaPacketHeadroom);
  EXPECT_FALSE(again->isVideo);
  EXPECT_EQ(again->bodyLength, 900u);
  EXPECT_EQ(again->frameType, 0);
  EXPECT_EQ(again->createdTick, 0u);
  const std::vector<uint8_t> zeros(kMediaPacketHeadroom, 0);
  EXPECT_EQ(std::memcmp(again->buffer.get(), zeros.data(), zeros.size()), 0);
}

TEST(MediaPacketPoolTest, TakesTheSmallestKeptPacketThatFitsOrANewOne) {
  MediaPacketPool pool;
  auto audio = pool.Take(false, 300);
  auto key = pool.Take(true, 60000);
  const uint8_t* audioBuffer = audio->buffer.get();
  const uint8_t* keyBuffer = key->buffer.get();
  pool.Give(std::move(key));
  pool.Give(std::move(audio));

  // The larger packet was given back first, so picking the first that fits would return the key
  // buffer here. The packet taken is destroyed at the end of the statement and does not return to
  // the pool.
  EXPECT_EQ(pool.Take(false, 250)->buffer.get(), audioBuffer);
  EXPECT_EQ(pool.Take(true, 20000)->buffer.get(), keyBuffer);
  auto larger = pool.Take(true, 90000);
  EXPECT_GE(larger->bufferSize, kMediaPacketHeadroom + 90000);
}

TEST(MediaPacketPoolTest, KeepsNoMoreThanItsLimit) {
  MediaPacketPool pool;
  constexpr uint8_t kUsed = 0x5a;  // new buffers come zeroed
  std::vector<std::unique_ptr<MediaPacket>> packets;
  for (size_t i = 0; i < MediaPacketPool::kKept + 4; ++i) {
    packets.push_back(pool.Take(true, 100));
    packets.back()->body[0] = kUsed;
  }
  for (auto& packet : packets) {
    pool.Give(std::move(packet));
  }
  packets.clear();
  size_t reused = 0;
  for (size_t i = 0; i < MediaPacketPool::kKept + 4; ++i) {
    // The packets stay in the vector, so none can be counted twice. The count relies on old body
    // bytes surviving Give and Take.
    packets.push_back(pool.Take(true, 100));
    reused += packets.back()->body[0] == kUsed ? 1 : 0;
  }
  EXPECT_EQ(reused, MediaPacketPool::kKept);
}

}  // namespace
