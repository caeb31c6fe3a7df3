// SPDX-License-Identifier: GPL-2.0-or-later
// libjpeg's default error handler ends the process; this one jumps back to
// the call that set up the trap, which then destroys its object and fails.
#pragma once

#include <csetjmp>

#include "imaging/jpeg_library.h"

struct JpegErrorTrap {
  jpeg_error_mgr manager;  // first, so the library's pointer is the trap's
  std::jmp_buf jump;
};

// Fills the trap and returns the manager to put into the object's err.
// Warnings on damaged data are kept quiet: a camera can send many of them.
jpeg_error_mgr* InstallJpegErrorTrap(JpegErrorTrap* trap);
