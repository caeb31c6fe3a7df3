// SPDX-License-Identifier: GPL-2.0-or-later
// Time stamps for a stream of audio frames of a fixed number of samples:
// evenly spaced by the samples they carry, not by when they were encoded,
// so that frames handed over in a burst (a block that made several, a
// block that came late) keep their true spacing. The clock starts at the
// first frame's hand-over and starts again when it has drifted from the
// tick count by more than kResyncMs (sound lost, or a source whose clock
// runs apart). Stamps always rise, also across a new start: a player takes
// a repeated or falling audio stamp for damage. A frame of a burst may be
// stamped after its hand-over: the burst's sound ends then.
#pragma once

#include <cstdint>

class AudioFrameClock {
 public:
  static constexpr int32_t kResyncMs = 200;

  AudioFrameClock(int32_t sampleRate, int32_t frameSamples);

  // The stamp (a tick count) of the frame handed over at now.
  uint32_t Stamp(uint32_t now);

 private:
  int64_t sampleRate_;
  int64_t frameSamples_;
  uint32_t base_ = 0;
  int64_t frames_ = 0;  // stamped since base_
  bool stamped_ = false;
  uint32_t last_ = 0;  // the latest stamp, once stamped_
};
