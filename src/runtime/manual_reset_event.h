// SPDX-License-Identifier: GPL-2.0-or-later
// An event that stays signalled until it is reset.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class ManualResetEvent {
 public:
  void Set();
  void Reset();
  // A zero-time wait.
  bool IsSet() const;
  // True when signalled within timeoutMs.
  bool Wait(uint32_t timeoutMs) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool signalled_ = false;  // guarded by mutex_
};
