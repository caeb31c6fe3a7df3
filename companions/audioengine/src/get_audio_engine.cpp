// SPDX-License-Identifier: GPL-2.0-or-later
// The library's one export.
#include <new>

#include "engine.h"

extern "C" __attribute__((visibility("default"))) IAudioEngine* GetAudioEngine() {
  return new (std::nothrow) audio_engine::Engine();
}
