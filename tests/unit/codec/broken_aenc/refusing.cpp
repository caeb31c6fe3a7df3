// SPDX-License-Identifier: GPL-2.0-or-later
// A libAEnc.so stand-in whose entry point stores nothing and says so.
#include "audio_encodec.h"

extern "C" bool GetAudioEncodec(AudioEncodec** out) {
  *out = nullptr;
  return false;
}
