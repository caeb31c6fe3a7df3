// SPDX-License-Identifier: GPL-2.0-or-later
// Lists the server's microphones and remembers which one capture uses.
#pragma once

#include <string>

#include "audio_engine.h"
#include "runtime/lock.h"

namespace audio_engine {

struct DeviceChoice {
  enum class Kind { kDefaultSource, kNamedSource, kTestTone, kNone };
  Kind kind = Kind::kDefaultSource;
  std::string sourceName;  // kNamedSource only
};

class DeviceManager final : public IAudioDeviceManager {
 public:
  // Back to the server's default source.
  void Reset(int32_t mode) override;
  // result->code 0 when the device can be captured, -1 otherwise (logged);
  // after a failure capture refuses to start rather than use another
  // microphone than the one the user chose.
  void SelectDevice(AudioDeviceResult* result, const uint8_t id[16]) override;
  void Shutdown() override;
  // One AddDevice per source that is not a monitor: identifier (see
  // device_id.h), description (the source name when it has none), source
  // name. Nothing without a server.
  void ListDevices(IAudioDeviceList* list) override;

  DeviceChoice CurrentChoice();

 private:
  void Choose(DeviceChoice choice);

  Lock lock_;  // guards choice_
  DeviceChoice choice_;
};

}  // namespace audio_engine
