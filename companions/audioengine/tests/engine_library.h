// SPDX-License-Identifier: GPL-2.0-or-later
// Test helper: libAudioEngine.so loaded the way the module loads it, from
// the folder of the test program (the build puts both there).
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "audio_engine.h"

inline std::string TestProgramDirectory() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) {
    return ".";
  }
  std::string text(path, static_cast<size_t>(length));
  return text.substr(0, text.rfind('/'));
}

class EngineLibrary {
 public:
  EngineLibrary() {
    handle_ = dlopen((TestProgramDirectory() + "/libAudioEngine.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr) {
      auto getAudioEngine = reinterpret_cast<GetAudioEngineFunction>(dlsym(handle_, "GetAudioEngine"));
      engine_ = getAudioEngine != nullptr ? getAudioEngine() : nullptr;
    }
  }
  ~EngineLibrary() {
    if (engine_ != nullptr) {
      engine_->Release();
    }
    if (handle_ != nullptr) {
      dlclose(handle_);
    }
  }
  EngineLibrary(const EngineLibrary&) = delete;
  EngineLibrary& operator=(const EngineLibrary&) = delete;

  IAudioEngine* Engine() { return engine_; }
  // Releases the engine before the library goes.
  void ReleaseEngine() {
    engine_->Release();
    engine_ = nullptr;
  }

 private:
  void* handle_ = nullptr;
  IAudioEngine* engine_ = nullptr;
};

// Collects what ListDevices reports.
class CollectedDevices final : public IAudioDeviceList {
 public:
  struct Device {
    uint8_t id[16];
    std::u16string name;
    std::u16string sourceName;
  };
  void AddDevice(const uint8_t id[16], const char16_t* name, const char16_t* sourceName) override {
    Device device{};
    std::copy(id, id + 16, device.id);
    device.name = name;
    device.sourceName = sourceName;
    devices.push_back(device);
  }
  std::vector<Device> devices;
};
