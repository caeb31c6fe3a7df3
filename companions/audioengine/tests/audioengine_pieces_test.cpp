// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "audio_engine.h"
#include "block_assembler.h"
#include "device_id.h"

namespace audio_engine {
namespace {

// Tests the block assembler and the device identifiers without an engine or a server. The
// assembler cases feed a byte pattern in pieces of various sizes and compare each block with the
// pattern at its stream position. The pattern repeats every 251 bytes, which does not divide 8192,
// so a swapped or shifted block shows: block 0 starts with 0, block 1 with 116. The identifier
// cases pin hash values and the two reserved identifiers.
uint8_t PatternByte(size_t index) { return static_cast<uint8_t>((index * 7) % 251); }

// The sizes given to successive Append calls; name becomes the test's suffix.
struct ChunkCase {
  const char* name;
  std::vector<size_t> chunks;
};

class BlockAssemblerChunks : public testing::TestWithParam<ChunkCase> {};

TEST_P(BlockAssemblerChunks, CutsTheStreamIntoWholeBlocksInOrder) {
  std::vector<std::vector<uint8_t>> blocks;
  BlockAssembler assembler([&](const uint8_t* block) { blocks.emplace_back(block, block + kBlockBytes); });
  size_t total = 0;
  for (size_t chunk : GetParam().chunks) {
    std::vector<uint8_t> bytes(chunk);
    for (size_t i = 0; i < chunk; ++i) {
      // Indexed by the stream position, so the pattern runs on across pieces.
      bytes[i] = PatternByte(total + i);
    }
    assembler.Append(bytes.data(), bytes.size());
    total += chunk;
  }
  // For example 41 pieces of 1000 are 41000 bytes: 5 blocks and 40 bytes pending. The pieces 3,
  // 8189, 8192, 5000 and 4000 make 25384 bytes: 3 blocks and 808 pending.
  ASSERT_EQ(blocks.size(), total / kBlockBytes);
  EXPECT_EQ(assembler.Pending(), total % kBlockBytes);
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (size_t i = 0; i < kBlockBytes; ++i) {
      ASSERT_EQ(blocks[b][i], PatternByte(b * kBlockBytes + i)) << "block " << b << " byte " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Chunks, BlockAssemblerChunks,
                         testing::Values(ChunkCase{"OneExactBlock", {8192}},
                                         ChunkCase{"SmallPieces", std::vector<size_t>(41, 1000)},
                                         ChunkCase{"AcrossBoundaries", {3, 8189, 8192, 5000, 4000}},
                                         ChunkCase{"SeveralBlocksAtOnce", {20000}},
                                         ChunkCase{"EmptyPieces", {0, 8192, 0}},
                                         ChunkCase{"OneByteShort", {8191}}),
                         [](const testing::TestParamInfo<ChunkCase>& info) { return info.param.name; });

TEST(BlockAssembler, AHoleInTheStreamBecomesSilence) {
  std::vector<uint8_t> block;
  BlockAssembler assembler([&](const uint8_t* bytes) { block.assign(bytes, bytes + kBlockBytes); });
  const std::vector<uint8_t> ones(4096, 0x11);
  assembler.Append(ones.data(), ones.size());
  // Null data with a count stands for a hole. 4096 + 2048 + 2048 bytes fill exactly one block, and
  // the checks below look at both edges of the hole, bytes 4096 and 6143.
  assembler.Append(nullptr, 2048);
  assembler.Append(ones.data(), 2048);
  ASSERT_EQ(block.size(), kBlockBytes);
  EXPECT_EQ(block[4095], 0x11);
  EXPECT_EQ(block[4096], 0);
  EXPECT_EQ(block[6143], 0);
  EXPECT_EQ(block[6144], 0x11);
}

TEST(DeviceId, IsTheFnv1a128HashOfTheSourceName) {
  // The published FNV-1a 128-bit value of "a".
  const DeviceId ofA = {0xd2, 0x28, 0xcb, 0x69, 0x6f, 0x1a, 0x8c, 0xaf,
                        0x78, 0x91, 0x2b, 0x70, 0x4e, 0x4a, 0x89, 0x64};
  EXPECT_EQ(DeviceIdForSourceName("a"), ofA);
  // Identifiers are kept by hosts across runs: this one must never change.
  const DeviceId ofTestMic = {0x73, 0x31, 0x9d, 0x34, 0x9a, 0xd8, 0x75, 0x63,
                              0x26, 0x62, 0x5d, 0x44, 0xf4, 0x85, 0x03, 0xfb};
  EXPECT_EQ(DeviceIdForSourceName("kavo_test_mic"), ofTestMic);
  // A name that merely extends another must get an identifier of its own.
  EXPECT_NE(DeviceIdForSourceName("kavo_test_mic"), DeviceIdForSourceName("kavo_test_mic2"));
}

// Each predicate is also tried on the other's identifier and on a hashed name, since a mix-up
// would make capture use a different source than the one chosen.
TEST(DeviceId, TellsTheTwoReservedIdentifiersApart) {
  const uint8_t zeros[16] = {};
  const DeviceId named = DeviceIdForSourceName("alsa_input.pci-0000_00_1f.3.analog-stereo");
  EXPECT_TRUE(IsDefaultSourceId(zeros));
  EXPECT_FALSE(IsTestToneId(zeros));
  EXPECT_TRUE(IsTestToneId(kAudioTestToneId));
  EXPECT_FALSE(IsDefaultSourceId(kAudioTestToneId));
  EXPECT_FALSE(IsDefaultSourceId(named.data()));
  EXPECT_FALSE(IsTestToneId(named.data()));
}

}  // namespace
}  // namespace audio_engine
