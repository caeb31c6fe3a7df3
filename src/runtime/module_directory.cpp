// SPDX-License-Identifier: GPL-2.0-or-later
#include "runtime/module_directory.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>
#include <memory>

bool GetModuleDirectory(std::string* out) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&GetModuleDirectory), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0') {
    return false;
  }
  // dli_fname is the name the module was loaded by: a host that loads it
  // through a link (the development link, say) would look for the
  // companions beside the link instead of beside the file.
  const std::unique_ptr<char, decltype(&free)> real(realpath(info.dli_fname, nullptr), &free);
  const char* path = real != nullptr ? real.get() : info.dli_fname;
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) {
    out->assign(".");
  } else {
    out->assign(path, static_cast<size_t>(slash - path));
  }
  return true;
}
