// SPDX-License-Identifier: GPL-2.0-or-later
// An X server of the benchmark's own: a free display number, and whether
// a display answers yet.
#pragma once

#include <X11/Xlib.h>

#include <filesystem>
#include <string>

inline bool DisplayAnswers(const std::string& name) {
  Display* probe = XOpenDisplay(name.c_str());
  if (probe == nullptr) {
    return false;
  }
  XCloseDisplay(probe);
  return true;
}

inline std::string FreeDisplayName() {
  int number = 180;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
         std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
    ++number;
  }
  return ":" + std::to_string(number);
}
