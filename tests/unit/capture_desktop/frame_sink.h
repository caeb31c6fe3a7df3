// SPDX-License-Identifier: GPL-2.0-or-later
// A receiver of driver frames for tests: keeps a copy of each, can ask for
// no more data after a number of frames, and captures the module's log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "media/frame_record.h"
#include "runtime/debug_log.h"
#include "runtime/stream_notify.h"

// Receives the driver's frames on the capture thread and lets the test's thread wait for them and
// read them, while a second class gathers the log. OnStreamData copies each record together with
// its bytes under the mutex, notes the arguments of the call, raises the stop byte once a set
// limit is reached and wakes WaitFor. Nothing is ever removed, so counts run over the sink's whole
// life. LogCapture works through static storage and one global log sink, so one of them collects
// at a time.
struct CopiedFrame {
  VideoFrame record;
  std::vector<uint8_t> bytes;
};

class FrameSink : public CStreamNotify {
 public:
  void OnNotify(int32_t, int32_t, intptr_t, intptr_t) override {}
  void OnStreamData(int32_t type, const void* source, void* record, int32_t, uint8_t* stopFlag) override {
    const VideoFrame* frame = static_cast<const VideoFrame*>(record);
    std::lock_guard<std::mutex> guard(mutex_);
    types_.push_back(type);
    sources_.push_back(source);
    // Noted before the limit below may set the byte, so the list shows what the driver passed in.
    stopFlagsSeen_.push_back(*stopFlag);
    // The bytes are copied because record.data goes on pointing at the driver's buffer; tests
    // should read bytes instead.
    frames_.push_back({*frame, std::vector<uint8_t>(frame->data, frame->data + frame->length)});
    // 0 means no limit. Once the limit is reached, each later frame raises the byte again.
    if (stopAfter_ != 0 && frames_.size() >= stopAfter_) {
      *stopFlag = 1;
    }
    arrived_.notify_all();
  }

  // Call it while no frames are arriving, as it does not take the lock.
  void StopAfter(size_t frames) { stopAfter_ = frames; }
  // Waits for a total, not for new frames, and gives false when the time runs out first.
  bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return frames_.size();
  }
  CopiedFrame Last() {
    // Needs at least one frame, as back() of an empty vector is undefined; wait for one first.
    std::lock_guard<std::mutex> guard(mutex_);
    return frames_.back();
  }
  std::vector<VideoFrame> Records() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<VideoFrame> records;
    for (const CopiedFrame& frame : frames_) {
      records.push_back(frame.record);
    }
    return records;
  }
  // Also gives true when no call has come, so wait for a frame before asking.
  void ExpectOnlyVideoFromNoSource(bool* ok) {
    std::lock_guard<std::mutex> guard(mutex_);
    *ok = true;
    for (size_t i = 0; i < types_.size(); ++i) {
      *ok = *ok && types_[i] == 1 && sources_[i] == nullptr && stopFlagsSeen_[i] == 0;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<CopiedFrame> frames_;
  std::vector<int32_t> types_;
  std::vector<const void*> sources_;
  std::vector<uint8_t> stopFlagsSeen_;
  size_t stopAfter_ = 0;
};

// Collects the module's log lines while it lives.
class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    SetLogSink(&LogCapture::Sink);
  }
  ~LogCapture() { SetLogSink(nullptr); }

  // True when some line ends with text (the time prefix comes first).
  bool Has(const std::string& text) {
    // The text may stand anywhere in a line, not just at its end, so a part such as "bad_alloc" is
    // enough.
    std::lock_guard<std::mutex> guard(Mutex());
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  std::string All() {
    std::lock_guard<std::mutex> guard(Mutex());
    std::string all;
    for (const std::string& line : Lines()) {
      all += line;
    }
    return all;
  }

 private:
  static std::mutex& Mutex() {
    // Static because the log sink is a plain function with no object to refer to.
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Sink(const char* text) {
    std::lock_guard<std::mutex> guard(Mutex());
    Lines().push_back(text);
  }
};
