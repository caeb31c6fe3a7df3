// SPDX-License-Identifier: GPL-2.0-or-later
// Engine libraries the loader must refuse: built once without the export
// and once with an export that hands out no engine.
#include "audio_engine.h"

#ifdef BROKEN_ENGINE_RETURNS_NULL
extern "C" __attribute__((visibility("default"))) IAudioEngine* GetAudioEngine() { return nullptr; }
#else
extern "C" __attribute__((visibility("default"))) int NotTheEngineExport() { return 0; }
#endif
