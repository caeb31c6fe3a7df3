// SPDX-License-Identifier: GPL-2.0-or-later
// A 440 Hz sine on both channels at half of full scale, paced by the
// monotonic clock like a real microphone: one block every 2048 / 44100 s.
// Needs no sound server.
#pragma once

#include "runtime/manual_reset_event.h"
#include "sound_source.h"

namespace audio_engine {

inline constexpr double kTestToneHz = 440.0;
inline constexpr int16_t kTestToneAmplitude = 16384;

class TestToneSource final : public SoundSource {
 public:
  bool Run(const BlockHandler& onBlock, std::string* error) override;
  void RequestStop() override;

 private:
  void FillBlock(uint8_t* block);

  ManualResetEvent stopRequested_;
  double phase_ = 0.0;  // radians, kept across blocks so the tone has no clicks
};

}  // namespace audio_engine
