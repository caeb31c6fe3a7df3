// SPDX-License-Identifier: GPL-2.0-or-later
// The type markers of AMF0 values, as they stand on the wire.
#pragma once

#include <cstdint>

namespace Flash {

enum AmfMarker : int32_t {
  kAmfNumber = 0,
  kAmfBoolean = 1,
  kAmfString = 2,
  kAmfObject = 3,
  kAmfMovieClip = 4,
  kAmfNull = 5,
  kAmfUndefined = 6,
  kAmfReference = 7,
  kAmfEcmaArray = 8,
  kAmfObjectEnd = 9,
  kAmfStrictArray = 10,
  kAmfDate = 11,
  kAmfLongString = 12,
  kAmfUnsupported = 13,
  kAmfXmlDocument = 15,
  kAmfTypedObject = 16,
  kAmfSwitchToAmf3 = 17,
};

}  // namespace Flash
