// SPDX-License-Identifier: GPL-2.0-or-later
// One control image, decoded once: blue, green, red premultiplied by
// alpha, alpha; rows top first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace AlphaGUI {

class RgbAlphaData {
 public:
  // Bytes an image may not reach: a 1280 x 720 picture of 4 bytes plus slack.
  static constexpr size_t kSizeLimit = 3690496;

  // False for a missing, empty, undecodable or oversized image; the object
  // then keeps what it held before.
  bool LoadPng(int32_t resourceId);
  bool LoadPngBytes(const uint8_t* bytes, size_t size);

  bool IsEmpty() const { return data_.empty(); }
  const uint8_t* data() const { return data_.data(); }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t channels() const { return channels_; }

 private:
  std::vector<uint8_t> data_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t channels_ = 0;
};

}  // namespace AlphaGUI
