// SPDX-License-Identifier: GPL-2.0-or-later
#include "module_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace {

// Finds the module's shared library, loads it and looks up its three entry points. Load must
// succeed before CreateCore, FreeCore or SetLogSink, which call through the pointers without
// testing them. The destructor unloads the library, so a core has to be freed before the loader
// goes.
std::string ProgramDirectory() {
  char path[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) {
    return ".";
  }
  std::string text(path, static_cast<size_t>(length));
  return text.substr(0, text.rfind('/'));
}

// Beside the program in the build tree; where the install rules put it otherwise.
std::string ModulePath() {
  const std::string folder = ProgramDirectory();
  const std::string beside = folder + "/libKavoVideo.so";
  return access(beside.c_str(), F_OK) == 0 ? beside : folder + "/" KVSTUDIO_INSTALLED_MODULE;
}

}  // namespace

ModuleLoader::~ModuleLoader() {
  // Also covers a Load that opened the library but missed an entry point, as handle_ stays set
  // then.
  if (handle_ != nullptr) {
    dlclose(handle_);
  }
}

bool ModuleLoader::Load(std::string* error) {
  const std::string path = ModulePath();
  // RTLD_NOW makes unresolved functions fail here with a message instead of at their first call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    *error = dlerror();
    return false;
  }
  getInterface_ = reinterpret_cast<decltype(getInterface_)>(dlsym(handle_, "kvGetInterface"));
  freeInstance_ = reinterpret_cast<decltype(freeInstance_)>(dlsym(handle_, "kvFreeInstance"));
  setLogSink_ = reinterpret_cast<decltype(setLogSink_)>(dlsym(handle_, "kvSetLogSink"));
  if (getInterface_ == nullptr || freeInstance_ == nullptr || setLogSink_ == nullptr) {
    *error = path + " lacks the module's entry points";
    return false;
  }
  return true;
}

IKVideoCoreBase* ModuleLoader::CreateCore() {
  IKVideoCoreBase* core = nullptr;
  // A refusal by the module becomes a null pointer.
  return getInterface_(nullptr, &core) ? core : nullptr;
}

void ModuleLoader::FreeCore(IKVideoCoreBase* core) { freeInstance_(core); }

void ModuleLoader::SetLogSink(void (*sink)(const char*)) { setLogSink_(sink); }
