// SPDX-License-Identifier: GPL-2.0-or-later
#include "media/audio_frame_clock.h"

AudioFrameClock::AudioFrameClock(int32_t sampleRate, int32_t frameSamples)
    : sampleRate_(sampleRate > 0 ? sampleRate : 1), frameSamples_(frameSamples > 0 ? frameSamples : 1) {}

uint32_t AudioFrameClock::Stamp(uint32_t now) {
  uint32_t stamp = base_ + static_cast<uint32_t>(frames_ * frameSamples_ * 1000 / sampleRate_);
  const int32_t behind = static_cast<int32_t>(now - stamp);
  if (!started_ || behind > kResyncMs || behind < -kResyncMs) {
    started_ = true;
    base_ = stamp = now;
    frames_ = 0;
  }
  if (frames_ > 0 && static_cast<int32_t>(stamp - last_) <= 0) {
    stamp = last_ + 1;
  }
  ++frames_;
  last_ = stamp;
  return stamp;
}
