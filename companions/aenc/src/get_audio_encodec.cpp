// SPDX-License-Identifier: GPL-2.0-or-later
#include <new>

#include "aac_encodec.h"
#include "audio_encodec.h"

// Creates the encoder on the heap; an allocation failure returns false with *out null.
extern "C" bool GetAudioEncodec(AudioEncodec** out) {
  if (out == nullptr) {
    return false;
  }
  *out = new (std::nothrow) AacEncodec();
  return *out != nullptr;
}
