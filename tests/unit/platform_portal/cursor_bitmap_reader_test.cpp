// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/portal/cursor_bitmap_reader.h"

#include <gtest/gtest.h>
#include <spa/param/video/raw.h>

#include <cstring>
#include <vector>

namespace {

// Checks that ReadCursorBitmap accepts a cursor image only when its header and pixels lie inside
// the metadata block. Each BitmapCase describes a block by its size, offsets and stride,
// CursorMetaBlock lays it out in memory, and the test compares the result with the wanted one. For
// an accepted image it then compares the pixels too.
constexpr uint32_t kCursorSize = sizeof(spa_meta_cursor);
constexpr uint32_t kBitmapSize = sizeof(spa_meta_bitmap);

// Room for a side x side cursor, as the stream asks the compositor for.
constexpr uint32_t RoomFor(uint32_t side) { return kCursorSize + kBitmapSize + side * side * 4; }

struct BitmapCase {
  const char* what;
  uint32_t metaSize;
  uint32_t bitmapOffset;  // in the cursor header
  uint32_t width, height;
  int32_t stride;
  uint32_t pixelOffset;  // in the bitmap header
  CursorBitmapRead want;
};

// A cursor metadata block of exactly metaSize bytes, as a compositor fills
// it: the bitmap header (where it fits) and B G R A pixels in which blue
// is x, green is y and red 0x80.
class CursorMetaBlock {
 public:
  // The block has to hold at least the cursor header, which is copied without a check. Bytes not
  // written below stay zero.
  explicit CursorMetaBlock(const BitmapCase& c) : bytes_(c.metaSize) {
    spa_meta_cursor cursor{};
    cursor.id = 7;
    cursor.bitmap_offset = c.bitmapOffset;
    std::memcpy(bytes_.data(), &cursor, sizeof cursor);
    // Offset 0 stands for no new image, and a header that does not fit is left out so that the
    // builder stays inside its own buffer. The sum is taken in 64 bits because a large 32-bit
    // offset could wrap and seem to fit.
    if (c.bitmapOffset < kCursorSize || uint64_t{c.bitmapOffset} + kBitmapSize > c.metaSize) {
      return;
    }
    spa_meta_bitmap bitmap{};
    bitmap.format = SPA_VIDEO_FORMAT_BGRA;
    bitmap.size = SPA_RECTANGLE(c.width, c.height);
    bitmap.stride = c.stride;
    bitmap.offset = c.pixelOffset;
    std::memcpy(bytes_.data() + c.bitmapOffset, &bitmap, sizeof bitmap);
    // Pixels that start inside the bitmap header would overwrite the fields just stored, and a
    // negative stride would become a huge number in the unsigned sum below.
    if (c.pixelOffset < kBitmapSize || c.stride <= 0) {
      return;
    }
    const uint64_t pixels = uint64_t{c.bitmapOffset} + c.pixelOffset;
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) {
        const uint64_t at = pixels + uint64_t(c.stride) * y + x * 4;
        // Pixels beyond the block are skipped while the header still claims them. At 1024 x 1024
        // with a stride of 4096, the room of 16384 bytes takes rows 0 to 3.
        if (at + 4 <= c.metaSize) {
          const uint8_t bgra[4] = {uint8_t(x), uint8_t(y), 0x80, 0xff};
          std::memcpy(bytes_.data() + at, bgra, sizeof bgra);
        }
      }
    }
  }
  // The result points into bytes_, so the block must outlive it.
  spa_meta meta() { return {SPA_META_Cursor, uint32_t(bytes_.size()), bytes_.data()}; }

 private:
  std::vector<uint8_t> bytes_;
};

TEST(CursorBitmapReader, TakesOnlyAnImageThatLiesInsideTheMetadata) {
  // In the last case all pixels lie inside the block, but a stride of 128 is less than the 256
  // bytes that 64 pixels take, so a bounds check alone would not refuse it.
  const BitmapCase cases[] = {
      {"64 x 64 in room for 64 x 64", RoomFor(64), kCursorSize, 64, 64, 256, kBitmapSize,
       CursorBitmapRead::kImage},
      {"24 x 24 in room for 64 x 64", RoomFor(64), kCursorSize, 24, 24, 96, kBitmapSize,
       CursorBitmapRead::kImage},
      {"no new image", RoomFor(64), 0, 0, 0, 0, 0, CursorBitmapRead::kUnchanged},
      {"an empty bitmap", RoomFor(64), kCursorSize, 0, 0, 0, kBitmapSize, CursorBitmapRead::kHidden},
      {"1024 x 1024 in room for 64 x 64", RoomFor(64), kCursorSize, 1024, 1024, 4096, kBitmapSize,
       CursorBitmapRead::kHidden},
      {"bitmap header past the end", RoomFor(64), RoomFor(64), 64, 64, 256, kBitmapSize,
       CursorBitmapRead::kHidden},
      {"bitmap header across the end", RoomFor(64), RoomFor(64) - 8, 64, 64, 256, kBitmapSize,
       CursorBitmapRead::kHidden},
      {"pixels past the end", RoomFor(64), kCursorSize, 64, 64, 256, 0x80000000u, CursorBitmapRead::kHidden},
      {"pixels inside the bitmap header", RoomFor(64), kCursorSize, 4, 4, 16, 0, CursorBitmapRead::kHidden},
      {"a huge stride", RoomFor(64), kCursorSize, 64, 64, 0x7fffffff, kBitmapSize, CursorBitmapRead::kHidden},
      {"rows narrower than the width", RoomFor(64), kCursorSize, 64, 64, 128, kBitmapSize,
       CursorBitmapRead::kHidden},
  };
  for (const BitmapCase& c : cases) {
    CursorMetaBlock block(c);
    std::vector<uint32_t> argb;
    int32_t width = 0, height = 0;
    ASSERT_EQ(ReadCursorBitmap(block.meta(), &argb, &width, &height), c.want) << c.what;
    if (c.want != CursorBitmapRead::kImage) {
      continue;
    }
    ASSERT_EQ(width, int32_t(c.width)) << c.what;
    ASSERT_EQ(height, int32_t(c.height)) << c.what;
    ASSERT_EQ(argb.size(), size_t(c.width) * c.height) << c.what;
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) {
        // Expected is alpha, red, green, blue from the high byte down: x = 5, y = 3 gives
        // 0xff800305.
        ASSERT_EQ(argb[y * c.width + x], 0xff800000u | y << 8 | x) << c.what << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
