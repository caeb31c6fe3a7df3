// SPDX-License-Identifier: GPL-2.0-or-later
// The send queue's graded loss policy for video. The backlog is the number
// of audio packets waiting in the queue: audio arrives at a steady rate, so
// it measures time. Audio itself is never refused. Without sound (the
// capture ended mid-broadcast) the age of the oldest queued video stands
// in for it, so that the queue stays bounded on a slow link.
#pragma once

#include <cstdint>
#include <optional>

#include "media/aac_audio_specific_config.h"

enum class VideoVerdict {
  kQueue,
  // Refused; counts as a refused frame in the statistics.
  kRefuseCounted,
  // Refused without a statistic (the middle band).
  kRefuse,
  // The backlog is too long: every queued video packet goes, with this one.
  kPurge,
};

class LossPolicy {
 public:
  static constexpr int32_t kPurgeBacklog = 120;
  static constexpr int32_t kLowBacklog = 40;

  explicit LossPolicy(int32_t frameRate) : frameRate_(frameRate), frameBudget_(frameRate) {}

  // Publishing starts: full budget, inter frames allowed. The budget's
  // computation time is kept, as a process-wide value would be.
  void Reset();
  // The frame rate the group cut and the budget count in, from the next
  // Reset on.
  void SetFrameRate(int32_t frameRate) { frameRate_ = frameRate; }
  // The sample rate of the stream's sound, which sets how long the purge
  // backlog lasts.
  void SetSampleRate(int32_t sampleRate);
  // queuedVideoAgeMs: how long the oldest queued video packet has waited;
  // it counts only while no audio is queued.
  VideoVerdict Judge(bool keyFrame, int32_t queuedAudio, uint32_t now, uint32_t queuedVideoAgeMs = 0);
  // Video was lost outside the policy: later inter frames lack their
  // reference.
  void RefuseUntilKeyFrame() { skipCounter_ = -1; }

  int32_t FrameBudget() const { return frameBudget_; }
  // Inter frames taken since the last key frame in the middle band; -1 when
  // inter frames are refused until the next key frame.
  int32_t SkipCounter() const { return skipCounter_; }

 private:
  VideoVerdict JudgeMiddleBand(int32_t queuedAudio, uint32_t now);
  void ComputeFrameBudget(int32_t queuedAudio);
  static uint32_t PurgeAgeFor(int32_t sampleRate);

  int32_t frameRate_;
  int32_t frameBudget_;
  int32_t skipCounter_ = 0;
  std::optional<uint32_t> budgetTick_;
  // The time kPurgeBacklog audio frames cover.
  uint32_t purgeAgeMs_ = PurgeAgeFor(kDefaultAacStream.sampleRate);
};
