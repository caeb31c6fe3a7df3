// SPDX-License-Identifier: GPL-2.0-or-later
#include "preview/encoded_preview_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Records what reaches it; ShowEncodedFrame can be held until released.
class RecordingPreview : public IFramePreview {
 public:
  bool ShowFrame(uint8_t*, int32_t, int32_t, int32_t) override {
    rawThread_ = std::this_thread::get_id();
    return true;
  }
  bool ShowEncodedFrame(const FrameRecord* frame) override {
    std::unique_lock<std::mutex> lock(mutex_);
    encodedThread_ = std::this_thread::get_id();
    shown_.push_back(frame->data[0]);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    return true;
  }
  bool ShowDecodedPicture(const PlanarView&, int32_t) override {
    rawThread_ = std::this_thread::get_id();
    return true;
  }
  void SetAudioLevel(int32_t) override {}

  void Hold() {
    std::lock_guard<std::mutex> guard(mutex_);
    held_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> guard(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until count pictures have arrived.
  bool WaitForShown(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Gives up with false after five seconds, so a lost picture fails the test instead of hanging
    // it.
    return changed_.wait_for(lock, 5s, [&] { return shown_.size() >= count; });
  }
  std::vector<uint8_t> Shown() {
    std::lock_guard<std::mutex> guard(mutex_);
    return shown_;
  }
  std::thread::id EncodedThread() {
    std::lock_guard<std::mutex> guard(mutex_);
    return encodedThread_;
  }
  std::thread::id rawThread_;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::vector<uint8_t> shown_;
  std::thread::id encodedThread_;
};

// An access unit whose first byte names it; the caller's buffer is reused
// for the next one, as the pipeline's is.
struct AccessUnit {
  FrameRecord record;
  AccessUnit() {
    record.data = std::make_unique<uint8_t[]>(64);
    record.capacity = 64;
    record.length = 64;
  }
  const FrameRecord* Named(uint8_t name, bool key) {
    // Each call overwrites the same byte and returns the same pointer. A thread that kept the
    // pointer instead of a copy would show a later name, which the order checks would catch.
    record.data[0] = name;
    record.frameType = key ? 1 : 0;
    return &record;
  }
};

TEST(EncodedPreviewThreadTest, ShowsCopiesInOrderOnItsOwnThreadAndPicturesOnTheCallers) {
  RecordingPreview target;
  EncodedPreviewThread thread(target);
  AccessUnit unit;
  for (uint8_t name = 1; name <= 20; ++name) {
    EXPECT_TRUE(thread.ShowEncodedFrame(unit.Named(name, name == 1)));
    if (name % 5 == 0) {
      thread.WaitUntilShown();  // never more than its slots at once
    }
  }
  std::vector<uint8_t> expected;
  for (uint8_t name = 1; name <= 20; ++name) {
    expected.push_back(name);
  }
  EXPECT_EQ(target.Shown(), expected);
  EXPECT_NE(target.EncodedThread(), std::this_thread::get_id());
  uint8_t pixels[3] = {};
  thread.ShowFrame(pixels, 1, 1, 3);
  EXPECT_EQ(target.rawThread_, std::this_thread::get_id());
  // The pipeline writes the next picture into the same buffer at once.
  target.rawThread_ = {};
  thread.ShowDecodedPicture(PlanarView{}, 0);
  EXPECT_EQ(target.rawThread_, std::this_thread::get_id());
}

TEST(EncodedPreviewThreadTest, FallingBehindMakesTheCallerWaitForAFreeSlot) {
  RecordingPreview target;
  EncodedPreviewThread thread(target);
  AccessUnit unit;
  target.Hold();
  ASSERT_TRUE(thread.ShowEncodedFrame(unit.Named(1, true)));
  ASSERT_TRUE(target.WaitForShown(1));  // being shown, held
  // The one being shown keeps its slot.
  uint8_t name = 2;
  // Takes the remaining kSlots - 1 slots. Were kSlots 4, names 2 to 4 would go in here and name 5
  // would be left for the caller that has to wait.
  for (size_t i = 1; i < EncodedPreviewThread::kSlots; ++i, ++name) {
    EXPECT_TRUE(thread.ShowEncodedFrame(unit.Named(name, false)));
  }
  std::atomic<bool> queued{false};
  // Captures by reference: the main thread leaves name and unit alone until the join, so the two
  // never touch the buffer together.
  std::thread caller([&] { queued = thread.ShowEncodedFrame(unit.Named(name, false)); });
  // A thread that starts late also leaves queued false, so a slow run cannot make the next check
  // fail.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(queued.load());  // still waiting
  target.Release();
  caller.join();
  EXPECT_TRUE(queued.load());
  thread.WaitUntilShown();
  // Nothing lost: the decoder sees every access unit.
  const std::vector<uint8_t> shown = target.Shown();
  // The kSlots pictures that filled the slots, plus the one that had to wait.
  ASSERT_EQ(shown.size(), EncodedPreviewThread::kSlots + 1);
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i], i + 1);
  }
}

TEST(EncodedPreviewThreadTest, EndsWithPicturesStillQueued) {
  RecordingPreview target;
  AccessUnit unit;
  {
    // The inner scope ends thread before target and unit, so the target it refers to is still
    // alive while the destructor runs.
    EncodedPreviewThread thread(target);
    for (uint8_t name = 1; name <= 5; ++name) {
      thread.ShowEncodedFrame(unit.Named(name, name == 1));
    }
  }
  SUCCEED();  // the destructor returned
}

}  // namespace
