// SPDX-License-Identifier: GPL-2.0-or-later
// Interface of libAudioEngine.so, shared by the library and the module.
// The module calls these objects by table position only, so the order of
// the virtual operations is binding; the Unused slots keep the positions
// and do nothing.
#pragma once

#include <cstdint>

namespace audio {

// Receives captured PCM on the library's capture thread.
class IAudioCapturerNotify {
 public:
  virtual void OnAudioBlock(const uint8_t* bytes, int32_t byteCount) = 0;  // 0
  virtual void OnCaptureEnded() = 0;                                       // 1

 protected:
  ~IAudioCapturerNotify() = default;
};

}  // namespace audio

// 16 zero bytes: the sound server's default microphone.
// kAudioTestToneId: the built-in 440 Hz tone, which needs no sound server.
inline constexpr uint8_t kAudioTestToneId[16] = {'k', 'a', 'v', 'o', '-', 't', 'e', 's',
                                                 't', '-', 't', 'o', 'n', 'e', 0,   1};

// Filled by the device manager, one call per microphone: the identifier
// (the 128-bit FNV-1a hash of the server's source name, most significant
// byte first, so it stays the same across runs and machines), the
// source's description as its name, and the source name itself.
class IAudioDeviceList {
 public:
  virtual void AddDevice(const uint8_t id[16], const char16_t* name, const char16_t* description) = 0;

 protected:
  ~IAudioDeviceList() = default;
};

struct AudioDeviceResult {
  int32_t code;
};

class IAudioDeviceManager {
 public:
  virtual void Unused0() {}                                                        // 0
  virtual void Unused1() {}                                                        // 1
  virtual void Reset(int32_t mode) = 0;                                            // 2: before choosing
  virtual void SelectDevice(AudioDeviceResult* result, const uint8_t id[16]) = 0;  // 3
  virtual void Unused4() {}
  virtual void Unused5() {}
  virtual void Unused6() {}
  virtual void Unused7() {}
  virtual void Unused8() {}
  virtual void Unused9() {}
  virtual void Unused10() {}
  virtual void Unused11() {}
  virtual void Unused12() {}
  virtual void Unused13() {}
  virtual void Unused14() {}
  virtual void Unused15() {}
  virtual void Unused16() {}
  virtual void Unused17() {}
  virtual void Unused18() {}
  virtual void Shutdown() = 0;  // 19: when unloading
  virtual void Unused20() {}
  virtual void Unused21() {}
  virtual void ListDevices(IAudioDeviceList* list) = 0;  // 22

 protected:
  ~IAudioDeviceManager() = default;
};

// Delivers 44.1 kHz, 16-bit, stereo blocks of 8192 bytes.
class IAudioCapturer {
 public:
  virtual void Release() = 0;              // 0
  virtual void Prepare(int32_t mode) = 0;  // 1: first when starting
  virtual void Unused2() {}
  virtual void Unused3() {}
  virtual void Unused4() {}
  virtual void Unused5() {}
  virtual void Unused6() {}
  virtual void Unused7() {}
  virtual void Unused8() {}
  virtual bool StartCapture() = 0;  // 9
  virtual void StopCapture() = 0;   // 10
  virtual void Unused11() {}
  virtual void Unused12() {}
  virtual void Unused13() {}
  virtual void Unused14() {}
  virtual void Unused15() {}
  virtual void SetNotify(audio::IAudioCapturerNotify* notify) = 0;  // 16

 protected:
  ~IAudioCapturer() = default;
};

class IAudioEngine {
 public:
  virtual void Release() = 0;                           // 0
  virtual void Unused1() {}                             // 1
  virtual IAudioDeviceManager* GetDeviceManager() = 0;  // 2
  virtual void Unused3() {}
  virtual void Unused4() {}
  virtual void Unused5() {}
  virtual void Unused6() {}
  virtual void Unused7() {}
  virtual void Unused8() {}
  virtual IAudioCapturer* GetCapturer() = 0;  // 9

 protected:
  ~IAudioEngine() = default;
};

// The library's one export.
extern "C" IAudioEngine* GetAudioEngine();
using GetAudioEngineFunction = IAudioEngine* (*)();
