// SPDX-License-Identifier: GPL-2.0-or-later
// fontconfig keeps a few hundred bytes of its first configuration load
// unreachable until the process ends (the same with a bare FcFontMatch);
// the leak checker of sanitizer builds reads this hook.
// Exported: the test binaries are built with hidden symbols.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
