// SPDX-License-Identifier: GPL-2.0-or-later
// What the video core tests share: the host's event record and the
// captured log.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kavo/video_core.h"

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
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (!Of(type).empty()) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  IKVideoCoreBase** core_;
  std::mutex mutex_;
  std::vector<Event> events_;
};
