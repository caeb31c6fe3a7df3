// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/jpeg_decodec.h"

#include <cstring>
#include <new>

#include "imaging/jpeg_error_trap.h"
#include "imaging/jpeg_memory_destination.h"
#include "imaging/jpeg_memory_source.h"
#include "runtime/debug_log.h"

namespace {

// Turns JPEG streams into pixels and pixels into JPEG streams through libjpeg, all in memory.
// Decode and Encode check the arguments and hand over to DecompressToBgr and CompressRgb, which
// keep the whole libjpeg state on their own stack and arm a setjmp trap before the first library
// call. Every way out of those two destroys the libjpeg object, since its memory pools are freed
// by nothing else. Decoding produces blue first while encoding expects red first, so decoded
// pixels passed straight to Encode come out with red and blue exchanged.
constexpr int kQuality = 80;
constexpr size_t kInputSlack = 4096;

// Needs jpeg_read_header to have run, which sets jpeg_color_space. Other spaces, such as CMYK,
// have no libjpeg conversion to BGR, so asking for one would be a fatal error.
bool IsColourOrGrey(const jpeg_decompress_struct& info) {
  return info.jpeg_color_space == JCS_GRAYSCALE || info.jpeg_color_space == JCS_YCbCr ||
         info.jpeg_color_space == JCS_RGB;
}

// Nothing here may own a resource: a libjpeg error jumps back over this
// frame to the setjmp below.
bool DecompressToBgr(const uint8_t* data, size_t size, uint8_t* output, size_t outputCapacity,
                     int32_t* outputLength, int32_t* width, int32_t* height) {
  jpeg_decompress_struct info{};
  JpegErrorTrap trap;
  JpegMemorySource source;
  info.err = InstallJpegErrorTrap(&trap);
  // Yields 0 when armed and 1 when JumpBack lands here. The zeroed info has a null memory manager,
  // so destroying it is harmless even if creation itself failed.
  if (setjmp(trap.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  AttachJpegMemorySource(&info, &source, data, size);
  jpeg_read_header(&info, TRUE);
  const bool writeRows = IsColourOrGrey(info);
  if (writeRows) {
    info.out_color_space = JCS_EXT_BGR;
  }
  // Makes the output size known before decompression starts, so the check below comes ahead of the
  // first row.
  jpeg_calc_output_dimensions(&info);
  const size_t rowBytes = static_cast<size_t>(info.output_width) * 3;
  // Only the byte count is compared, not the shape: where 320 x 240 is expected (230400 bytes), a
  // 640 x 120 stream passes and a 640 x 480 one (921600 bytes) is refused.
  if (rowBytes * info.output_height > outputCapacity) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_start_decompress(&info);
  JSAMPARRAY discard = nullptr;
  if (!writeRows) {
    // One scratch row from the image pool, which goes with the libjpeg object. The rows must still
    // be read, because jpeg_finish_decompress fails while some are left.
    discard = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                        info.output_width * info.output_components, 1);
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = output + rowBytes * info.output_scanline;
    // A result of 0 would leave output_scanline where it is, and the loop would never end.
    if (jpeg_read_scanlines(&info, writeRows ? &row : discard, 1) != 1) {
      jpeg_destroy_decompress(&info);
      return false;
    }
  }
  *outputLength = static_cast<int32_t>(rowBytes * info.output_height);
  *width = static_cast<int32_t>(info.output_width);
  *height = static_cast<int32_t>(info.output_height);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// The same rule as above: no owning locals.
bool CompressRgb(int32_t width, int32_t height, const uint8_t* pixels, uint8_t* output, size_t capacity,
                 size_t* used) {
  jpeg_compress_struct info{};
  JpegErrorTrap trap;
  JpegMemoryDestination destination;
  info.err = InstallJpegErrorTrap(&trap);
  if (setjmp(trap.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  // Size, component count and colour space must be set before jpeg_set_defaults, which chooses the
  // stream's colour space from in_color_space.
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kQuality, TRUE);
  AttachJpegMemoryDestination(&info, &destination, output, capacity);
  jpeg_start_compress(&info, TRUE);
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  while (info.next_scanline < info.image_height) {
    // libjpeg's row type is not const, but it only reads input rows.
    JSAMPROW row = const_cast<uint8_t*>(pixels) + rowBytes * info.next_scanline;
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Flushes the last bytes and runs TermDestination, which sets destination.used; the count is not
  // valid earlier.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  *used = destination.used;
  return true;
}

}  // namespace

bool JpegDecodec::Decode(const uint8_t* input, int32_t length, uint8_t* output, int32_t* outputLength,
                         int32_t* width, int32_t* height) {
  if (length <= 0 || input == nullptr || output == nullptr || outputLength == nullptr || width == nullptr ||
      height == nullptr || *width <= 0 || *height <= 0) {
    return false;
  }
  // For 320 x 240 this gives 230400 bytes of output and a copy buffer of 234496, so a stream of
  // 234497 bytes is refused.
  const size_t pictureBytes = static_cast<size_t>(*width) * static_cast<size_t>(*height) * 3;
  const size_t copySize = pictureBytes + kInputSlack;
  if (static_cast<size_t>(length) > copySize) {
    return false;
  }
  // Sized for the largest stream allowed rather than for this one, so frames of varying length at
  // one picture size reuse the buffer.
  if (inputCopy_.size() < copySize) {
    try {
      // Empties the buffer first, so that growing it copies no old bytes and, where the library
      // honours shrink_to_fit, the old and new blocks never exist together. After a failed
      // allocation it stays empty and the next call tries again.
      inputCopy_.clear();
      inputCopy_.shrink_to_fit();
      inputCopy_.resize(copySize);
    } catch (const std::bad_alloc& error) {
      DebugLog("%s", error.what());
      return false;
    }
  }
  std::memcpy(inputCopy_.data(), input, static_cast<size_t>(length));
  return DecompressToBgr(inputCopy_.data(), static_cast<size_t>(length), output, pictureBytes, outputLength,
                         width, height);
}

bool JpegDecodec::Encode(int32_t width, int32_t height, const uint8_t* pixels, uint8_t* output,
                         int32_t capacity, int32_t* size) {
  if (size == nullptr) {
    return false;
  }
  *size = 0;
  if (width <= 0 || height <= 0 || pixels == nullptr || output == nullptr || capacity <= 0) {
    return false;
  }
  size_t used = 0;
  if (!CompressRgb(width, height, pixels, output, static_cast<size_t>(capacity), &used)) {
    return false;
  }
  *size = static_cast<int32_t>(used);
  return used > 0;
}
