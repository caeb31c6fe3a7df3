// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide hold on libAEnc.so and the one encoder object it hands
// out. The library is loaded from a folder by absolute path, never through
// the search path.
#pragma once

#include <string>

#include "audio_encodec.h"
#include "runtime/lock.h"
#include "runtime/shared_library.h"

class AudioEncoderLibrary {
 public:
  // Created on first use, from the module's own directory.
  static AudioEncoderLibrary& Instance();

  // folder: where libAEnc.so lies; empty means the module's directory.
  explicit AudioEncoderLibrary(std::string folder = {});
  ~AudioEncoderLibrary();
  AudioEncoderLibrary(const AudioEncoderLibrary&) = delete;
  AudioEncoderLibrary& operator=(const AudioEncoderLibrary&) = delete;

  // The encoder object, reused while the library is loaded; null when the
  // library, its entry point or the object cannot be had (the library is
  // then unloaded again).
  AudioEncodec* Load();
  // Releases the object and unloads the library.
  void Unload();
  // Load and Unload for a holder: the one object is shared by every
  // instance's holder and unloaded when the last gives it back.
  AudioEncodec* Acquire();
  void Release();
  bool IsLoaded();

 private:
  Lock lock_;
  std::string folder_;               // guarded by lock_
  SharedLibrary library_;            // guarded by lock_
  AudioEncodec* encoder_ = nullptr;  // guarded by lock_; released through Release
  int users_ = 0;                    // guarded by lock_
};
