// SPDX-License-Identifier: GPL-2.0-or-later
// MJPEG frames to 24-bit pictures, and 24-bit pictures to JPEG at quality 80.
#pragma once

#include <cstdint>
#include <vector>

class JpegDecodec {
 public:
  JpegDecodec() = default;
  JpegDecodec(const JpegDecodec&) = delete;
  JpegDecodec& operator=(const JpegDecodec&) = delete;
  virtual ~JpegDecodec() = default;

  // Decodes one JPEG stream into blue-green-red pixels, top row first
  // (greyscale as three equal bytes). On entry width and height are the
  // size the caller expects: output must hold width x height x 3 bytes, and
  // the stream must fit width x height x 3 + 4096 bytes; anything larger is
  // refused before a byte is written. On success they hold the decoded size
  // and outputLength its byte count. Pictures that are neither colour nor
  // greyscale keep their rows unwritten. False for missing or refused input
  // and for streams libjpeg cannot get through.
  bool Decode(const uint8_t* input, int32_t length, uint8_t* output, int32_t* outputLength, int32_t* width,
              int32_t* height);

  // Compresses height rows of width x 3 bytes, each pixel taken as red,
  // green, blue in memory order, at quality 80 into output. size gets the
  // stream's length; false (size 0) when nothing was written or the stream
  // would not fit capacity.
  bool Encode(int32_t width, int32_t height, const uint8_t* pixels, uint8_t* output, int32_t capacity,
              int32_t* size);

 private:
  // Only grows, so a steady stream of frames allocates nothing.
  std::vector<uint8_t> inputCopy_;
};
