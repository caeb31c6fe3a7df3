// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/pixel_conversions.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "imaging/color_tables.h"
#include "imaging/planar_layout.h"

namespace {

// Converts pictures between packed BGR, packed RGB and YUV forms and planar 4:2:0, pixel by pixel;
// the colour conversions use lookup tables in fixed point with 16 fraction bits. Both ways from
// planar to BGR go through PlanarRow, set up once per output row, so full-size and stretched
// pictures get the same colours. PlanarToBGR24Scalar reverses the row order, while the other
// functions keep it. Nothing here checks pointers or sizes: callers must pass buffers large enough
// for the given width and height.
size_t Index(int row, int width, int column) { return static_cast<size_t>(row) * width + column; }

// Built from single bytes, so neither the host's byte order nor the alignment of p matters: 0x34,
// 0x12 reads as 0x1234.
uint16_t ReadLittleEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// One row of a 4:2:0 picture and how its pixels turn into B, G, R (odd
// sizes as PlanarToBGR24Scalar's header says).
class PlanarRow {
 public:
  PlanarRow(const PlanarView& picture, int row)
      : t_(YUVToRGB()),
        y_(picture.y + static_cast<size_t>(row) * picture.yStride),
        chromaWidth_(picture.width / 2),
        chromaStep_(picture.chromaStep) {
    const int chromaHeight = picture.height / 2;
    if (chromaWidth_ > 0 && chromaHeight > 0) {
      const size_t start = static_cast<size_t>(std::min(row / 2, chromaHeight - 1)) * picture.chromaStride;
      cb_ = picture.cb + start;
      cr_ = picture.cr + start;
    }
  }

  void Convert(int column, uint8_t* out) const {
    uint8_t u = 128;
    uint8_t v = 128;
    if (cb_ != nullptr) {
      const size_t c = static_cast<size_t>(std::min(column / 2, chromaWidth_ - 1)) * chromaStep_;
      u = cb_[c];
      v = cr_[c];
    }
    const int32_t luma = t_.y[y_[column]];
    out[0] = Clamp(t_, (luma + t_.cbToB[u]) >> 16);
    out[1] = Clamp(t_, (luma - t_.cbToG[u] - t_.crToG[v]) >> 16);
    out[2] = Clamp(t_, (luma + t_.crToR[v]) >> 16);
  }

 private:
  const YUVToRGBTables& t_;
  const uint8_t* y_;
  const uint8_t* cb_ = nullptr;
  const uint8_t* cr_ = nullptr;
  int chromaWidth_;
  int chromaStep_;
};

// sourceCount * i / outCount for i = 0, 1, 2, ..., without a division each.
class NearestIndex {
 public:
  // outCount must be positive. For 5 source and 3 output pixels, whole_ is 1 and part_ is 2, and
  // Next returns 0, 1, 3.
  NearestIndex(int sourceCount, int outCount)
      : whole_(sourceCount / outCount), part_(sourceCount % outCount), outCount_(outCount) {}
  int Next() {
    const int index = index_;
    index_ += whole_;
    remainder_ += part_;
    // One subtraction is enough: remainder_ and part_ are both below outCount_, so their sum is
    // below twice that. Up to outCount calls, the index stays below sourceCount.
    if (remainder_ >= outCount_) {
      remainder_ -= outCount_;
      ++index_;
    }
    return index;
  }

 private:
  int whole_;
  int part_;
  int outCount_;
  int index_ = 0;
  int remainder_ = 0;
};

}  // namespace

// Works in two passes: the first writes luma and full-size chroma, the second averages the chroma
// over 2 x 2 blocks. cbFull and crFull are scratch planes of width x height bytes each.
void BGR24ToPlanarScalar(const uint8_t* bgr, uint8_t* y, uint8_t* cb, uint8_t* cr, uint8_t* cbFull,
                         uint8_t* crFull, int width, int height) {
  const RGBToYUVTables& t = RGBToYUV();
  const size_t pixels = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t b = bgr[3 * i];
    const uint8_t g = bgr[3 * i + 1];
    const uint8_t r = bgr[3 * i + 2];
    // The sums stay inside 16..232 and 17..239: no clamping needed.
    y[i] = static_cast<uint8_t>((t.bToY[b] + t.gToY[g] + t.rToY[r] + 1048576) >> 16);
    cbFull[i] = static_cast<uint8_t>((t.bToCbRToCr[b] - t.gToCb[g] - t.rToCb[r] + 8388608) >> 16);
    crFull[i] = static_cast<uint8_t>((t.bToCbRToCr[r] - t.bToCr[b] - t.gToCr[g] + 8388608) >> 16);
  }
  // Halves round down, so an odd last column or row adds nothing to the chroma: width 5 averages
  // columns 0 to 3 only.
  const int chromaWidth = width / 2;
  for (int j = 0; j < height / 2; ++j) {
    for (int i = 0; i < chromaWidth; ++i) {
      const size_t top = Index(2 * j, width, 2 * i);
      const size_t bottom = Index(2 * j + 1, width, 2 * i);
      const size_t out = Index(j, chromaWidth, i);
      // The average rounds down: 100, 101, 101, 101 add up to 403 and give 100.
      cb[out] =
          static_cast<uint8_t>((cbFull[top] + cbFull[top + 1] + cbFull[bottom] + cbFull[bottom + 1]) >> 2);
      cr[out] =
          static_cast<uint8_t>((crFull[top] + crFull[top + 1] + crFull[bottom] + crFull[bottom + 1]) >> 2);
    }
  }
}

void PlanarToBGR24Scalar(const PlanarView& picture, uint8_t* bgr, bool bottomUp) {
  const int width = picture.width;
  const int height = picture.height;
  for (int row = 0; row < height; ++row) {
    const PlanarRow pixels(picture, row);
    uint8_t* out = bgr + Index(bottomUp ? height - 1 - row : row, width, 0) * 3;
    for (int column = 0; column < width; ++column, out += 3) {
      pixels.Convert(column, out);
    }
  }
}

void PlanarToBGR24Sampled(const PlanarView& picture, uint8_t* bgr, int outWidth, int outHeight) {
  NearestIndex rows(picture.height, outHeight);
  uint8_t* out = bgr;
  for (int r = 0; r < outHeight; ++r) {
    const PlanarRow pixels(picture, rows.Next());
    NearestIndex columns(picture.width, outWidth);
    for (int x = 0; x < outWidth; ++x, out += 3) {
      pixels.Convert(columns.Next(), out);
    }
  }
}

void RGB32ToBGR24(const uint8_t* source, uint8_t* bgr, int width, int height) {
  const size_t pixels = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < pixels; ++i) {
    // The fourth source byte is dropped.
    bgr[3 * i] = source[4 * i];
    bgr[3 * i + 1] = source[4 * i + 1];
    bgr[3 * i + 2] = source[4 * i + 2];
  }
}

void RGB555ToBGR24(const uint8_t* source, uint8_t* bgr, int width, int height) {
  const size_t pixels = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t p = ReadLittleEndian16(source + 2 * i);
    // Blue sits in bits 0..4, green in 5..9 and red in 10..14; bit 15 is masked away. Each value
    // moves to the top of its byte with the low bits zero, so 0x7FFF becomes 248, 248, 248.
    bgr[3 * i] = static_cast<uint8_t>((p * 8) & 0xFF);
    bgr[3 * i + 1] = static_cast<uint8_t>((p >> 2) & 0xF8);
    bgr[3 * i + 2] = static_cast<uint8_t>((p >> 7) & 0xF8);
  }
}

void RGB565ToBGR24(const uint8_t* source, uint8_t* bgr, int width, int height) {
  const size_t pixels = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t p = ReadLittleEndian16(source + 2 * i);
    bgr[3 * i] = static_cast<uint8_t>((p * 8) & 0xFF);
    // Green has six bits here, hence the wider mask, and red starts one bit higher than in the 555
    // form: 0xFFFF becomes 248, 252, 248.
    bgr[3 * i + 1] = static_cast<uint8_t>((p >> 3) & 0xFC);
    bgr[3 * i + 2] = static_cast<uint8_t>((p >> 8) & 0xF8);
  }
}

// Each group of 4 source bytes holds two pixels that share one Cb and one Cr, and order gives the
// position of each inside the group. Two rows are handled together, and only whole 2 x 2 blocks
// are written.
void PackedYUVToPlanar(const uint8_t* source, uint8_t* planar, int width, int height, PackedYUVOrder order) {
  const PlanarLayout layout = PlanarLayoutOf(width, height);
  uint8_t* y = planar;
  uint8_t* cb = planar + layout.secondPlane;
  uint8_t* cr = planar + layout.thirdPlane;
  const size_t sourceRow = static_cast<size_t>(width) * 2;
  for (int j = 0; j < height / 2; ++j) {
    const uint8_t* upper = source + 2 * j * sourceRow;
    const uint8_t* lower = upper + sourceRow;
    uint8_t* yUpper = y + Index(2 * j, width, 0);
    uint8_t* yLower = yUpper + width;
    for (int i = 0; i < width / 2; ++i) {
      const uint8_t* a = upper + 4 * i;
      const uint8_t* b = lower + 4 * i;
      yUpper[2 * i] = a[order.y0];
      yUpper[2 * i + 1] = a[order.y1];
      yLower[2 * i] = b[order.y0];
      yLower[2 * i + 1] = b[order.y1];
      // Chroma is taken from the upper row alone; the lower row's samples are not averaged in.
      cb[Index(j, layout.chromaWidth, i)] = a[order.cb];
      cr[Index(j, layout.chromaWidth, i)] = a[order.cr];
    }
  }
}

void SwapChromaPlanes(const uint8_t* source, uint8_t* planar, int width, int height) {
  const PlanarLayout layout = PlanarLayoutOf(width, height);
  // secondPlane is both the luma's byte count and the offset of the first chroma plane; each
  // chroma plane is a quarter of it, such as 19200 bytes for 76800 of luma.
  const size_t chromaBytes = layout.secondPlane / 4;
  std::memcpy(planar, source, layout.secondPlane);
  // Source and planar must be separate buffers: in place, this copy would overwrite the plane that
  // the next one reads.
  std::memcpy(planar + layout.secondPlane, source + layout.thirdPlane, chromaBytes);
  std::memcpy(planar + layout.thirdPlane, source + layout.secondPlane, chromaBytes);
}
