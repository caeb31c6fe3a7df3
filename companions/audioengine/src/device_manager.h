// SPDX-License-Identifier: GPL-2.0-or-later
// Lists the server's microphones and remembers which one capture uses.
#pragma once

#include <string>

#include "audio_engine.h"
#include "runtime/lock.h"

namespace audioengine {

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

  void Unused0() override {}
  void Unused1() override {}
  void Unused4() override {}
  void Unused5() override {}
  void Unused6() override {}
  void Unused7() override {}
  void Unused8() override {}
  void Unused9() override {}
  void Unused10() override {}
  void Unused11() override {}
  void Unused12() override {}
  void Unused13() override {}
  void Unused14() override {}
  void Unused15() override {}
  void Unused16() override {}
  void Unused17() override {}
  void Unused18() override {}
  void Unused20() override {}
  void Unused21() override {}

 private:
  void Choose(DeviceChoice choice);

  Lock lock_;  // guards choice_
  DeviceChoice choice_;
};

}  // namespace audioengine
