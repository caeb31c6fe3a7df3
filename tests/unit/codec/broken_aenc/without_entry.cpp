// SPDX-License-Identifier: GPL-2.0-or-later
// A libAEnc.so stand-in that exports no GetAudioEncodec.
extern "C" __attribute__((visibility("default"))) int AudioEncoderVersion() { return 1; }
