// SPDX-License-Identifier: GPL-2.0-or-later
// Side-by-side throughput of our two per-frame conversions (BGR to planar
// 4:2:0, code 21 to 12, and back) against libswscale's BGR24 <-> YUV420P,
// with the table-driven path and a memcpy of the source bytes as the floor;
// then the encoded preview's conversion of a large picture straight into a
// small window, from planes of their own and from the encoder's interleaved
// chroma, against libswscale's nearest-neighbour scaling conversion.
// Single-threaded; the figures are the best of several timed rounds.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "imaging/color_tables.h"
#include "imaging/format_codes.h"
#include "imaging/img_convert_ex.h"
#include "imaging/planar_layout.h"

namespace {

// For each direction and picture size, Measure sets up four contenders over one shared source: our
// conversion, the same conversion with the vector kernels off, libswscale and a plain memcpy.
// Throughputs times them in turn and returns their best rates in the order they were passed, which
// Measure relies on to fill a Row. main has to build the colour tables before the first
// measurement, and prints one line per Row.
struct Size {
  int width;
  int height;
};

// Width and height are even throughout, so the halved chroma planes of 4:2:0 come out whole, and
// they fit the uint16_t arguments of our converters.
constexpr Size kSizes[] = {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}};

// Megapixels per second of each contender's best round. The contenders
// take turns, round after round, so that a busy machine slows all of them
// alike; a round runs for at least 20 ms.
std::vector<double> Throughputs(int width, int height, const std::vector<std::function<void()>>& contenders) {
  using Clock = std::chrono::steady_clock;
  // The best round is kept rather than the mean, since interruptions by other work can only make a
  // round slower.
  std::vector<double> best(contenders.size(), 0.0);
  for (const auto& convert : contenders) {
    convert();  // warm the caches and the scratch buffers
  }
  for (int round = 0; round < 15; ++round) {
    for (size_t i = 0; i < contenders.size(); ++i) {
      int calls = 0;
      const auto start = Clock::now();
      std::chrono::duration<double> elapsed{};
      // The body runs at least once, and the loop ends only at 20 ms or more, so the division
      // below never meets a zero time.
      do {
        contenders[i]();
        ++calls;
        elapsed = Clock::now() - start;
      } while (elapsed.count() < 0.02);
      // Going to double first keeps the product from overflowing int, which 1920x1080 would do
      // after 1035 calls. 20 such calls in 0.02 s give 2073.6 Mpx/s.
      best[i] = std::max(best[i], static_cast<double>(width) * height * calls / elapsed.count() / 1e6);
    }
  }
  return best;
}

// Pseudo-random bytes from a fixed seed, so each run converts the same data. The top byte of the
// state is used because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> Picture(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = 12345;
  for (uint8_t& b : bytes) {
    state = state * 1664525 + 1013904223;
    b = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

// libswscale's view of a picture.
struct Planes {
  uint8_t* data[4];
  int stride[4];
};

// All pixels sit in one plane, three bytes each, with no padding between rows: 320 pixels give a
// stride of 960.
Planes PackedPlanes(uint8_t* base, int width) {
  return Planes{{base, nullptr, nullptr, nullptr}, {width * 3, 0, 0, 0}};
}

// The three planes lie in one buffer, at the offsets our own converter's layout gives, so
// libswscale reads and writes the same arrangement. The pointers hold only while that buffer is
// not resized.
Planes PlanarPlanes(uint8_t* base, int width, int height) {
  const PlanarLayout layout = PlanarLayoutOf(width, height);
  return Planes{{base, base + layout.secondPlane, base + layout.thirdPlane, nullptr},
                {width, layout.chromaWidth, layout.chromaWidth, 0}};
}

// Megapixels per second, in the order of the contenders in Measure.
struct Row {
  double ours;
  double table;
  double swscale;
  double memcpyFloor;
};

Row Measure(int width, int height, bool towardsYUV) {
  const size_t bgrSize = static_cast<size_t>(width) * height * 3;
  const size_t planarSize = PlanarSize(width, height);
  std::vector<uint8_t> source = Picture(towardsYUV ? bgrSize : planarSize);
  std::vector<uint8_t> destination(towardsYUV ? planarSize : bgrSize);
  std::vector<uint8_t> copy(source.size());
  ImgConvertEx converter;
  const auto width16 = static_cast<uint16_t>(width);
  const auto height16 = static_cast<uint16_t>(height);
  // The lambdas capture by reference, so the buffers and converters must outlive the Throughputs
  // call. The conversions all write to the same destination.
  auto ours = [&] {
    if (towardsYUV) {
      ToPlanarYUV(converter, source.data(), destination.data(), width16, height16, kFormatRGB24);
    } else {
      PlanarToBGR24(converter, source.data(), destination.data(), width16, height16);
    }
  };

  ImgConvertEx tableConverter;
  // The switch is a global setting, so it goes back on before the next contender's turn; otherwise
  // ours would run on the tables too.
  auto table = [&] {
    UseVectorKernels(false);
    if (towardsYUV) {
      ToPlanarYUV(tableConverter, source.data(), destination.data(), width16, height16, kFormatRGB24);
    } else {
      PlanarToBGR24(tableConverter, source.data(), destination.data(), width16, height16);
    }
    UseVectorKernels(true);
  };

  const AVPixelFormat from = towardsYUV ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUV420P;
  const AVPixelFormat to = towardsYUV ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_BGR24;
  // Input and output sizes are equal, so the picture itself is not scaled. The context is made
  // once, outside the timed calls.
  SwsContext* context =
      sws_getContext(width, height, from, width, height, to, SWS_BILINEAR, nullptr, nullptr, nullptr);
  Planes in = towardsYUV ? PackedPlanes(source.data(), width) : PlanarPlanes(source.data(), width, height);
  Planes out =
      towardsYUV ? PlanarPlanes(destination.data(), width, height) : PackedPlanes(destination.data(), width);
  auto swscale = [&] { sws_scale(context, in.data, in.stride, 0, height, out.data, out.stride); };
  // Copies the source only, so the floor depends on direction: at 1280x720, 2764800 bytes from BGR
  // but 1382400 from planar.
  auto floor = [&] { std::memcpy(copy.data(), source.data(), source.size()); };

  const std::vector<double> figures = Throughputs(width, height, {ours, table, swscale, floor});
  sws_freeContext(context);
  const Row row{figures[0], figures[1], figures[2], figures[3]};
  return row;
}

// Output megapixels per second for a width x height picture shown in a
// 320 x 240 window.
Row MeasureSampled(int width, int height, bool interleaved) {
  constexpr int kOutWidth = 320;
  constexpr int kOutHeight = 240;
  std::vector<uint8_t> source = Picture(PlanarSize(width, height));
  std::vector<uint8_t> destination(static_cast<size_t>(kOutWidth) * kOutHeight * 3);
  // Interleaved: the encoder's own layout, the luma plane then Cb, Cr pairs.
  const int chromaWidth = width / 2;
  uint8_t* pairs = source.data() + static_cast<size_t>(width) * height;
  const PlanarView view =
      interleaved ? PlanarView{source.data(), width, pairs, pairs + 1, 2 * chromaWidth, 2, width, height}
                  : PlanarViewOf(source.data(), width, height);
  auto ours = [&] { PlanarToBGR24Stretched(view, destination.data(), kOutWidth, kOutHeight); };
  auto table = [&] {
    UseVectorKernels(false);
    PlanarToBGR24Stretched(view, destination.data(), kOutWidth, kOutHeight);
    UseVectorKernels(true);
  };
  SwsContext* context =
      sws_getContext(width, height, interleaved ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P, kOutWidth, kOutHeight,
                     AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
  Planes in = interleaved ? Planes{{source.data(), pairs, nullptr, nullptr}, {width, 2 * chromaWidth, 0, 0}}
                          : PlanarPlanes(source.data(), width, height);
  Planes out = PackedPlanes(destination.data(), kOutWidth);
  auto swscale = [&] { sws_scale(context, in.data, in.stride, 0, height, out.data, out.stride); };
  const std::vector<double> figures = Throughputs(kOutWidth, kOutHeight, {ours, table, swscale});
  sws_freeContext(context);
  return Row{figures[0], figures[1], figures[2], 0.0};
}

}  // namespace

int main() {
  InitRGBToYUVTables();
  InitYUVToRGBTables();
  std::printf("vector kernels: %s\n", VectorKernelsInUse() ? "AVX2" : "none (table-driven only)");
  std::printf("throughput in Mpx/s, single thread, best of 15 interleaved rounds\n\n");
  std::printf("%-12s %-10s %10s %10s %10s %8s %12s\n", "direction", "size", "ours", "tables", "swscale",
              "ours/sws", "memcpy src");
  for (const bool towardsYUV : {true, false}) {
    for (const Size& s : kSizes) {
      const Row row = Measure(s.width, s.height, towardsYUV);
      char size[16];
      std::snprintf(size, sizeof size, "%dx%d", s.width, s.height);
      std::printf("%-12s %-10s %10.0f %10.0f %10.0f %8.2f %12.0f\n", towardsYUV ? "BGR->I420" : "I420->BGR",
                  size, row.ours, row.table, row.swscale, row.ours / row.swscale, row.memcpyFloor);
    }
  }
  std::printf("\n%-12s %-10s %10s %10s %10s %8s\n", "into 320x240", "source", "ours", "tables", "swscale",
              "ours/sws");
  for (const bool interleaved : {false, true}) {
    for (const Size& s : kSizes) {
      const Row row = MeasureSampled(s.width, s.height, interleaved);
      char size[16];
      std::snprintf(size, sizeof size, "%dx%d", s.width, s.height);
      std::printf("%-12s %-10s %10.0f %10.0f %10.0f %8.2f\n", interleaved ? "NV12->BGR" : "I420->BGR", size,
                  row.ours, row.table, row.swscale, row.ours / row.swscale);
    }
  }
  return 0;
}
