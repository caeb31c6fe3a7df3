// SPDX-License-Identifier: GPL-2.0-or-later
#include "fake_audio_engine.h"

#include <cstdio>
#include <stdexcept>

namespace {

// Implements the engine interfaces by recording each call as text in one control object shared by
// the whole library, doing just enough for the caller to go on. GetAudioEngine creates an engine,
// which hands out its one built-in device manager and a new capturer on each request. The control
// object outlives engines and capturers, so a test has to reset it to start with an empty log.
FakeAudioEngineControl control;

void Record(const std::string& call) { control.calls.push_back(call); }

std::string Hex(const uint8_t id[16]) {
  std::string text;
  // Two hex digits and the terminator.
  char digits[3];
  for (int i = 0; i < 16; ++i) {
    snprintf(digits, sizeof(digits), "%02x", id[i]);
    text += digits;
  }
  return text;
}

class FakeDevices final : public IAudioDeviceManager {
 public:
  void Reset(int32_t mode) override { Record("devices.2(" + std::to_string(mode) + ")"); }
  void SelectDevice(AudioDeviceResult* result, const uint8_t id[16]) override {
    Record("devices.3(" + Hex(id) + ")");
    result->code = 0;
  }
  void Shutdown() override { Record("devices.19"); }
  void ListDevices(IAudioDeviceList* list) override {
    Record("devices.22");
    for (int n = 1; n <= control.microphoneCount; ++n) {
      // Both id and name last for one pass of the loop, so the list can use these pointers only
      // during AddDevice.
      uint8_t id[16];
      for (uint8_t& byte : id) {
        byte = static_cast<uint8_t>(n);
      }
      // Only one digit is formed, so generated names are right for n from 1 to 9; 10 would give a
      // colon.
      const std::u16string name = !control.microphoneName.empty()
                                      ? control.microphoneName
                                      : u"Microphone " + std::u16string(1, static_cast<char16_t>(u'0' + n));
      list->AddDevice(id, name.c_str(), u"fake_source");
    }
  }
};

class FakeCapturer final : public IAudioCapturer {
 public:
  FakeCapturer() { ++control.capturersAlive; }
  ~FakeCapturer() { --control.capturersAlive; }
  void Release() override {
    Record("capturer.0");
    // The object is gone after this, so the caller must drop its pointer.
    delete this;
  }
  void Prepare(int32_t mode) override { Record("capturer.1(" + std::to_string(mode) + ")"); }
  bool StartCapture() override {
    // Recorded before the throw, so a refused start still appears in the log.
    Record("capturer.9");
    if (control.throwOnStart) {
      throw std::runtime_error("fake engine refuses to start");
    }
    return true;
  }
  void StopCapture() override { Record("capturer.10"); }
  void SetNotify(audio::IAudioCapturerNotify* notify) override {
    Record("capturer.16");
    // Stored without taking ownership, and not cleared when the capturer is released.
    control.notify = notify;
  }
};

class FakeEngine final : public IAudioEngine {
 public:
  void Release() override {
    Record("engine.0");
    delete this;
  }
  IAudioDeviceManager* GetDeviceManager() override {
    Record("engine.2");
    // Points into the engine itself, so it must not be deleted and ends with the engine.
    return &devices_;
  }
  IAudioCapturer* GetCapturer() override {
    Record("engine.9");
    return new FakeCapturer();
  }

 private:
  FakeDevices devices_;
};

}  // namespace

// C linkage keeps the name unmangled for lookup by dlsym, and default visibility exports it even
// in a build that hides symbols.
extern "C" __attribute__((visibility("default"))) IAudioEngine* GetAudioEngine() { return new FakeEngine(); }

extern "C" __attribute__((visibility("default"))) FakeAudioEngineControl* GetFakeAudioEngineControl() {
  return &control;
}
