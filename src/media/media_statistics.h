// SPDX-License-Identifier: GPL-2.0-or-later
// The figures of a broadcast that cross threads: the frame pipeline, the
// send queue's producer and transmit threads, the RTMP layer and the
// overlays each write some and read others. Every field is an atomic of its
// own (relaxed: no figure guards another), so no plain write meets an
// atomic addition. The send queue owns the one set of the process.
#pragma once

#include <atomic>
#include <cstdint>

#include "kavo/records.h"

class MediaStatistics {
 public:
  // The host's record, field by field (kbit/s for the rates).
  std::atomic<int32_t> frameRate{0};
  std::atomic<int32_t> width{0};
  std::atomic<int32_t> height{0};
  std::atomic<int32_t> targetBitRate{0};
  std::atomic<int32_t> depth{0};
  std::atomic<int32_t> totalBytes{0};
  std::atomic<int32_t> videoFrames{0};
  std::atomic<int32_t> audioFrames{0};
  std::atomic<int32_t> videoSent{0};
  std::atomic<int32_t> audioSent{0};
  std::atomic<int32_t> videoRefused{0};
  std::atomic<int32_t> videoRate{0};
  std::atomic<int32_t> audioRate{0};
  std::atomic<int32_t> sendRate{0};
  std::atomic<int32_t> videoPurged{0};
  std::atomic<int32_t> inputFrameRate{0};

  // Bytes the send queue handed to the RTMP layer since StartPublish.
  std::atomic<int32_t> bytesSent{0};
  // Copies of the quality record's bitRate and frameRate, made whenever a
  // quality level is applied.
  std::atomic<int32_t> qualityBitRate{160};
  std::atomic<int32_t> qualityFrameRate{10};
  // Set by the audio path for every block; the RTMP layer sends the AAC
  // header only once it is set.
  std::atomic<bool> audioSeen{false};

  // Zeroes the fields of the host's record; the others stay.
  void ResetRecord();
  // The host's record as the fields stand now.
  VideoStatistics Record() const;
  // Copies Record into the one record the host is pointed to (event 8),
  // which lives as long as this object; called by the frame pipeline only.
  const VideoStatistics* PublishRecord();

 private:
  VideoStatistics published_{};
};
