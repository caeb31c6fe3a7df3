// SPDX-License-Identifier: GPL-2.0-or-later
// The audio capture driver: chooses a microphone through the audio engine,
// starts and stops its capturer, and forwards every block to the video
// core as OnStreamData (16, ...).
#pragma once

#include <atomic>

#include "audio_engine.h"
#include "capture/capture_driver.h"
#include "runtime/lock.h"

class AudioInDriver final : public IACaptureDriver, public audio::IAudioCapturerNotify {
 public:
  AudioInDriver() = default;
  ~AudioInDriver() override;
  AudioInDriver(const AudioInDriver&) = delete;
  AudioInDriver& operator=(const AudioInDriver&) = delete;

  void SetNotify(CStreamNotify* notify) override { notify_.store(notify); }
  CStreamNotify* GetNotify() override { return notify_.load(); }
  // Loads the engine, registers for blocks and chooses the microphone;
  // blocks are dropped until Start.
  bool OpenDevice(const uint8_t* deviceId16) override;
  bool Reserved1(void*) override { return false; }
  bool Close() override { return Stop(); }
  // Only labels the blocks: the engine always delivers 44.1 kHz 16-bit stereo.
  bool SetFormat(uint8_t channels, uint16_t bitsPerSample, int32_t sampleRate) override;
  bool Start() override;
  // Stops and releases the capturer; harmless when repeated.
  bool Stop() override;
  bool Reserved2() override { return false; }
  const AudioFormat* GetFormat() override { return &format_; }
  int32_t Reserved3() override { return 0; }

  // The engine's capture thread, no lock.
  void OnAudioBlock(const uint8_t* bytes, int32_t byteCount) override;
  void OnCaptureEnded() override {}

 private:
  std::atomic<CStreamNotify*> notify_{nullptr};
  Lock lock_;  // guards capturer_ and deviceManager_
  // Written before Start; read by the capture thread.
  AudioFormat format_{0, 2, 16, 44100};
  IAudioCapturer* capturer_ = nullptr;
  IAudioDeviceManager* deviceManager_ = nullptr;
  // Set by Stop before it takes the lock, so blocks stop at once.
  std::atomic<uint8_t> paused_{0};
};
