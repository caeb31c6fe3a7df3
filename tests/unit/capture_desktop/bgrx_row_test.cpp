// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/bgrx_row.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/convert_avx2.h"

namespace {

using PackFunction = void (*)(const uint8_t*, uint8_t*, int32_t);

// Every width up to a few blocks of each loop, on random bytes, with
// poison after the row: each pixel keeps B G R in order, x is dropped and
// nothing is written past width * 3 bytes.
void ExpectPacksEveryWidth(PackFunction pack) {
  std::mt19937 random(7);
  for (int32_t width = 0; width <= 100; ++width) {
    std::vector<uint8_t> from(size_t(width) * 4);
    for (uint8_t& byte : from) {
      byte = uint8_t(random());
    }
    std::vector<uint8_t> to(size_t(width) * 3 + 32, 0x5a);
    pack(from.data(), to.data(), width);
    for (int32_t x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(to[x * 3 + c], from[x * 4 + c]) << "width " << width << " pixel " << x << " byte " << c;
      }
    }
    for (size_t i = size_t(width) * 3; i < to.size(); ++i) {
      ASSERT_EQ(to[i], 0x5a) << "width " << width << ": write past the row at " << i;
    }
  }
}

TEST(BgrxRow, PortableVersionPacksEveryWidth) { ExpectPacksEveryWidth(PackBgrxRowPortable); }

TEST(BgrxRow, Avx2VersionPacksEveryWidth) {
  if (!Avx2Supported()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  ExpectPacksEveryWidth(PackBgrxRowAvx2);
}

}  // namespace
