// SPDX-License-Identifier: GPL-2.0-or-later
#include "preview/encoded_preview_thread.h"

#include <cstring>
#include <new>

EncodedPreviewThread::EncodedPreviewThread(IFramePreview& target) : target_(target) { running_ = Start(); }

EncodedPreviewThread::~EncodedPreviewThread() {
  RequestStop();
  WaitAndClose();
}

bool EncodedPreviewThread::ShowFrame(uint8_t* pixels, int32_t width, int32_t height, int32_t length) {
  return target_.ShowFrame(pixels, width, height, length);
}

bool EncodedPreviewThread::ShowDecodedPicture(const PlanarView& picture, int32_t frameType) {
  return target_.ShowDecodedPicture(picture, frameType);
}

void EncodedPreviewThread::SetAudioLevel(int32_t level) { target_.SetAudioLevel(level); }

bool EncodedPreviewThread::ShowEncodedFrame(const FrameRecord* frame) {
  if (frame == nullptr || !frame->data || frame->length <= 0) {
    return false;
  }
  if (!running_) {
    return target_.ShowEncodedFrame(frame);
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return count_ < kSlots || StopRequested(); });
    if (StopRequested() || (waitForKeyFrame_ && frame->frameType != 1)) {
      return false;
    }
    // Without this one, the inter frames after it would miss their reference.
    waitForKeyFrame_ = !Keep(*frame, &slots_[(first_ + count_) % kSlots]);
    if (waitForKeyFrame_) {
      return false;
    }
    ++count_;
  }
  changed_.notify_all();
  return true;
}

// Under mutex_. The slot keeps its buffer from picture to picture and only
// grows it.
bool EncodedPreviewThread::Keep(const FrameRecord& frame, FrameRecord* slot) {
  if (slot->capacity < frame.length) {
    // Slack for the next key frame, a little larger than this one.
    const int32_t capacity = frame.length + frame.length / 8;
    slot->data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]);
    slot->capacity = slot->data ? capacity : 0;
    if (!slot->data) {
      return false;
    }
  }
  std::memcpy(slot->data.get(), frame.data.get(), static_cast<size_t>(frame.length));
  slot->format = frame.format;
  slot->frameRate = frame.frameRate;
  slot->width = frame.width;
  slot->height = frame.height;
  slot->length = frame.length;
  slot->frameType = frame.frameType;
  slot->nals = frame.nals;
  slot->ageMs = frame.ageMs;
  return true;
}

void EncodedPreviewThread::WaitUntilShown() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return count_ == 0 || StopRequested(); });
}

void EncodedPreviewThread::Run() {
  for (;;) {
    FrameRecord* slot = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return count_ > 0 || StopRequested(); });
      if (StopRequested()) {
        return;
      }
      slot = &slots_[first_];
    }
    target_.ShowEncodedFrame(slot);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      first_ = (first_ + 1) % kSlots;
      --count_;
    }
    changed_.notify_all();
  }
}

// Under the mutex: a thread between its look at the flag and its wait would
// otherwise miss the wake-up.
void EncodedPreviewThread::OnStopRequested() {
  std::lock_guard<std::mutex> guard(mutex_);
  changed_.notify_all();
}
