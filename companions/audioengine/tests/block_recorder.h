// SPDX-License-Identifier: GPL-2.0-or-later
// Test helper: a capturer notify target that keeps every block and when it
// arrived, and lets a test wait for a number of blocks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "audio_engine.h"

class BlockRecorder final : public audio::IAudioCapturerNotify {
 public:
  using Clock = std::chrono::steady_clock;

  struct Block {
    std::vector<uint8_t> bytes;
    Clock::time_point arrival;
  };

  void OnAudioBlock(const uint8_t* bytes, int32_t byteCount) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      blocks_.push_back({std::vector<uint8_t>(bytes, bytes + byteCount), Clock::now()});
      hook = onBlock_;
    }
    changed_.notify_all();
    if (hook) {
      hook();
    }
  }
  void OnCaptureEnded() override { endedCount.fetch_add(1); }

  // Runs on the capture thread after each block is kept.
  void SetOnBlock(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    onBlock_ = std::move(hook);
  }

  bool WaitForBlocks(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return blocks_.size() >= count; });
  }

  // How often the engine said capture ended on its own.
  std::atomic<int> endedCount{0};

  std::vector<Block> Blocks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
  }

  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Block> blocks_;
  std::function<void()> onBlock_;
};

// The first channel of interleaved 16-bit stereo blocks, in order.
inline std::vector<int16_t> FirstChannel(const std::vector<BlockRecorder::Block>& blocks) {
  std::vector<int16_t> samples;
  for (const BlockRecorder::Block& block : blocks) {
    for (size_t offset = 0; offset + 4 <= block.bytes.size(); offset += 4) {
      samples.push_back(static_cast<int16_t>(block.bytes[offset] | (block.bytes[offset + 1] << 8)));
    }
  }
  return samples;
}

inline int PeakOf(const std::vector<int16_t>& samples) {
  int peak = 0;
  for (int16_t sample : samples) {
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  return peak;
}

// Rising zero crossings per second.
inline double FrequencyOf(const std::vector<int16_t>& samples, int sampleRate) {
  int crossings = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      ++crossings;
    }
  }
  return samples.empty() ? 0.0 : crossings * static_cast<double>(sampleRate) / samples.size();
}
