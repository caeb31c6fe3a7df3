// SPDX-License-Identifier: GPL-2.0-or-later
// What the audio driver tests share: a CStreamNotify that keeps what the
// driver delivers, and the folders the engine loader is pointed at.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine_library.h"
#include "media/frame_record.h"
#include "runtime/stream_notify.h"

class FakeStreamNotify final : public CStreamNotify {
 public:
  struct Delivery {
    int32_t type;
    const void* source;
    AudioBlock block;            // the record as it was during the call
    std::vector<uint8_t> bytes;  // the block's data
    int32_t reserved;
    bool stopFlagClear;
  };

  void OnNotify(int32_t, int32_t, intptr_t, intptr_t) override {}
  void OnStreamData(int32_t type, const void* source, void* record, int32_t reserved,
                    uint8_t* stopFlag) override {
    Delivery delivery{type, source, {}, {}, reserved, stopFlag != nullptr && *stopFlag == 0};
    if (type == 16 && record != nullptr) {
      memcpy(&delivery.block, record, sizeof(AudioBlock));
      if (delivery.block.data != nullptr && delivery.block.length > 0) {
        delivery.bytes.assign(delivery.block.data, delivery.block.data + delivery.block.length);
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      deliveries_.push_back(std::move(delivery));
    }
    changed_.notify_all();
  }

  bool WaitFor(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return deliveries_.size() >= count; });
  }
  std::vector<Delivery> Deliveries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
};

// The real library is built beside the test programs, the fake one in a
// folder of its own below them.
inline std::string RealEngineDirectory() { return TestProgramDirectory(); }
inline std::string FakeEngineDirectory() { return TestProgramDirectory() + "/fake-audio-engine"; }
