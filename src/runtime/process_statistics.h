// SPDX-License-Identifier: GPL-2.0-or-later
// Module-wide figures shared by the frame pipeline, the send queue, the
// RTMP layer and the overlays. Plain counters change by atomic operations;
// the statistics record itself goes to the host by address.
#pragma once

#include <atomic>
#include <cstdint>

#include "kavo/records.h"

// The one statistics record of the process (zeroed by Initialized and
// StartPublish).
VideoStatistics& ProcessStatistics();

// Bytes the send queue handed to the RTMP layer since StartPublish.
std::atomic<int32_t>& BytesSentCounter();

// Copies of the quality record's bitRate and frameRate, made whenever a
// quality level is applied (160 and 10 at load).
std::atomic<int32_t>& TargetBitRate();
std::atomic<int32_t>& TargetFrameRate();

// Set by the audio path once a block was encoded; cleared by StartPublish.
std::atomic<uint8_t>& AudioSeen();

// Adds to a field of the statistics record as one atomic step.
inline void AddToStatistic(int32_t& field, int32_t amount) {
  std::atomic_ref<int32_t>(field).fetch_add(amount, std::memory_order_relaxed);
}
