// SPDX-License-Identifier: GPL-2.0-or-later
#include "block_assembler.h"

#include <algorithm>
#include <cstring>

namespace audio_engine {

// Fills one reused block and calls the handler from within Append whenever it is full. Two calls
// of 5000 bytes deliver one block and leave 1808 bytes pending.
BlockAssembler::BlockAssembler(BlockHandler onBlock) : onBlock_(std::move(onBlock)), block_(kBlockBytes) {}

void BlockAssembler::Append(const uint8_t* data, size_t byteCount) {
  while (byteCount > 0) {
    const size_t take = std::min(byteCount, kBlockBytes - filled_);
    if (data != nullptr) {
      memcpy(block_.data() + filled_, data, take);
      data += take;
    } else {
      memset(block_.data() + filled_, 0, take);
    }
    filled_ += take;
    byteCount -= take;
    if (filled_ == kBlockBytes) {
      // Reset first, so the handler already sees Pending() as 0.
      filled_ = 0;
      onBlock_(block_.data());
    }
  }
}

}  // namespace audio_engine
