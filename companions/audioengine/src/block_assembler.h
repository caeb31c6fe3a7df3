// SPDX-License-Identifier: GPL-2.0-or-later
// Cuts whatever sizes the sound server hands in into blocks of exactly
// kBlockBytes, so the consumer always sees one AAC frame's worth of input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace audio_engine {

// 2048 frames of 16-bit stereo at 44.1 kHz, about 46 ms.
inline constexpr size_t kBlockFrames = 2048;
inline constexpr size_t kBlockBytes = kBlockFrames * 2 * sizeof(int16_t);
inline constexpr int kSampleRate = 44100;
inline constexpr int kChannels = 2;

class BlockAssembler {
 public:
  using BlockHandler = std::function<void(const uint8_t* block)>;

  explicit BlockAssembler(BlockHandler onBlock);

  // data may be null: the server reports a hole, which becomes silence.
  void Append(const uint8_t* data, size_t byteCount);
  // Bytes waiting for the rest of their block.
  size_t Pending() const { return filled_; }

 private:
  BlockHandler onBlock_;
  std::vector<uint8_t> block_;
  size_t filled_ = 0;
};

}  // namespace audio_engine
