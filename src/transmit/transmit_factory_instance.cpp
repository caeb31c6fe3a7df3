// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide instance lives in its own file, so that tests that build
// factories of their own with fake layers do not pull in the RTMP layer.
#include "runtime/tick_count.h"
#include "transmit/transmit_factory.h"

TransmitFactory& TransmitFactory::Instance() {
  static TransmitFactory instance(CreateRtmpStreamLayer, GetTickCount);
  return instance;
}
