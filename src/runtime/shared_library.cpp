// SPDX-License-Identifier: GPL-2.0-or-later
#include "runtime/shared_library.h"

#include <dlfcn.h>

bool SharedLibrary::Open(const std::string& path) {
  Close();
  // RTLD_LOCAL: the library's own dependencies never leak into the host's
  // symbol lookups.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle_ != nullptr;
}

void* SharedLibrary::Symbol(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

void SharedLibrary::Close() {
  if (handle_ != nullptr) {
    dlclose(handle_);
    handle_ = nullptr;
  }
}
