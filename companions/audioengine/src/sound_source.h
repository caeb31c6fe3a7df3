// SPDX-License-Identifier: GPL-2.0-or-later
// Where a capturer's blocks come from: the sound server or the test tone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace audio_engine {

class SoundSource {
 public:
  using BlockHandler = std::function<void(const uint8_t* block)>;

  virtual ~SoundSource() = default;

  // Runs on the capturer's thread and hands every complete block to
  // onBlock until RequestStop. False when the source failed on its own;
  // *error then says why.
  virtual bool Run(const BlockHandler& onBlock, std::string* error) = 0;
  // Any thread, also from inside onBlock: Run returns soon after.
  virtual void RequestStop() = 0;
};

}  // namespace audio_engine
