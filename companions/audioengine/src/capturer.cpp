// SPDX-License-Identifier: GPL-2.0-or-later
#include "capturer.h"

#include <system_error>

#include "block_assembler.h"
#include "device_manager.h"
#include "engine.h"
#include "engine_log.h"
#include "pulse_source.h"
#include "test_tone_source.h"

namespace audio_engine {

// Runs at most one capture thread: StartCapture opens the chosen source and starts CaptureLoop,
// which passes blocks on until the source ends or a stop is requested. lock_ covers starting and
// joining, and the loop shares its state through atomics instead. The capture thread must not wait
// for lock_, because a stopping thread holds it while joining.
Capturer::Capturer(Engine& engine, DeviceManager& devices) : engine_(engine), devices_(devices) {}

Capturer::~Capturer() { StopCapture(); }

void Capturer::Release() {
  StopCapture();
  engine_.Retire(this);
}

void Capturer::Prepare(int32_t /*mode*/) {}

bool Capturer::StartCapture() {
  if (OnCaptureThread()) {
    return true;  // the caller is the running capture itself
  }
  LockGuard guard(lock_);
  if (thread_.joinable() && loopRunning_.load() && !stopRequested_.load()) {
    return true;
  }
  // A loop that ended by itself or was stopped from its callback is still joinable, and assigning
  // to a joinable std::thread would terminate the process.
  JoinLoop();
  std::unique_ptr<SoundSource> source = OpenChosenSource();
  if (source == nullptr) {
    return false;
  }
  source_ = std::move(source);
  // Both flags are set before the thread exists; set afterwards, they could overwrite a stop
  // requested by the first callback.
  stopRequested_.store(false);
  loopRunning_.store(true);
  try {
    thread_ = std::thread(&Capturer::CaptureLoop, this);
  } catch (const std::system_error& error) {
    EngineLog("cannot start the capture thread: %s", error.what());
    loopRunning_.store(false);
    source_.reset();
    return false;
  }
  return true;
}

void Capturer::StopCapture() {
  // Set before waiting for the lock, so that further blocks are dropped at once.
  stopRequested_.store(true);
  if (OnCaptureThread()) {
    // Cannot wait for ourselves: the loop ends when the callback returns.
    source_->RequestStop();
    return;
  }
  LockGuard guard(lock_);
  JoinLoop();
}

void Capturer::SetNotify(audio::IAudioCapturerNotify* notify) { notify_.store(notify); }

bool Capturer::OnCaptureThread() const { return loopThreadId_.load() == std::this_thread::get_id(); }

std::unique_ptr<SoundSource> Capturer::OpenChosenSource() {
  const DeviceChoice choice = devices_.CurrentChoice();
  std::string error;
  std::unique_ptr<SoundSource> source;
  switch (choice.kind) {
    case DeviceChoice::Kind::kTestTone:
      return std::make_unique<TestToneSource>();
    case DeviceChoice::Kind::kDefaultSource:
    case DeviceChoice::Kind::kNamedSource:
      source = PulseSource::Open(choice.sourceName, &error);
      if (source == nullptr) {
        EngineLog("cannot capture the microphone: %s", error.c_str());
      }
      return source;
    case DeviceChoice::Kind::kNone:
      break;
  }
  EngineLog("cannot capture: no usable microphone was chosen");
  return nullptr;
}

void Capturer::CaptureLoop() {
  loopThreadId_.store(std::this_thread::get_id());
  std::string error;
  const bool endedOnRequest = source_->Run(
      [this](const uint8_t* block) {
        audio::IAudioCapturerNotify* notify = notify_.load();
        if (notify != nullptr && !stopRequested_.load()) {
          notify->OnAudioBlock(block, static_cast<int32_t>(kBlockBytes));
        }
      },
      &error);
  if (!endedOnRequest) {
    EngineLog("capture ended: %s", error.c_str());
    audio::IAudioCapturerNotify* notify = notify_.load();
    if (notify != nullptr) {
      notify->OnCaptureEnded();
    }
  }
  loopRunning_.store(false);
  // Clears the identifier, since the system may give it to a later, unrelated thread.
  loopThreadId_.store(std::thread::id());
}

void Capturer::JoinLoop() {
  if (thread_.joinable()) {
    // The loop uses source_ until it ends, so the order is request, join, then reset.
    source_->RequestStop();
    thread_.join();
  }
  source_.reset();
}

}  // namespace audio_engine
