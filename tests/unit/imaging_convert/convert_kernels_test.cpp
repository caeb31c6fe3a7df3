// SPDX-License-Identifier: GPL-2.0-or-later
// The vector kernels against the table-driven conversions: the same bytes
// for every size, nothing written outside the pictures.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "imaging/color_tables.h"
#include "imaging/convert_avx2.h"
#include "imaging/pixel_conversions.h"
#include "imaging/planar_layout.h"
#include "test_pictures.h"

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xC5;

// A buffer with guard bytes on both sides, so that a stray write shows even
// without the address sanitizer (which catches stray reads of the exact-size
// sources).
class Guarded {
 public:
  explicit Guarded(size_t size) : bytes_(size + 2 * kGuard, kGuardByte), size_(size) {}
  uint8_t* data() { return bytes_.data() + kGuard; }
  std::vector<uint8_t> Inside() const {
    return std::vector<uint8_t>(bytes_.begin() + kGuard, bytes_.begin() + kGuard + size_);
  }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (bytes_[i] != kGuardByte || bytes_[kGuard + size_ + i] != kGuardByte) {
        return false;
      }
    }
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t size_;
};

// A copy of some bytes that ends where an unreadable page begins: a read
// past the end faults even where the address sanitizer does not look (the
// vector gathers).
class PageEnd {
 public:
  explicit PageEnd(const std::vector<uint8_t>& bytes) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    length_ = (bytes.size() + page - 1) / page * page + page;
    void* base = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
      std::abort();
    }
    base_ = static_cast<uint8_t*>(base);
    uint8_t* guard = base_ + length_ - page;
    if (mprotect(guard, page, PROT_NONE) != 0) {
      std::abort();
    }
    data_ = guard - bytes.size();
    std::copy(bytes.begin(), bytes.end(), data_);
  }
  ~PageEnd() { munmap(base_, length_); }
  PageEnd(const PageEnd&) = delete;
  PageEnd& operator=(const PageEnd&) = delete;
  const uint8_t* data() const { return data_; }

 private:
  uint8_t* base_ = nullptr;
  size_t length_ = 0;
  uint8_t* data_ = nullptr;
};

struct Size {
  int width;
  int height;
};

// Around the 32-pixel vector step, odd and even, down to the degenerate.
const Size kSizes[] = {{1, 1},   {2, 1},   {1, 2},     {2, 2},     {3, 3},   {5, 2},    {31, 2},   {32, 2},
                       {33, 3},  {34, 4},  {63, 5},    {64, 6},    {65, 7},  {66, 2},   {95, 9},   {97, 11},
                       {127, 4}, {130, 8}, {320, 240}, {639, 479}, {641, 3}, {1280, 4}, {1366, 5}, {2048, 3}};

class ConvertKernelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Avx2Supported()) {
      GTEST_SKIP() << "this processor has no AVX2";
    }
    InitRGBToYUVTables();
    InitYUVToRGBTables();
  }
};

void CompareTowardsYUV(const std::vector<uint8_t>& bgr, int width, int height) {
  const PlanarLayout layout = PlanarLayoutOf(width, height);
  const size_t size = PlanarSize(width, height);
  Guarded reference(size), vector(size);
  std::vector<uint8_t> cbFull(static_cast<size_t>(width) * height), crFull(cbFull.size());
  BGR24ToPlanarScalar(bgr.data(), reference.data(), reference.data() + layout.secondPlane,
                      reference.data() + layout.thirdPlane, cbFull.data(), crFull.data(), width, height);
  BGR24ToPlanarAVX2(bgr.data(), vector.data(), vector.data() + layout.secondPlane,
                    vector.data() + layout.thirdPlane, width, height);
  ASSERT_EQ(vector.Inside(), reference.Inside());
  ASSERT_TRUE(vector.GuardsIntact());
}

void CompareTowardsRGB(const PlanarView& picture) {
  const size_t size = static_cast<size_t>(picture.width) * picture.height * 3;
  for (const bool bottomUp : {true, false}) {
    Guarded reference(size), vector(size);
    PlanarToBGR24Scalar(picture, reference.data(), bottomUp);
    PlanarToBGR24AVX2(picture, vector.data(), bottomUp);
    ASSERT_EQ(vector.Inside(), reference.Inside()) << (bottomUp ? "bottom up" : "top down");
    ASSERT_TRUE(vector.GuardsIntact());
  }
}

// The planes where an encoder keeps them: padded luma rows, then Cb and Cr
// interleaved; the last row and the last pair at the very end of their
// buffers.
struct KeptPicture {
  std::vector<uint8_t> luma;
  std::vector<uint8_t> pairs;
  PlanarView view;
};

KeptPicture KeptAsEncoderDoes(const std::vector<uint8_t>& planar, int width, int height) {
  const PlanarLayout layout = PlanarLayoutOf(width, height);
  const int yStride = width + 7;
  const int chromaStride = 2 * layout.chromaWidth + 3;
  KeptPicture kept;
  kept.luma.assign(static_cast<size_t>(yStride) * (height - 1) + width, 0);
  for (int row = 0; row < height; ++row) {
    std::copy_n(planar.begin() + static_cast<ptrdiff_t>(row) * width, width,
                kept.luma.begin() + static_cast<ptrdiff_t>(row) * yStride);
  }
  const size_t pairBytes =
      layout.chromaHeight > 0
          ? static_cast<size_t>(chromaStride) * (layout.chromaHeight - 1) + 2 * layout.chromaWidth
          : 0;
  kept.pairs.assign(pairBytes, 0);
  for (int row = 0; row < layout.chromaHeight; ++row) {
    for (int i = 0; i < layout.chromaWidth; ++i) {
      const size_t at = static_cast<size_t>(row) * layout.chromaWidth + i;
      kept.pairs[static_cast<size_t>(row) * chromaStride + 2 * i] = planar[layout.secondPlane + at];
      kept.pairs[static_cast<size_t>(row) * chromaStride + 2 * i + 1] = planar[layout.thirdPlane + at];
    }
  }
  kept.view = {
      kept.luma.data(), yStride, kept.pairs.data(), kept.pairs.data() + 1, chromaStride, 2, width, height};
  return kept;
}

TEST_F(ConvertKernelsTest, RandomPicturesOfEverySizeMatchTheReference) {
  uint32_t seed = 1;
  for (const Size& s : kSizes) {
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
    // Exact-size sources: a read past their end is a sanitizer error.
    CompareTowardsYUV(RandomBytes(static_cast<size_t>(s.width) * s.height * 3, seed++), s.width, s.height);
    const std::vector<uint8_t> planar = RandomBytes(PlanarSize(s.width, s.height), seed++);
    CompareTowardsRGB(PlanarViewOf(planar.data(), s.width, s.height));
    KeptPicture kept = KeptAsEncoderDoes(planar, s.width, s.height);
    CompareTowardsRGB(kept.view);
    std::swap(kept.view.cb, kept.view.cr);  // pairs with Cr first
    CompareTowardsRGB(kept.view);
  }
}

TEST_F(ConvertKernelsTest, SampledPicturesMatchTheReference) {
  struct Case {
    Size source;
    Size out;
  };
  // Whole and fractional steps both ways, outputs around the vector step,
  // the widest output, sources without chroma, and a last vector whose
  // luma words fit in the source row while its chroma words would not.
  const Case cases[] = {{{1280, 720}, {320, 240}}, {{1920, 1080}, {320, 240}}, {{1366, 767}, {333, 121}},
                        {{320, 240}, {640, 480}},  {{33, 3}, {31, 2}},         {{1, 1}, {40, 3}},
                        {{2048, 4}, {2048, 2}},    {{97, 11}, {65, 7}},        {{256, 2}, {64, 1}}};
  uint32_t seed = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source.width << "x" << c.source.height << " to " << c.out.width
                                    << "x" << c.out.height);
    const std::vector<uint8_t> planar = RandomBytes(PlanarSize(c.source.width, c.source.height), seed++);
    const KeptPicture kept = KeptAsEncoderDoes(planar, c.source.width, c.source.height);
    const PageEnd planarEnd(planar), lumaEnd(kept.luma), pairsEnd(kept.pairs);
    PlanarView keptView = kept.view;
    keptView.y = lumaEnd.data();
    keptView.cb = pairsEnd.data();
    keptView.cr = pairsEnd.data() + 1;
    PlanarView crFirst = keptView;
    std::swap(crFirst.cb, crFirst.cr);
    for (const PlanarView& view :
         {PlanarViewOf(planarEnd.data(), c.source.width, c.source.height), keptView, crFirst}) {
      const size_t size = static_cast<size_t>(c.out.width) * c.out.height * 3;
      Guarded reference(size), vector(size);
      PlanarToBGR24Sampled(view, reference.data(), c.out.width, c.out.height);
      PlanarToBGR24SampledAVX2(view, vector.data(), c.out.width, c.out.height);
      ASSERT_EQ(vector.Inside(), reference.Inside());
      ASSERT_TRUE(vector.GuardsIntact());
    }
  }
}

TEST_F(ConvertKernelsTest, EveryColourMatchesTheReference) {
  // One 256 x 256 picture of all green-red pairs for each blue value.
  std::vector<uint8_t> bgr(256 * 256 * 3);
  for (int b = 0; b < 256; ++b) {
    for (int i = 0; i < 256 * 256; ++i) {
      bgr[3 * i] = static_cast<uint8_t>(b);
      bgr[3 * i + 1] = static_cast<uint8_t>(i & 255);
      bgr[3 * i + 2] = static_cast<uint8_t>(i >> 8);
    }
    SCOPED_TRACE(b);
    CompareTowardsYUV(bgr, 256, 256);
  }
}

TEST_F(ConvertKernelsTest, EverySampleMatchesTheReference) {
  // For each Cb value one picture with every Cr value, each against all 256
  // luma values (64 blocks of four pixels), so the clamps are reached.
  constexpr int kW = 2048, kH = 32;  // 1024 x 16 blocks = 256 Cr x 64
  const PlanarLayout layout = PlanarLayoutOf(kW, kH);
  std::vector<uint8_t> planar(PlanarSize(kW, kH));
  for (int u = 0; u < 256; ++u) {
    for (int block = 0; block < layout.chromaWidth * layout.chromaHeight; ++block) {
      const int row = 2 * (block / layout.chromaWidth), column = 2 * (block % layout.chromaWidth);
      const int luma = 4 * (block % 64);
      planar[static_cast<size_t>(row) * kW + column] = static_cast<uint8_t>(luma);
      planar[static_cast<size_t>(row) * kW + column + 1] = static_cast<uint8_t>(luma + 1);
      planar[static_cast<size_t>(row + 1) * kW + column] = static_cast<uint8_t>(luma + 2);
      planar[static_cast<size_t>(row + 1) * kW + column + 1] = static_cast<uint8_t>(luma + 3);
      planar[layout.secondPlane + block] = static_cast<uint8_t>(u);
      planar[layout.thirdPlane + block] = static_cast<uint8_t>(block / 64);
    }
    SCOPED_TRACE(u);
    CompareTowardsRGB(PlanarViewOf(planar.data(), kW, kH));
  }
}

}  // namespace
