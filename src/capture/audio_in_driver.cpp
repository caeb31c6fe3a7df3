// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/audio_in_driver.h"

#include <exception>

#include "capture/audio_interface.h"
#include "media/frame_record.h"
#include "runtime/debug_log.h"

// Captures from a chosen audio device and hands each block to the registered listener. OpenDevice
// must come first: it fetches the capturer, registers this object with it and selects the device,
// with delivery paused. Start lifts the pause; Stop restores it and gives up the capturer, so
// another OpenDevice is needed before the next Start. lock_ serialises these three, while
// OnAudioBlock takes no lock and reads notify_ and paused_ atomically.
AudioInDriver::~AudioInDriver() { Stop(); }

bool AudioInDriver::OpenDevice(const uint8_t* deviceId16) {
  if (deviceId16 == nullptr) {
    return false;
  }
  LockGuard guard(lock_);
  IAudioInterface& loader = IAudioInterface::Instance();
  loader.Load();
  deviceManager_ = loader.GetDeviceManager();
  if (deviceManager_ == nullptr) {
    return false;
  }
  capturer_ = loader.GetCapturer();
  if (capturer_ == nullptr) {
    return false;
  }
  capturer_->SetNotify(this);
  deviceManager_->Reset(0);
  AudioDeviceResult result{};
  deviceManager_->SelectDevice(&result, deviceId16);
  paused_.store(1);
  return true;
}

bool AudioInDriver::SetFormat(uint8_t channels, uint16_t bitsPerSample, int32_t sampleRate) {
  // These values label the blocks in OnAudioBlock; nothing here passes them to the engine.
  format_.channels = channels;
  format_.bitsPerSample = bitsPerSample;
  format_.sampleRate = sampleRate;
  return true;
}

bool AudioInDriver::Start() {
  LockGuard guard(lock_);
  if (capturer_ == nullptr) {
    return false;
  }
  try {
    // Cleared before capture starts, so the first blocks are not dropped.
    paused_.store(0);
    capturer_->Prepare(1);
    capturer_->StartCapture();
    return true;
  } catch (const std::exception& error) {
    DebugLog("%s", error.what());
  } catch (...) {
    DebugLog("AudioInDriver::Start(): unknown exception");
  }
  return false;
}

bool AudioInDriver::Stop() {
  // Set before waiting for the lock, so blocks arriving meanwhile are already discarded.
  paused_.store(1);
  LockGuard guard(lock_);
  if (capturer_ != nullptr) {
    capturer_->StopCapture();
    capturer_ = nullptr;
  }
  IAudioInterface::Instance().ReleaseCapturer();
  return true;
}

void AudioInDriver::OnAudioBlock(const uint8_t* bytes, int32_t byteCount) {
  // Loaded once, so the null test and the call use the same pointer.
  CStreamNotify* notify = notify_.load();
  if (notify == nullptr || paused_.load() != 0) {
    return;
  }
  AudioBlock block;
  block.channels = format_.channels;
  block.bitsPerSample = format_.bitsPerSample;
  block.sampleRate = format_.sampleRate;
  // Borrowed from the caller, not copied.
  block.data = bytes;
  block.length = byteCount;
  block.length2 = byteCount;
  uint8_t stop = 0;
  notify->OnStreamData(16, nullptr, &block, 0, &stop);
}
