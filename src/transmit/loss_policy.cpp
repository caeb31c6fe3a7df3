// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/loss_policy.h"

namespace {
// Decides for each video frame whether it is queued, refused or purged together with the queue.
// Judge tests for a purge first, then for a key frame, then the low and middle bands of the audio
// backlog. skipCounter_ ties the calls together: a purge or a spent budget sets it to -1, and
// inter frames are then refused until a queued key frame or Reset puts it back to 0.
constexpr uint32_t kBudgetIntervalMs = 1000;
constexpr int32_t kBudgetZeroBacklog = 80;
}  // namespace

void LossPolicy::Reset() {
  frameBudget_ = frameRate_;
  skipCounter_ = 0;
}

void LossPolicy::SetSampleRate(int32_t sampleRate) { purgeAgeMs_ = PurgeAgeFor(sampleRate); }

uint32_t LossPolicy::PurgeAgeFor(int32_t sampleRate) {
  // The division rounds down and needs a nonzero rate: with 1024 samples a frame, 120 frames at
  // 44100 Hz last 2786 ms.
  return static_cast<uint32_t>(int64_t{kPurgeBacklog} * kAacFrameSamples * 1000 / sampleRate);
}

VideoVerdict LossPolicy::Judge(bool keyFrame, int32_t queuedAudio, uint32_t now, uint32_t queuedVideoAgeMs) {
  // With sound flowing, queued video is never older than the queued audio:
  // the age can only decide once the sound has stopped.
  const bool silentBacklog = queuedAudio == 0 && queuedVideoAgeMs >= purgeAgeMs_;
  // Tested ahead of the key frame, which a long backlog purges as well.
  if (queuedAudio >= kPurgeBacklog || silentBacklog) {
    skipCounter_ = -1;
    return VideoVerdict::kPurge;
  }
  if (keyFrame) {
    skipCounter_ = 0;
    return VideoVerdict::kQueue;
  }
  if (queuedAudio <= kLowBacklog) {
    // Frames queued in this band leave the counter alone; the middle band advances it.
    if (skipCounter_ < 0 || skipCounter_ >= frameRate_) {
      return VideoVerdict::kRefuseCounted;
    }
    return VideoVerdict::kQueue;
  }
  return JudgeMiddleBand(queuedAudio, now);
}

VideoVerdict LossPolicy::JudgeMiddleBand(int32_t queuedAudio, uint32_t now) {
  if (skipCounter_ < 0) {
    return VideoVerdict::kRefuse;
  }
  if (!budgetTick_ || now - *budgetTick_ >= kBudgetIntervalMs) {
    ComputeFrameBudget(queuedAudio);
    budgetTick_ = now;
  }
  const int32_t taken = skipCounter_;
  skipCounter_ = taken + 1;
  if (taken >= frameBudget_) {
    // A cut group stays cut: the frames after it would miss their reference.
    skipCounter_ = -1;
    return VideoVerdict::kRefuse;
  }
  return VideoVerdict::kQueue;
}

void LossPolicy::ComputeFrameBudget(int32_t queuedAudio) {
  if (queuedAudio >= kBudgetZeroBacklog) {
    frameBudget_ = 0;
    return;
  }
  // At rate 25 a backlog of 60 gives a share of 0.25 and a budget of 6; a backlog of 72 gives 2,
  // which is lowered to 1 below.
  const double share = 1.0 - static_cast<double>(queuedAudio) / kBudgetZeroBacklog;
  const auto budget = static_cast<int32_t>(share * frameRate_);
  if (budget >= frameRate_ - 1) {
    frameBudget_ = frameRate_ - 1;
  } else if (budget == 1 || budget == 2) {
    frameBudget_ = 1;
  } else {
    frameBudget_ = budget;
  }
}
