// SPDX-License-Identifier: GPL-2.0-or-later
#include "api/video_factory.h"

#include <exception>

#include "core/new_video_instance.h"
#include "runtime/debug_log.h"

KVideoFactory& KVideoFactory::Instance() {
  static KVideoFactory factory;
  return factory;
}

IKVideoCoreBase* KVideoFactory::CreateInstance() {
  try {
    // Ownership passes to the host, which gives it back to kvFreeInstance.
    return new NewVideoInstance();
  } catch (const std::exception& e) {
    DebugPrint("%s", e.what());
  } catch (...) {
    DebugPrint("create video instance faild!\n");
  }
  return nullptr;
}
