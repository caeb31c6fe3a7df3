// SPDX-License-Identifier: GPL-2.0-or-later
// The module's exported functions.
#include "api/video_factory.h"
#include "kavo/video_core.h"
#include "runtime/debug_log.h"

// Forwards C-linkage calls to the C++ side; CreateInstance turns construction exceptions into
// null, so a failed creation leaves *out null and returns false.
extern "C" KAVO_API bool kvGetInterface(void*, IKVideoCoreBase** out) {
  if (out == nullptr) {
    return false;
  }
  *out = KVideoFactory::Instance().CreateInstance();
  return *out != nullptr;
}

// The virtual destructor lets deletion through the interface destroy the whole object.
extern "C" KAVO_API void kvFreeInstance(IKVideoCoreBase* object) { delete object; }

extern "C" KAVO_API void kvSetLogSink(void (*sink)(const char* text)) { SetLogSink(sink); }
