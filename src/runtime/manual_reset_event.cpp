// SPDX-License-Identifier: GPL-2.0-or-later
#include "runtime/manual_reset_event.h"

#include <chrono>

// Keeps one flag under a mutex; setting it wakes all waiters, and it stays up until Reset.
void ManualResetEvent::Set() {
  std::lock_guard<std::mutex> guard(mutex_);
  signalled_ = true;
  changed_.notify_all();
}

void ManualResetEvent::Reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  signalled_ = false;
}

bool ManualResetEvent::IsSet() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return signalled_;
}

bool ManualResetEvent::Wait(uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> guard(mutex_);
  // The predicate ignores spurious wake-ups and returns at once when already signalled.
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; });
}
