// SPDX-License-Identifier: GPL-2.0-or-later
#include "media/media_statistics.h"

// Zeroes, snapshots and publishes the sixteen figures of the host's record. Each field is stored
// or loaded by itself, so a snapshot taken while other threads write may mix older and newer
// figures. A figure added to the host's record needs an entry both in the reset list and in
// Record.
void MediaStatistics::ResetRecord() {
  for (std::atomic<int32_t>* field : {&frameRate, &width, &height, &targetBitRate, &depth, &totalBytes,
                                      &videoFrames, &audioFrames, &videoSent, &audioSent, &videoRefused,
                                      &videoRate, &audioRate, &sendRate, &videoPurged, &inputFrameRate}) {
    field->store(0, std::memory_order_relaxed);
  }
}

VideoStatistics MediaStatistics::Record() const {
  VideoStatistics record{};
  record.frameRate = frameRate.load(std::memory_order_relaxed);
  record.width = width.load(std::memory_order_relaxed);
  record.height = height.load(std::memory_order_relaxed);
  record.targetBitRate = targetBitRate.load(std::memory_order_relaxed);
  record.depth = depth.load(std::memory_order_relaxed);
  record.totalBytes = totalBytes.load(std::memory_order_relaxed);
  record.videoFrames = videoFrames.load(std::memory_order_relaxed);
  record.audioFrames = audioFrames.load(std::memory_order_relaxed);
  record.videoSent = videoSent.load(std::memory_order_relaxed);
  record.audioSent = audioSent.load(std::memory_order_relaxed);
  record.videoRefused = videoRefused.load(std::memory_order_relaxed);
  record.videoRate = videoRate.load(std::memory_order_relaxed);
  record.audioRate = audioRate.load(std::memory_order_relaxed);
  record.sendRate = sendRate.load(std::memory_order_relaxed);
  record.videoPurged = videoPurged.load(std::memory_order_relaxed);
  record.inputFrameRate = inputFrameRate.load(std::memory_order_relaxed);
  return record;
}

// Overwrites published_ in place and returns the same address each time, so a pointer from an
// earlier call shows the new figures too. The copy is a plain, unlocked write.
const VideoStatistics* MediaStatistics::PublishRecord() {
  published_ = Record();
  return &published_;
}
