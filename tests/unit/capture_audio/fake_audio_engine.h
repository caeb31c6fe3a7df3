// SPDX-License-Identifier: GPL-2.0-or-later
// A stand-in libAudioEngine.so for the module's tests. It records every
// call the module makes, by table position, and lists made-up microphones.
// The test reaches its state through GetFakeAudioEngineControl.
#pragma once

#include <string>
#include <vector>

#include "audio_engine.h"

struct FakeAudioEngineControl {
  // "engine.9", "capturer.16", "devices.3(<id as hex>)", ... in call order.
  std::vector<std::string> calls;
  // Listed as "Microphone 1", "Microphone 2", ..., ids {n, n, ..., n}.
  int microphoneCount = 0;
  // When not empty, the name of every listed microphone.
  std::u16string microphoneName;
  bool throwOnStart = false;
  // What the module registered for blocks, to push blocks through.
  audio::IAudioCapturerNotify* notify = nullptr;
  int capturersAlive = 0;
};

extern "C" FakeAudioEngineControl* GetFakeAudioEngineControl();
using GetFakeAudioEngineControlFunction = FakeAudioEngineControl* (*)();
