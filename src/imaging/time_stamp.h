// SPDX-License-Identifier: GPL-2.0-or-later
// The box with the local time and a line of live figures that is keyed
// into every picture near its bottom-left corner.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kavo/platform_types.h"
#include "platform/text_renderer.h"

// What the second line shows, in its order.
struct TimeStampFigures {
  int32_t sendRate;         // kbit/s
  int32_t audioRate;        // kbit/s
  int32_t videoRate;        // kbit/s
  int32_t targetBitRate;    // kbit/s
  int32_t targetFrameRate;  // frames per second
  int32_t inputFrameRate;   // frames per second
};

class TimeStamp {
 public:
  static constexpr int kBoxWidth = 140;
  static constexpr int kLeft = 4;
  static constexpr int kTop = 210;
  static constexpr uint32_t kKeyColour = 0x5A5A5A;

  // Null text: the time stamp is never drawn.
  explicit TimeStamp(std::unique_ptr<ITextRenderer> text);

  // Draws the box into a 24-bit picture (blue, green, red, rows top first)
  // at (kLeft, top). Nothing is allocated. False when there is no face or
  // no picture.
  bool Draw(uint8_t* picture, int width, int height, const SystemTime& now, const TimeStampFigures& figures,
            int top = kTop);

  int BoxHeight() const { return boxHeight_; }

 private:
  std::unique_ptr<ITextRenderer> text_;
  int boxHeight_ = 0;
  std::vector<uint8_t> blankBox_;  // the key colour only
  std::vector<uint8_t> box_;       // kBoxWidth x boxHeight_ x 3
};
