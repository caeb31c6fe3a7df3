// SPDX-License-Identifier: GPL-2.0-or-later
// The logo and the time stamp that mark every processed picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/blend.h"
#include "imaging/time_stamp.h"
#include "media/media_statistics.h"
#include "platform/text_renderer.h"

class Overlay {
 public:
  static constexpr int32_t kLogoResource = 136;

  // With the system's "Arial" face for the time stamp, whose second line
  // shows rates from statistics.
  explicit Overlay(const MediaStatistics& statistics);
  // With the given face (null: no time stamp).
  Overlay(const MediaStatistics& statistics, std::unique_ptr<ITextRenderer> text);

  // Loads the logo from the module's resources and places its top-left
  // corner at (x, y); alpha is only kept. False, and no overlay from then
  // on, when the resource is missing or cannot be decoded.
  bool LoadLogo(int32_t x, int32_t y, int32_t alpha);
  // The same from PNG bytes.
  bool LoadLogoImage(const uint8_t* png, size_t size, int32_t x, int32_t y, int32_t alpha);

  // Places the marks for pictures of that size: the logo and the time
  // stamp keep the distances from the bottom-right and the bottom-left
  // corner that they have in a 320 x 240 picture. Until then, and for
  // 320 x 240, they stay where LoadLogo and the time stamp put them.
  void AnchorToPictureSize(int32_t width, int32_t height);

  // Blends the logo into a 24-bit picture (blue, green, red, rows top first)
  // and, with withTime, keys the time stamp in. False, and nothing drawn,
  // when no logo is loaded or there is no picture.
  bool ApplyOverlay(uint8_t* picture, int32_t width, int32_t height, bool withTime);

  int logoWidth() const { return logo_.width(); }
  int logoHeight() const { return logo_.height(); }
  uint8_t logoAlpha() const { return logoAlpha_; }

 private:
  TimeStampFigures CurrentFigures() const;

  const MediaStatistics& statistics_;
  AlphaSource logo_;  // empty when none is loaded
  uint8_t logoAlpha_ = 128;
  uint16_t logoX_ = 0;
  uint16_t logoY_ = 0;
  int32_t shiftX_ = 0;  // added to every place, from AnchorToPictureSize
  int32_t shiftY_ = 0;
  TimeStamp timeStamp_;
};
