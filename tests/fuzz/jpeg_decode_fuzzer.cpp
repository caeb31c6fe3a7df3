// SPDX-License-Identifier: GPL-2.0-or-later
// A camera's MJPEG frames come from outside: any bytes, decoded into a
// picture of the size the camera announced.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/jpeg_decodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  // The first two bytes pick the expected size, up to 256 x 256.
  int32_t width = data[0] + 1;
  int32_t height = data[1] + 1;
  std::vector<uint8_t> output(static_cast<size_t>(width) * height * 3);
  int32_t length = 0;
  JpegDecodec decoder;
  decoder.Decode(data + 2, static_cast<int32_t>(size - 2), output.data(), &length, &width, &height);
  return 0;
}
