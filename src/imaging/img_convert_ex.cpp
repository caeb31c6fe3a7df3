// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/img_convert_ex.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <utility>

#include "imaging/color_tables.h"
#include "imaging/convert_avx2.h"
#include "imaging/format_codes.h"
#include "imaging/pixel_conversions.h"
#include "imaging/planar_layout.h"
#include "runtime/debug_log.h"

namespace {

// Turns camera and decoder pictures into packed 24-bit pixels or planar 4:2:0 and back. A public
// conversion first checks pointers and sizes, then picks a path by format code: straight into the
// destination, or through the converter's intermediate buffer when two steps are needed. Below
// that, one process-wide flag chooses between the AVX2 kernels and the table-driven routines,
// which build their tables before use. Scratch memory belongs to the converter passed in and is
// kept between calls. The byte count is reported only once a conversion has succeeded.
constexpr int kMaxWidth = 2048;
constexpr int kMaxHeight = 1680;
constexpr int32_t kIntermediateSlack = 4096;
// PlanarToBGR24Stretched lets outWidth reach kMaxWidth and hands it to the sampled kernel, so
// raising kMaxWidth past that kernel's limit has to stop the build.
static_assert(kMaxWidth <= kMaxSampledWidth);

std::atomic<bool> vectorKernels{Avx2Supported()};

// Only equal pointers are caught here; keeping the two buffers from partly overlapping is up to
// the caller. Callers run this before any size arithmetic, because two uint16_t sides of 65535
// would overflow the int product in PixelCount.
bool Acceptable(const uint8_t* source, const uint8_t* destination, int width, int height) {
  return source != nullptr && destination != nullptr && source != destination && width >= 1 &&
         width <= kMaxWidth && height >= 1 && height <= kMaxHeight;
}

// False with nothing kept when the memory cannot be had.
bool Grow(std::unique_ptr<uint8_t[]>& buffer, int32_t size) {
  try {
    // The new block is allocated before the old one is released, so both exist for a moment, and
    // the old contents are not carried over.
    buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
    return true;
  } catch (const std::exception& e) {
    DebugLog("ImgConvertEx: %s", e.what());
    // The old, smaller buffer goes too, so a failed call leaves a null pointer and not one that is
    // too short.
    buffer.reset();
    return false;
  }
}

// Needs sides that passed Acceptable: the largest result is 2048 x 1680 = 3440640, and three times
// that plus the slack is 10326016, well inside int32_t.
int32_t PixelCount(int width, int height) { return width * height; }

void Report(int32_t* bytesWritten, size_t bytes) {
  if (bytesWritten != nullptr) {
    *bytesWritten = static_cast<int32_t>(bytes);
  }
}

bool BGR24ToPlanar(ImgConvertEx& converter, const uint8_t* bgr, uint8_t* planar, int width, int height) {
  const PlanarLayout layout = PlanarLayoutOf(width, height);
  // Relaxed order is enough because the flag publishes no other data; either value leads to a
  // complete conversion path.
  if (vectorKernels.load(std::memory_order_relaxed)) {
    BGR24ToPlanarAVX2(bgr, planar, planar + layout.secondPlane, planar + layout.thirdPlane, width, height);
    return true;
  }
  // Only the scalar path needs scratch, one full-size plane for each chroma channel. The
  // reservation must come before CbPlane() and CrPlane() are read, since growing replaces both
  // buffers.
  if (!converter.ReservePlanes(PixelCount(width, height))) {
    return false;
  }
  InitRGBToYUVTables();  // normally built already; then this costs one atomic read
  BGR24ToPlanarScalar(bgr, planar, planar + layout.secondPlane, planar + layout.thirdPlane,
                      converter.CbPlane(), converter.CrPlane(), width, height);
  return true;
}

// The kernels read chroma from planes of their own or from adjacent pairs.
bool KernelsRead(const PlanarView& picture) {
  // With step 2, cb = p and cr = p + 1 qualifies, as does the reverse order. Step 2 with the two
  // pointers further apart, or any other step, goes to the scalar routine.
  return picture.chromaStep == 1 ||
         (picture.chromaStep == 2 && (picture.cr == picture.cb + 1 || picture.cb == picture.cr + 1));
}

void PlanarViewToBGR24(const PlanarView& picture, uint8_t* bgr, bool bottomUp) {
  if (vectorKernels.load(std::memory_order_relaxed) && KernelsRead(picture)) {
    PlanarToBGR24AVX2(picture, bgr, bottomUp);
  } else {
    InitYUVToRGBTables();
    PlanarToBGR24Scalar(picture, bgr, bottomUp);
  }
}

// Code 1 carries Cr before Cb: the same conversion with the planes read the
// other way round.
void PlanarPlanesToBGR24(const uint8_t* planar, bool crFirst, uint8_t* bgr, int width, int height) {
  PlanarView picture = PlanarViewOf(planar, width, height);
  if (crFirst) {
    std::swap(picture.cb, picture.cr);
  }
  PlanarViewToBGR24(picture, bgr, true);
}

// The first step of a two-step conversion into code 21: into code 12 inside
// the converter's intermediate buffer. Null for a code without a step.
const uint8_t* PlanarIntermediate(ImgConvertEx& converter, const uint8_t* source, int width, int height,
                                  int32_t sourceFormat) {
  // Codes are sorted out before the reservation, so an unsupported one allocates nothing. A null
  // result can therefore mean an unknown code or a failed allocation, and ToRGB24 answers false to
  // both.
  switch (sourceFormat) {
    case kFormatYUY2:
    case kFormatYUYV:
    case kFormatUYVY:
    case kFormatYVYU:
    case kFormatY411:
    case kFormatY41P:
    case kFormatY422:
    case kFormatNoSubType:
      break;
    default:
      return nullptr;
  }
  // Sized for 24-bit pixels although 4:2:0 needs about half: 640 x 480 reserves 925696 bytes.
  // BGR24Intermediate asks for the same amount, so alternating directions at one picture size does
  // not reallocate.
  if (!converter.ReserveIntermediate(PixelCount(width, height) * 3 + kIntermediateSlack)) {
    return nullptr;
  }
  // Fetched after the reservation, which may have replaced the buffer. The converter keeps
  // ownership, and the pointer holds until the intermediate buffer next grows.
  uint8_t* planar = converter.Intermediate();
  switch (sourceFormat) {
    case kFormatYUY2:
    case kFormatYUYV:  // the same byte order as YUY2
      PackedYUVToPlanar(source, planar, width, height, kOrderYUY2);
      break;
    case kFormatUYVY:
      PackedYUVToPlanar(source, planar, width, height, kOrderUYVY);
      break;
    default:  // no conversion of their own: read as code 12
      // The source must hold PlanarSize bytes, whatever its code says about its layout.
      std::memcpy(planar, source, PlanarSize(width, height));
      break;
  }
  return planar;
}

// The first step of a two-step conversion into code 12: into code 21 inside
// the intermediate buffer. Null for a code without a step.
const uint8_t* BGR24Intermediate(ImgConvertEx& converter, const uint8_t* source, int width, int height,
                                 int32_t sourceFormat) {
  if (sourceFormat != kFormatRGB32 && sourceFormat != kFormatRGB555 && sourceFormat != kFormatRGB565) {
    return nullptr;
  }
  if (!converter.ReserveIntermediate(PixelCount(width, height) * 3 + kIntermediateSlack)) {
    return nullptr;
  }
  uint8_t* bgr = converter.Intermediate();
  switch (sourceFormat) {
    case kFormatRGB32:
      RGB32ToBGR24(source, bgr, width, height);
      break;
    case kFormatRGB555:
      RGB555ToBGR24(source, bgr, width, height);
      break;
    // Only RGB565 can get here because of the test at the top; a code added there needs its own
    // case, or it would be read as RGB565.
    default:
      RGB565ToBGR24(source, bgr, width, height);
      break;
  }
  return bgr;
}

}  // namespace

ImgConvertEx::~ImgConvertEx() = default;

bool ImgConvertEx::ReservePlanes(int32_t size) {
  // Testing crPlane_ covers both planes, since they are grown and freed together. After a 640 x
  // 480 picture (307200), a request for 76800 returns here, while 921600 replaces both.
  if (size <= planeSize_ && crPlane_ != nullptr) {
    return true;
  }
  // Cleared first so that a failure leaves size 0 and the next call tries to allocate again.
  planeSize_ = 0;
  // The second allocation can fail after the first has succeeded, hence the reset of both planes
  // below.
  if (!Grow(crPlane_, size) || !Grow(cbPlane_, size)) {
    crPlane_.reset();
    cbPlane_.reset();
    return false;
  }
  planeSize_ = size;
  return true;
}

bool ImgConvertEx::ReserveIntermediate(int32_t size) {
  if (size <= intermediateSize_ && intermediate_ != nullptr) {
    return true;
  }
  intermediateSize_ = 0;
  // Grow has already freed the buffer on failure and the recorded size is 0, so nothing is left to
  // undo.
  if (!Grow(intermediate_, size)) {
    return false;
  }
  intermediateSize_ = size;
  return true;
}

bool ToRGB24(ImgConvertEx& converter, const uint8_t* source, uint8_t* destination, uint16_t width,
             uint16_t height, int32_t sourceFormat, int32_t* bytesWritten) {
  if (!Acceptable(source, destination, width, height)) {
    return false;
  }
  const size_t bgrBytes = static_cast<size_t>(PixelCount(width, height)) * 3;
  switch (sourceFormat) {
    case kFormatI420:
    case kFormatYV12:
      PlanarPlanesToBGR24(source, sourceFormat == kFormatI420, destination, width, height);
      break;
    case kFormatRGB32:
      RGB32ToBGR24(source, destination, width, height);
      break;
    case kFormatRGB555:
      RGB555ToBGR24(source, destination, width, height);
      break;
    case kFormatRGB565:
      RGB565ToBGR24(source, destination, width, height);
      break;
    // Code 21 itself ends up here as well and is refused, like the encoded formats, with the
    // destination untouched.
    default: {
      const uint8_t* planar = PlanarIntermediate(converter, source, width, height, sourceFormat);
      if (planar == nullptr) {
        return false;
      }
      // The intermediate is always in code 12 order, so the chroma planes are not exchanged.
      PlanarPlanesToBGR24(planar, false, destination, width, height);
      break;
    }
  }
  Report(bytesWritten, bgrBytes);
  return true;
}

bool ToPlanarYUV(ImgConvertEx& converter, const uint8_t* source, uint8_t* destination, uint16_t width,
                 uint16_t height, int32_t sourceFormat, int32_t* bytesWritten) {
  if (!Acceptable(source, destination, width, height)) {
    return false;
  }
  switch (sourceFormat) {
    case kFormatRGB24:
      if (!BGR24ToPlanar(converter, source, destination, width, height)) {
        return false;
      }
      break;
    case kFormatI420:
      SwapChromaPlanes(source, destination, width, height);
      break;
    case kFormatYUY2:
    case kFormatYUYV:  // the same byte order as YUY2
      PackedYUVToPlanar(source, destination, width, height, kOrderYUY2);
      break;
    case kFormatUYVY:
      PackedYUVToPlanar(source, destination, width, height, kOrderUYVY);
      break;
    case kFormatYVYU:
    case kFormatY411:
    case kFormatY41P:
    case kFormatY422:
    case kFormatNoSubType:  // no conversion of their own: copied as they are
      std::memcpy(destination, source, PlanarSize(width, height));
      break;
    default: {
      const uint8_t* bgr = BGR24Intermediate(converter, source, width, height, sourceFormat);
      // bgr lies in the intermediate buffer, while the scalar path of BGR24ToPlanar reserves only
      // the chroma planes, so that reservation cannot move the pixels being read.
      if (bgr == nullptr || !BGR24ToPlanar(converter, bgr, destination, width, height)) {
        return false;
      }
      break;
    }
  }
  Report(bytesWritten, PlanarSize(width, height));
  return true;
}

// Gives the same bytes as ToRGB24 with code 12. The converter goes unused because this direction
// needs no scratch.
bool PlanarToBGR24(ImgConvertEx& /*converter*/, const uint8_t* source, uint8_t* destination, uint16_t width,
                   uint16_t height, int32_t* bytesWritten) {
  if (!Acceptable(source, destination, width, height)) {
    return false;
  }
  PlanarPlanesToBGR24(source, false, destination, width, height);
  Report(bytesWritten, static_cast<size_t>(PixelCount(width, height)) * 3);
  return true;
}

bool PlanarToBGR24TopDown(const PlanarView& source, uint8_t* destination) {
  // The y pointer stands for the whole picture in this check; the caller must make sure that cb
  // and cr are valid too.
  if (!Acceptable(source.y, destination, source.width, source.height)) {
    return false;
  }
  PlanarViewToBGR24(source, destination, false);
  return true;
}

bool PlanarToBGR24Stretched(const PlanarView& source, uint8_t* destination, uint16_t outWidth,
                            uint16_t outHeight) {
  if (!Acceptable(source.y, destination, source.width, source.height) ||
      !Acceptable(source.y, destination, outWidth, outHeight)) {
    return false;
  }
  // No KernelsRead test is needed here, because the sampled kernel accepts any chroma step.
  if (vectorKernels.load(std::memory_order_relaxed)) {
    PlanarToBGR24SampledAVX2(source, destination, outWidth, outHeight);
  } else {
    InitYUVToRGBTables();
    PlanarToBGR24Sampled(source, destination, outWidth, outHeight);
  }
  return true;
}

void FlipRows(int width, int height, uint8_t* pixels) {
  if (pixels == nullptr || width < 1 || width > kMaxWidth || height < 2 || height > kMaxHeight) {
    return;
  }
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  // Swaps rows from the outside inwards. With height 5, rows 0 and 4 change places, then 1 and 3,
  // and the middle row 2 stays where it is.
  for (int i = 0; i < height / 2; ++i) {
    uint8_t* upper = pixels + rowBytes * i;
    uint8_t* lower = pixels + rowBytes * (height - 1 - i);
    std::swap_ranges(upper, upper + rowBytes, lower);
  }
}

// Applies to every converter in the process. Asking for the kernels on a processor without AVX2
// leaves the flag false, so VectorKernelsInUse reports what really runs.
void UseVectorKernels(bool enabled) { vectorKernels.store(enabled && Avx2Supported()); }

bool VectorKernelsInUse() { return vectorKernels.load(); }
