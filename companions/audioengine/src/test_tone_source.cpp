// SPDX-License-Identifier: GPL-2.0-or-later
#include "test_tone_source.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "block_assembler.h"

namespace audio_engine {

namespace {

using Clock = std::chrono::steady_clock;
const auto kBlockDuration = std::chrono::duration_cast<Clock::duration>(
    std::chrono::duration<double>(static_cast<double>(kBlockFrames) / kSampleRate));
// After a longer stall (a suspended machine) start afresh instead of
// delivering the missed blocks in a burst.
constexpr int kMaxBlocksBehind = 4;

}  // namespace

bool TestToneSource::Run(const BlockHandler& onBlock, std::string* /*error*/) {
  std::vector<uint8_t> block(kBlockBytes);
  Clock::time_point due = Clock::now() + kBlockDuration;
  for (;;) {
    for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
      const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
      if (stopRequested_.Wait(static_cast<uint32_t>(waitMs))) {
        return true;
      }
    }
    if (stopRequested_.IsSet()) {
      return true;
    }
    FillBlock(block.data());
    onBlock(block.data());
    due += kBlockDuration;
    if (Clock::now() - due > kMaxBlocksBehind * kBlockDuration) {
      due = Clock::now();
    }
  }
}

void TestToneSource::RequestStop() { stopRequested_.Set(); }

// One sine and cosine a block; in between, the unit vector (c, s) turns by
// the step, so the tone costs a few multiplications a sample.
void TestToneSource::FillBlock(uint8_t* block) {
  const double step = 2.0 * std::numbers::pi * kTestToneHz / kSampleRate;
  const double turnCos = std::cos(step);
  const double turnSin = std::sin(step);
  double s = std::sin(phase_);
  double c = std::cos(phase_);
  for (size_t frame = 0; frame < kBlockFrames; ++frame) {
    const double value = kTestToneAmplitude * s;
    // Rounded half away from zero, as lround does.
    const auto sample = static_cast<int16_t>(value + (value >= 0 ? 0.5 : -0.5));
    for (int channel = 0; channel < kChannels; ++channel) {
      memcpy(block + (frame * kChannels + channel) * sizeof(int16_t), &sample, sizeof(sample));
    }
    const double turned = s * turnCos + c * turnSin;
    c = c * turnCos - s * turnSin;
    s = turned;
  }
  phase_ = std::fmod(phase_ + step * kBlockFrames, 2.0 * std::numbers::pi);
}

}  // namespace audio_engine
