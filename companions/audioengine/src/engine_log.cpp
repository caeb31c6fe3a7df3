// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine_log.h"

#include <cstdarg>
#include <cstdio>

namespace audio_engine {

void EngineLog(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // One write per line so that lines of several threads do not interleave.
  fprintf(stderr, "audioengine: %s\n", text);
}

}  // namespace audio_engine
