// SPDX-License-Identifier: GPL-2.0-or-later
// Shows the encoded pictures from a thread of its own: decoding one again
// for the preview takes a fifth of a frame's time at 1920x1080, which the
// frame thread spends on the next capture instead. The raw pictures, the
// pictures that need no decoding and the sound level go straight through
// on the caller's thread.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "media/frame_record.h"
#include "preview/frame_preview.h"
#include "runtime/cthread.h"

class EncodedPreviewThread final : public IFramePreview, private CThread {
 public:
  // Access units waiting to be shown. When all are taken the caller waits
  // for the next free one: a slower preview slows the capture down, as it
  // did on the capture's own thread, rather than freezing the picture.
  static constexpr size_t kSlots = 8;

  // target: where every picture goes; outlives this object.
  explicit EncodedPreviewThread(IFramePreview& target);
  ~EncodedPreviewThread() override;
  EncodedPreviewThread(const EncodedPreviewThread&) = delete;
  EncodedPreviewThread& operator=(const EncodedPreviewThread&) = delete;

  bool ShowFrame(uint8_t* pixels, int32_t width, int32_t height, int32_t length) override;
  // Copies the access unit for the thread: false when it is dropped (the
  // thread is ending, or no memory for it; then up to the next key frame).
  bool ShowEncodedFrame(const FrameRecord* frame) override;
  bool ShowDecodedPicture(const PlanarView& picture, int32_t frameType) override;
  void SetAudioLevel(int32_t level) override;
  // Returns once every access unit queued so far has been shown: after the
  // capture has stopped, nothing is drawn into the window later.
  void WaitUntilShown();

 private:
  bool OnInit() override { return true; }
  void OnExit() override {}
  void Run() override;
  void OnStopRequested() override;
  bool Keep(const FrameRecord& frame, FrameRecord* slot);

  IFramePreview& target_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_, apart from the slot the thread is showing: the
  // caller fills only slots outside [first_, first_ + count_).
  std::array<FrameRecord, kSlots> slots_;
  size_t first_ = 0;
  size_t count_ = 0;
  bool waitForKeyFrame_ = false;
  // Without a thread of its own (the system refused one) it shows them on
  // the caller's.
  bool running_ = false;
};
