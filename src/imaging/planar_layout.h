// SPDX-License-Identifier: GPL-2.0-or-later
// Where the planes of a width x height planar 4:2:0 picture (codes 1 and 12)
// lie. The picture takes width x height x 3 / 2 bytes; the second plane
// starts at width x height and the third at width x height x 5 / 4. Each
// chroma plane holds (width / 2) x (height / 2) samples, one per full 2 x 2
// block: with odd sizes the last column or row has no block of its own, which
// keeps every plane inside the picture's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/planar_view.h"

struct PlanarLayout {
  size_t secondPlane;
  size_t thirdPlane;
  int chromaWidth;
  int chromaHeight;
};

inline PlanarLayout PlanarLayoutOf(int width, int height) {
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  return PlanarLayout{pixels, pixels * 5 / 4, width / 2, height / 2};
}

inline size_t PlanarSize(int width, int height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
}

// The planes of a picture laid out as PlanarLayoutOf says.
inline PlanarView PlanarViewOf(const uint8_t* planar, int width, int height) {
  const PlanarLayout layout = PlanarLayoutOf(width, height);
  return PlanarView{
      planar, width, planar + layout.secondPlane, planar + layout.thirdPlane, layout.chromaWidth, 1,
      width,  height};
}
