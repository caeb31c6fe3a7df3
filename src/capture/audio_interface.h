// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide loader of libAudioEngine.so. The library is looked for
// in the module's own directory; the engine's device manager and capturer
// are fetched on first need and kept.
#pragma once

#include <string>

#include "audio_engine.h"
#include "runtime/lock.h"
#include "runtime/shared_library.h"

class IAudioInterface {
 public:
  static constexpr const char* kLibraryName = "libAudioEngine.so";

  // Created on first use, destroyed at process exit (which unloads).
  static IAudioInterface& Instance();

  IAudioInterface() = default;
  ~IAudioInterface();
  IAudioInterface(const IAudioInterface&) = delete;
  IAudioInterface& operator=(const IAudioInterface&) = delete;

  // The engine, loading the library first when needed; null when the
  // library, its export or the engine cannot be had (nothing stays loaded).
  IAudioEngine* Load();
  // Shuts the device manager down and releases the engine; frees the library.
  void Unload();
  // Null without an engine.
  IAudioDeviceManager* GetDeviceManager();
  IAudioCapturer* GetCapturer();
  // The capturer for a driver, which gives it back with ReleaseCapturer:
  // the engine has one, shared by every instance's driver, and it is
  // stopped and released (the next GetCapturer asks the engine for a new
  // one) when the last driver gives it back.
  IAudioCapturer* AcquireCapturer();
  void ReleaseCapturer();

  // Where Load looks for the library; empty (the default) means the
  // module's directory. Takes effect at the next Load.
  void SetLibraryDirectory(const std::string& directory);

 private:
  std::string LibraryPath();

  Lock lock_;  // guards all fields below
  std::string libraryDirectory_;
  SharedLibrary library_;
  IAudioEngine* engine_ = nullptr;
  IAudioDeviceManager* deviceManager_ = nullptr;
  IAudioCapturer* capturer_ = nullptr;
  int capturerUsers_ = 0;
};
