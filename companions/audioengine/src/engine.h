// SPDX-License-Identifier: GPL-2.0-or-later
// The object GetAudioEngine hands out: one device manager, and a new
// capturer for every GetCapturer. A capturer does not outlive its engine:
// releasing the engine stops and frees the capturers still out.
#pragma once

#include <memory>
#include <vector>

#include "audio_engine.h"
#include "capturer.h"
#include "device_manager.h"
#include "runtime/lock.h"

namespace audio_engine {

class Engine final : public IAudioEngine {
 public:
  Engine() = default;
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void Release() override;
  IAudioDeviceManager* GetDeviceManager() override { return &devices_; }
  IAudioCapturer* GetCapturer() override;

  // A released capturer; freed at once unless the caller is its own
  // capture thread, then by a later Retire or the engine's end.
  void Retire(Capturer* capturer);

 private:
  // Frees the retired capturers whose thread is not the caller's.
  void FreeRetired();

  DeviceManager devices_;
  Lock lock_;                                       // guards live_ and retired_
  std::vector<std::unique_ptr<Capturer>> live_;     // handed out, not yet released
  std::vector<std::unique_ptr<Capturer>> retired_;  // released, waiting to be freed
};

}  // namespace audio_engine
