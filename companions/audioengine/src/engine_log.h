// SPDX-License-Identifier: GPL-2.0-or-later
// The library's one log channel: short lines on standard error, prefixed
// "audioengine: ". Cheap enough for the capture thread.
#pragma once

namespace audio_engine {

void EngineLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace audio_engine
