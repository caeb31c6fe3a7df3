// SPDX-License-Identifier: GPL-2.0-or-later
// The host's URL: checked, its stream name cut out, and built into the
// library's set-up text, whatever it holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "transmit/rtmp_log.h"
#include "transmit/rtmp_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  RtmpUrlProblem(url);
  const std::string stream = RtmpStreamNameOf(url);
  BuildRtmpSetupUrl(url, stream, "user", "password");
  SetRtmpLogSecrets({stream, url});
  RedactRtmpSecrets("Parsed playpath: " + url);
  return 0;
}
