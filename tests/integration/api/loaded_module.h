// SPDX-License-Identifier: GPL-2.0-or-later
// The module as a host loads it: dlopen and the three exported functions,
// and the log lines it wrote through the sink.
#pragma once

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <vector>

#include "kavo/video_core.h"

namespace host_test {

struct Module {
  void* handle = nullptr;
  bool (*getInterface)(void*, IKVideoCoreBase**) = nullptr;
  void (*freeInstance)(IKVideoCoreBase*) = nullptr;
  void (*setLogSink)(void (*)(const char*)) = nullptr;

  explicit Module(const char* path) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      return;
    }
    getInterface = reinterpret_cast<decltype(getInterface)>(dlsym(handle, "kvGetInterface"));
    freeInstance = reinterpret_cast<decltype(freeInstance)>(dlsym(handle, "kvFreeInstance"));
    setLogSink = reinterpret_cast<decltype(setLogSink)>(dlsym(handle, "kvSetLogSink"));
  }
  bool Complete() const {
    return getInterface != nullptr && freeInstance != nullptr && setLogSink != nullptr;
  }
};

inline std::mutex g_logMutex;
inline std::vector<std::string> g_log;

// The sink handed to the module: the module's threads write through it.
inline void CaptureLog(const char* text) {
  std::lock_guard<std::mutex> guard(g_logMutex);
  g_log.emplace_back(text);
}

inline std::vector<std::string> LogLines() {
  std::lock_guard<std::mutex> guard(g_logMutex);
  return g_log;
}

}  // namespace host_test
