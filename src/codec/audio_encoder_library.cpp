// SPDX-License-Identifier: GPL-2.0-or-later
#include "codec/audio_encoder_library.h"

#include <utility>

#include "runtime/module_directory.h"

// Loads libAEnc.so on demand, takes one encoder object from it and counts the holders sharing it:
// the first Acquire loads, the last Release unloads. Acquire and Release call Load and Unload with
// lock_ already held, so lock_ must let the same thread enter twice.
AudioEncoderLibrary& AudioEncoderLibrary::Instance() {
  static AudioEncoderLibrary instance;
  return instance;
}

AudioEncoderLibrary::AudioEncoderLibrary(std::string folder) : folder_(std::move(folder)) {}

AudioEncoderLibrary::~AudioEncoderLibrary() { Unload(); }

AudioEncodec* AudioEncoderLibrary::Load() {
  LockGuard guard(lock_);
  if (library_.IsOpen() && encoder_ != nullptr) {
    return encoder_;
  }
  std::string folder = folder_;
  if (folder.empty() && !GetModuleDirectory(&folder)) {
    return nullptr;
  }
  if (!library_.Open(folder + "/libAEnc.so")) {
    return nullptr;
  }
  auto getEncodec = reinterpret_cast<GetAudioEncodecFunction>(library_.Symbol(kGetAudioEncodecName));
  AudioEncodec* encoder = nullptr;
  if (getEncodec == nullptr || !getEncodec(&encoder) || encoder == nullptr) {
    library_.Close();
    return nullptr;
  }
  encoder_ = encoder;
  return encoder_;
}

AudioEncodec* AudioEncoderLibrary::Acquire() {
  LockGuard guard(lock_);
  AudioEncodec* encoder = Load();
  if (encoder != nullptr) {
    ++users_;
  }
  return encoder;
}

void AudioEncoderLibrary::Release() {
  LockGuard guard(lock_);
  // After a direct Unload the count is already 0; the test keeps a late Release from taking it to
  // -1.
  if (users_ > 0) {
    --users_;
  }
  if (users_ == 0) {
    Unload();
  }
}

void AudioEncoderLibrary::Unload() {
  LockGuard guard(lock_);
  users_ = 0;
  if (encoder_ != nullptr) {
    // The object goes first, since its code lies in the library closed below.
    encoder_->Release();
    encoder_ = nullptr;
  }
  library_.Close();
}

bool AudioEncoderLibrary::IsLoaded() {
  LockGuard guard(lock_);
  return library_.IsOpen();
}
