// SPDX-License-Identifier: GPL-2.0-or-later
// The module's one lock kind: recursive for the thread that holds it, and
// taken only through LockGuard.
#pragma once

#include <mutex>

class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  friend class LockGuard;
  std::recursive_mutex mutex_;
};

class LockGuard {
 public:
  explicit LockGuard(Lock& lock) : lock_(lock) { lock_.mutex_.lock(); }
  ~LockGuard() { lock_.mutex_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock& lock_;
};
