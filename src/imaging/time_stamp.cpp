// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/time_stamp.h"

#include <algorithm>
#include <cstdio>

#include "imaging/blend.h"

namespace {

// Draws two lines of text into a small off-screen box and keys that box into the picture. The
// constructor sizes the box from the renderer's line height and fills blankBox_ with the key
// colour; each Draw restores box_ from it, draws the text and hands the box to BlendKey. Since
// box_ is reused, calls on one object must not overlap.
constexpr uint8_t kBlack[3] = {0, 0, 0};
constexpr uint8_t kWhite[3] = {255, 255, 255};
constexpr int kSecondLineTop = 12;

}  // namespace

TimeStamp::TimeStamp(std::unique_ptr<ITextRenderer> text) : text_(std::move(text)) {
  if (text_) {
    boxHeight_ = text_->LineHeight() * 2;
    blankBox_.resize(static_cast<size_t>(kBoxWidth) * boxHeight_ * 3);
    for (size_t i = 0; i < blankBox_.size(); i += 3) {
      // The low byte of kKeyColour is blue, matching the picture's byte order.
      blankBox_[i] = kKeyColour & 0xFF;
      blankBox_[i + 1] = (kKeyColour >> 8) & 0xFF;
      blankBox_[i + 2] = (kKeyColour >> 16) & 0xFF;
    }
    box_ = blankBox_;
  }
}

bool TimeStamp::Draw(uint8_t* picture, int width, int height, const SystemTime& now,
                     const TimeStampFigures& figures, int top) {
  if (!text_ || picture == nullptr) {
    return false;
  }
  char time[64];
  std::snprintf(time, sizeof time, " %02d:%02d:%02d.%03d", now.hour, now.minute, now.second,
                now.milliseconds);
  char rates[64];
  // Six long values could exceed the 64 bytes; snprintf then cuts the line short and still
  // terminates it.
  std::snprintf(rates, sizeof rates, "D:%d/%d/%d/%d/%d/%d", figures.sendRate, figures.audioRate,
                figures.videoRate, figures.targetBitRate, figures.targetFrameRate, figures.inputFrameRate);

  // Both boxes got the same size in the constructor, so this erases the previous text without
  // allocating.
  std::copy(blankBox_.begin(), blankBox_.end(), box_.begin());
  // A black shadow, then the white text one pixel down and to the right.
  text_->DrawText(time, 0, 0, kBlack, box_.data(), kBoxWidth, boxHeight_);
  text_->DrawText(rates, 0, kSecondLineTop, kBlack, box_.data(), kBoxWidth, boxHeight_);
  text_->DrawText(time, 1, 1, kWhite, box_.data(), kBoxWidth, boxHeight_);
  text_->DrawText(rates, 1, kSecondLineTop + 1, kWhite, box_.data(), kBoxWidth, boxHeight_);

  BlendKey(box_.data(), kBoxWidth, boxHeight_, picture, width, height, kLeft, top, kKeyColour);
  return true;
}
