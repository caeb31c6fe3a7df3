// SPDX-License-Identifier: GPL-2.0-or-later
// What the video core tests share: the host's event record, the captured
// log and the wait for what a test checks.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kavo/video_core.h"

// Polls until the condition holds or the limit passes; true if it held.
// A slow run (a sanitizer, a loaded machine) gets there later, not never.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::mutex g_logMutex;
inline std::vector<std::string> g_log;
inline void CaptureLog(const char* text) {
  std::lock_guard<std::mutex> guard(g_logMutex);
  g_log.emplace_back(text);
}
inline int LogCount(const std::string& message) {
  std::lock_guard<std::mutex> guard(g_logMutex);
  int count = 0;
  for (const std::string& line : g_log) {
    count += line.size() > 16 && line.compare(16, std::string::npos, message + "\n") == 0 ? 1 : 0;
  }
  return count;
}

class HostEvents : public IKVideoCoreNotify {
 public:
  explicit HostEvents(IKVideoCoreBase** core) : core_(core) {}
  void OnNotify(int32_t type, int32_t a, intptr_t b, intptr_t c) override {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back({type, a, b, c, *core_ != nullptr ? (*core_)->GetState() : -1});
  }
  void OnReserved1(intptr_t) override {}
  void OnReserved2(intptr_t) override {}

  struct Event {
    int32_t type, a;
    intptr_t b, c;
    int32_t stateSeen;
  };
  std::vector<Event> Of(int32_t type) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Event> found;
    for (const Event& e : events_) {
      if (e.type == type) {
        found.push_back(e);
      }
    }
    return found;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.clear();
  }
  bool WaitFor(int32_t type, std::chrono::milliseconds limit) {
    return WaitUntil([&] { return !Of(type).empty(); }, limit);
  }

 private:
  IKVideoCoreBase** core_;
  std::mutex mutex_;
  std::vector<Event> events_;
};
