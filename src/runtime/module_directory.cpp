// SPDX-License-Identifier: GPL-2.0-or-later
#include "runtime/module_directory.h"

#include <dlfcn.h>

#include <cstring>

bool GetModuleDirectory(std::string* out) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&GetModuleDirectory), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0') {
    return false;
  }
  const char* path = info.dli_fname;
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) {
    out->assign(".");
  } else {
    out->assign(path, static_cast<size_t>(slash - path));
  }
  return true;
}
