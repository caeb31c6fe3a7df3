// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/jpeg_error_trap.h"

namespace {

// Makes fatal libjpeg errors return to the caller's setjmp with 1: error_exit must not return, so
// JumpBack leaves by longjmp, which needs that setjmp's frame still active.
[[noreturn]] void JumpBack(j_common_ptr info) {
  auto* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
  std::longjmp(trap->jump, 1);
}

void StayQuiet(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* InstallJpegErrorTrap(JpegErrorTrap* trap) {
  // Fills in every default handler, so the two replacements must come after it.
  jpeg_error_mgr* manager = jpeg_std_error(&trap->manager);
  manager->error_exit = JumpBack;
  manager->output_message = StayQuiet;
  return manager;
}
