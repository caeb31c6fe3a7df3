// SPDX-License-Identifier: GPL-2.0-or-later
// Captures the device chosen through the device manager on a thread of
// its own and hands each 8192-byte block to the notify object.
//
// Stop and Release may come from any thread in any order, also from
// inside the block callback: a call from the capture thread itself only
// tells the loop to end (the thread is joined later, by the next Start or
// by the engine), every other call waits until the loop has ended, so no
// callback runs once it returns.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "audio_engine.h"
#include "runtime/lock.h"
#include "sound_source.h"

namespace audio_engine {

class DeviceManager;
class Engine;

class Capturer final : public IAudioCapturer {
 public:
  Capturer(Engine& engine, DeviceManager& devices);
  ~Capturer();
  Capturer(const Capturer&) = delete;
  Capturer& operator=(const Capturer&) = delete;

  // Stops capture; the engine frees the object.
  void Release() override;
  // Nothing to prepare: the source is opened by StartCapture.
  void Prepare(int32_t mode) override;
  // True when capture runs (also when it ran already); false, logged, when
  // the chosen device cannot be opened.
  bool StartCapture() override;
  void StopCapture() override;
  void SetNotify(audio::IAudioCapturerNotify* notify) override;

  bool OnCaptureThread() const;

 private:
  std::unique_ptr<SoundSource> OpenChosenSource();
  void CaptureLoop();
  // Under lock_: ends the loop, if any, and forgets the source.
  void JoinLoop();

  Engine& engine_;
  DeviceManager& devices_;
  std::atomic<audio::IAudioCapturerNotify*> notify_{nullptr};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> loopRunning_{false};
  std::atomic<std::thread::id> loopThreadId_{};

  Lock lock_;  // guards thread_ and source_ (which stays put while thread_ runs)
  std::thread thread_;
  std::unique_ptr<SoundSource> source_;
};

}  // namespace audio_engine
