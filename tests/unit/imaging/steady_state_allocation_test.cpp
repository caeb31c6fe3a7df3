// SPDX-License-Identifier: GPL-2.0-or-later
// The per-frame work allocates nothing once the first frame has set up its
// buffers. This binary counts every operator new of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "imaging/overlay.h"
#include "imaging/real_time_shot_image.h"
#include "media/media_statistics.h"

namespace {
// Holds a running total since process start, so a test must compare two readings around the code
// it measures. Relaxed order is enough because nothing else is published through the counter.
std::atomic<long> g_allocations{0};
}  // namespace

// The standard array and nothrow forms of new forward here by default, so new uint8_t[] is counted
// too; direct malloc calls are not.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken for exhaustion below, so an empty request asks
  // for one byte.
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}

// Blocks come from malloc above, so both forms of delete must hand them to free.
void operator delete(void* block) noexcept { std::free(block); }

void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

TEST(SteadyState, OverlayWithTimeStampAllocatesNothingPerFrame) {
  MediaStatistics statistics;
  Overlay overlay(statistics);
  ASSERT_TRUE(overlay.LoadLogo(205, 204, 128));
  std::vector<uint8_t> picture(320 * 240 * 3, 50);
  // Must run before the counter is read, or the set-up of the buffers would be counted.
  ASSERT_TRUE(overlay.ApplyOverlay(picture.data(), 320, 240, true));  // first frame
  const long before = g_allocations.load();
  for (int frame = 0; frame < 20; ++frame) {
    ASSERT_TRUE(overlay.ApplyOverlay(picture.data(), 320, 240, true));
  }
  EXPECT_EQ(g_allocations.load() - before, 0);
}

TEST(SteadyState, SnapshotUpdateReallocatesOnlyWhenThePictureGrows) {
  RealTimeShotImage shot;
  std::vector<uint8_t> large(320 * 240 * 3, 9);
  std::vector<uint8_t> small(160 * 120 * 3, 9);
  ASSERT_TRUE(shot.Update(large.data(), static_cast<int32_t>(large.size()), 320, 240));
  const long before = g_allocations.load();
  // Going back to the large picture after each small one catches a buffer that was shrunk to fit.
  for (int frame = 0; frame < 10; ++frame) {
    ASSERT_TRUE(shot.Update(small.data(), static_cast<int32_t>(small.size()), 160, 120));
    ASSERT_TRUE(shot.Update(large.data(), static_cast<int32_t>(large.size()), 320, 240));
  }
  EXPECT_EQ(g_allocations.load() - before, 0);
}

TEST(SteadyState, SnapshotExchangeAllocatesOnlyForTheFirstPicture) {
  RealTimeShotImage shot;
  const int32_t bytes = 320 * 240 * 3;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes]());
  int32_t capacity = bytes;
  // This first exchange is left out of the count; the loop then passes on whatever buffer and
  // capacity the previous call left.
  ASSERT_TRUE(shot.Exchange(&buffer, &capacity, 320, 240));
  const long before = g_allocations.load();
  for (int frame = 0; frame < 10; ++frame) {
    ASSERT_TRUE(shot.Exchange(&buffer, &capacity, 320, 240));
  }
  EXPECT_EQ(g_allocations.load() - before, 0);
}

}  // namespace
