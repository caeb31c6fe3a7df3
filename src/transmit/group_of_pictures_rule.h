// SPDX-License-Identifier: GPL-2.0-or-later
// Cuts the tail of every group of pictures once the backlog grows, before
// the loss policy has to refuse frames one by one. A skipped inter frame
// takes the rest of its group with it, so the far side never gets a frame
// whose reference is missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

class GroupOfPicturesRule {
 public:
  static constexpr int32_t kBacklogCeiling = 78;
  static constexpr size_t kHistoryLength = 5;
  static constexpr int32_t kCutBacklog = 26;

  void Reset();
  // True when the frame goes on to the loss policy; false when it is skipped.
  // inputFrameRate: the measured rate of frames entering the pipeline.
  bool Pass(bool keyFrame, int32_t queuedAudio, int32_t inputFrameRate);

  int32_t FramesSinceKey() const { return framesSinceKey_; }
  int32_t PassedSinceKey() const { return passedSinceKey_; }

 private:
  int32_t AverageBacklog() const;

  int32_t framesSinceKey_ = 0;
  int32_t passedSinceKey_ = 0;
  std::deque<int32_t> backlogHistory_;
};
