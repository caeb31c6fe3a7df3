// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/group_of_pictures_rule.h"

#include <algorithm>
#include <numeric>

// Counts frames since the last key frame and, while the averaged audio backlog is high, stops
// inter frames past a limit derived from the frame rate. After one skip the two counters stay
// apart, which holds back the rest until a key frame or Reset.
void GroupOfPicturesRule::Reset() {
  framesSinceKey_ = 0;
  passedSinceKey_ = 0;
  backlogHistory_.clear();
}

bool GroupOfPicturesRule::Pass(bool keyFrame, int32_t queuedAudio, int32_t inputFrameRate) {
  const int32_t frameLimit = inputFrameRate + 3;
  backlogHistory_.push_back(std::clamp(queuedAudio, 0, kBacklogCeiling));
  if (backlogHistory_.size() > kHistoryLength) {
    backlogHistory_.pop_front();
  }
  framesSinceKey_ += 1;
  if (keyFrame) {
    framesSinceKey_ = 0;
    passedSinceKey_ = 0;
    return true;
  }
  if (passedSinceKey_ < framesSinceKey_ - 1) {
    return false;
  }
  const int32_t average = AverageBacklog();
  if (average >= kCutBacklog) {
    // At 25 frames a second frameLimit is 28: an average of 30 lets 20 inter frames through, one
    // of 50 lets 18.
    int32_t limit = average <= 40 ? 4 * (frameLimit / 5) : 2 * (frameLimit / 3);
    if (limit < 3) {
      limit = 0;
    }
    if (limit < framesSinceKey_ && framesSinceKey_ <= frameLimit) {
      return false;
    }
  }
  passedSinceKey_ += 1;
  return true;
}

int32_t GroupOfPicturesRule::AverageBacklog() const {
  const int32_t sum = std::accumulate(backlogHistory_.begin(), backlogHistory_.end(), 0);
  // Pass adds an entry before it calls this, so the divisor is not zero.
  return sum / static_cast<int32_t>(backlogHistory_.size());
}
