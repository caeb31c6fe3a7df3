// SPDX-License-Identifier: GPL-2.0-or-later
// Loads libKavoVideo.so the way a chat client does: by path, at run time.
#pragma once

#include <string>

#include "kavo/video_core.h"

class ModuleLoader {
 public:
  ModuleLoader() = default;
  ~ModuleLoader();
  ModuleLoader(const ModuleLoader&) = delete;
  ModuleLoader& operator=(const ModuleLoader&) = delete;

  // The module beside this program, or the installed one when there is
  // none beside it; false with *error set on failure.
  bool Load(std::string* error);
  IKVideoCoreBase* CreateCore();
  void FreeCore(IKVideoCoreBase* core);
  void SetLogSink(void (*sink)(const char*));

 private:
  void* handle_ = nullptr;
  bool (*getInterface_)(void*, IKVideoCoreBase**) = nullptr;
  void (*freeInstance_)(IKVideoCoreBase*) = nullptr;
  void (*setLogSink_)(void (*)(const char*)) = nullptr;
};
