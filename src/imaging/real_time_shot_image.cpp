// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/real_time_shot_image.h"

#include <climits>
#include <cstring>
#include <new>

namespace {

// Keeps a copy of the latest picture and turns it into a half-size JPEG on request. Update checks
// the picture and copies it into latest_; GetShotImage scales that copy into scaled_ with
// ScaleReversed, using carry_ between rows, and passes the result to jpeg_. Both hold lock_
// throughout, so a picture cannot change while it is being scaled.
constexpr int32_t kMaxSide = 2047;

// One channel of a source row mixed horizontally, in 8.8 fixed point.
inline int32_t Across(const uint8_t* left, const uint8_t* right, int channel, int32_t fx) {
  // The result is the channel value times 256: left 100, right 200 and fx 128 give 25600 + 12800 =
  // 38400, which is 150 * 256.
  return left[channel] * 256 + (right[channel] - left[channel]) * fx;
}

}  // namespace

void ScaleReversed(const uint8_t* source, int sw, int sh, uint8_t* destination, int dw, int dh,
                   int32_t* carry) {
  // The steps are source pixels per output pixel times 256, rounded down, so x * xStep >> 8 stays
  // below sw. For sw 5 and dw 2 the step is 640, or 2.5 pixels.
  const int32_t xStep = sw * 256 / dw;
  const int32_t yStep = sh * 256 / dh;
  const size_t sourceRow = static_cast<size_t>(sw) * 3;

  uint8_t* out = destination;
  for (int x = 0; x < dw; ++x, out += 3) {
    const int32_t X = x * xStep;
    const int sx = X >> 8;
    const int32_t fx = X & 255;
    const bool hasRight = sx + 1 < sw;
    const uint8_t* left = source + sx * 3;
    const uint8_t* right = hasRight ? left + 3 : left;
    const uint8_t* nextLeft = left + sourceRow;
    // The first output row is source row 0 mixed only horizontally, while carry is filled from row
    // 1 for the next output row to start from. In the last source column there is no right
    // neighbour, and the plain pixel of row 0 is carried.
    for (int c = 0; c < 3; ++c) {
      out[2 - c] = static_cast<uint8_t>(Across(left, right, c, fx) >> 8);
      carry[x * 3 + c] = hasRight ? Across(nextLeft, nextLeft + 3, c, fx) : left[c] * 256;
    }
  }
  for (int y = 1; y < dh; ++y) {
    const int32_t Y = y * yStep;
    const int sy = Y >> 8;
    const int32_t fy = Y & 255;
    for (int x = 0; x < dw; ++x, out += 3) {
      const int32_t X = x * xStep;
      const int sx = X >> 8;
      const int32_t fx = X & 255;
      // At the right or bottom edge the sample is the unmixed pixel of row sy itself, which keeps
      // the reads inside the source.
      const bool inside = sx + 1 < sw && sy + 1 < sh;
      const uint8_t* left = source + (inside ? sy + 1 : sy) * sourceRow + sx * 3;
      const uint8_t* right = inside ? left + 3 : left;
      for (int c = 0; c < 3; ++c) {
        const int32_t previous = carry[x * 3 + c];
        const int32_t next = Across(left, right, c, fx);
        // Both inputs already carry a factor of 256 and the vertical mix adds another, hence the
        // shift by 16. Previous 25600, next 51200 and fy 128 give 9830400 >> 16 = 150.
        out[2 - c] = static_cast<uint8_t>((previous * 256 + (next - previous) * fy) >> 16);
        carry[x * 3 + c] = next;
      }
    }
  }
}

RealTimeShotImage& RealTimeShotImage::Instance() {
  static RealTimeShotImage instance;
  return instance;
}

namespace {

bool AcceptedSize(int32_t width, int32_t height) {
  return width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide;
}

}  // namespace

bool RealTimeShotImage::Update(const uint8_t* data, int32_t length, int32_t width, int32_t height) {
  LockGuard guard(lock_);
  if (data == nullptr || length <= 0 || !AcceptedSize(width, height) || length < width * height * 3) {
    return false;
  }
  if (latest_.capacity < length) {
    latest_ = KeptPicture{};
    latest_.data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(length)]);
    if (!latest_.data) {
      return false;
    }
    latest_.capacity = length;
  }
  std::memcpy(latest_.data.get(), data, static_cast<size_t>(length));
  latest_.width = width;
  latest_.height = height;
  return true;
}

bool RealTimeShotImage::Exchange(std::unique_ptr<uint8_t[]>* buffer, int32_t* capacity, int32_t width,
                                 int32_t height) {
  LockGuard guard(lock_);
  if (buffer == nullptr || !*buffer || capacity == nullptr || !AcceptedSize(width, height) ||
      *capacity < width * height * 3) {
    return false;
  }
  if (latest_.capacity < *capacity) {
    std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[static_cast<size_t>(*capacity)]());
    if (!larger) {
      return false;
    }
    latest_.data = std::move(larger);
    latest_.capacity = *capacity;
  }
  std::swap(latest_.data, *buffer);
  std::swap(latest_.capacity, *capacity);
  latest_.width = width;
  latest_.height = height;
  return true;
}

bool RealTimeShotImage::GetShotImage(uint8_t* buffer, uint32_t bufferSize, int32_t* written) {
  LockGuard guard(lock_);
  const int32_t halfWidth = latest_.width / 2;
  const int32_t halfHeight = latest_.height / 2;
  if (!latest_.data || buffer == nullptr || written == nullptr || halfWidth == 0 || halfHeight == 0 ||
      bufferSize <= static_cast<uint32_t>(halfWidth * halfHeight)) {
    return false;
  }
  const size_t scaledBytes = static_cast<size_t>(halfWidth) * halfHeight * 3;
  try {
    if (scaled_.size() < scaledBytes) {
      scaled_.resize(scaledBytes);
    }
    carry_.resize(static_cast<size_t>(halfWidth) * 3);
  } catch (const std::bad_alloc&) {
    return false;
  }
  ScaleReversed(latest_.data.get(), latest_.width, latest_.height, scaled_.data(), halfWidth, halfHeight,
                carry_.data());
  const int32_t capacity = bufferSize > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bufferSize);
  return jpeg_.Encode(halfWidth, halfHeight, scaled_.data(), buffer, capacity, written);
}
