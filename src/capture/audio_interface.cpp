// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/audio_interface.h"

#include "runtime/module_directory.h"

// Opens the engine library on demand and hands out the engine's objects as cached pointers. Load
// has to succeed first, since both getters return null while there is no engine. Capturer users
// are counted, and Unload clears the pointers and the count together, so a later Load starts from
// nothing. One lock covers this state.
IAudioInterface& IAudioInterface::Instance() {
  static IAudioInterface instance;
  return instance;
}

IAudioInterface::~IAudioInterface() { Unload(); }

IAudioEngine* IAudioInterface::Load() {
  LockGuard guard(lock_);
  if (library_.IsOpen() && engine_ != nullptr) {
    return engine_;
  }
  const std::string path = LibraryPath();
  if (path.empty()) {
    return nullptr;
  }
  if (!library_.Open(path)) {
    return nullptr;
  }
  auto getAudioEngine = reinterpret_cast<GetAudioEngineFunction>(library_.Symbol("GetAudioEngine"));
  engine_ = getAudioEngine != nullptr ? getAudioEngine() : nullptr;
  // A library that yields no engine is closed again, so the next Load retries from Open.
  if (engine_ == nullptr) {
    library_.Close();
  }
  return engine_;
}

void IAudioInterface::Unload() {
  LockGuard guard(lock_);
  if (!library_.IsOpen()) {
    return;
  }
  // The engine's objects are let go before the library closes, because their code lives in it.
  if (deviceManager_ != nullptr) {
    deviceManager_->Shutdown();
  }
  if (engine_ != nullptr) {
    engine_->Release();
  }
  deviceManager_ = nullptr;
  capturer_ = nullptr;
  capturerUsers_ = 0;
  engine_ = nullptr;
  library_.Close();
}

IAudioDeviceManager* IAudioInterface::GetDeviceManager() {
  LockGuard guard(lock_);
  if (engine_ == nullptr) {
    return nullptr;
  }
  if (deviceManager_ == nullptr) {
    deviceManager_ = engine_->GetDeviceManager();
  }
  return deviceManager_;
}

IAudioCapturer* IAudioInterface::GetCapturer() {
  LockGuard guard(lock_);
  if (engine_ == nullptr) {
    return nullptr;
  }
  if (capturer_ == nullptr) {
    capturer_ = engine_->GetCapturer();
  }
  return capturer_;
}

IAudioCapturer* IAudioInterface::AcquireCapturer() {
  LockGuard guard(lock_);
  // GetCapturer takes lock_ again while it is held here, so Lock must be re-entrant.
  IAudioCapturer* capturer = GetCapturer();
  if (capturer != nullptr) {
    ++capturerUsers_;
  }
  return capturer;
}

void IAudioInterface::ReleaseCapturer() {
  LockGuard guard(lock_);
  if (capturerUsers_ > 0) {
    --capturerUsers_;
  }
  // With two users the first release only lowers the count to 1; the second reaches 0 and stops
  // the capturer.
  if (capturer_ != nullptr && capturerUsers_ == 0) {
    capturer_->StopCapture();
    capturer_->Release();
    capturer_ = nullptr;
  }
}

void IAudioInterface::SetLibraryDirectory(const std::string& directory) {
  LockGuard guard(lock_);
  libraryDirectory_ = directory;
}

std::string IAudioInterface::LibraryPath() {
  // Takes no lock itself: Load calls it with lock_ held.
  std::string directory = libraryDirectory_;
  if (directory.empty() && !GetModuleDirectory(&directory)) {
    return {};
  }
  if (directory.empty()) {
    return {};
  }
  return directory + "/" + kLibraryName;
}
