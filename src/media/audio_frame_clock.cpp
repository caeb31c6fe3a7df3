// SPDX-License-Identifier: GPL-2.0-or-later
#include "media/audio_frame_clock.h"

AudioFrameClock::AudioFrameClock(int32_t sampleRate, int32_t frameSamples)
    : sampleRate_(sampleRate > 0 ? sampleRate : 1), frameSamples_(frameSamples > 0 ? frameSamples : 1) {}

uint32_t AudioFrameClock::Stamp(uint32_t now) {
  uint32_t stamp = base_ + static_cast<uint32_t>(frames_ * frameSamples_ * 1000 / sampleRate_);
  const int32_t behind = static_cast<int32_t>(now - stamp);
  if (!stamped_ || behind > kResyncMs || behind < -kResyncMs) {
    // Frames of a millisecond or more rise by themselves after a start.
    base_ = stamp = stamped_ && static_cast<int32_t>(now - last_) <= 0 ? last_ + 1 : now;
    frames_ = 0;
  }
  stamped_ = true;
  ++frames_;
  last_ = stamp;
  return stamp;
}
