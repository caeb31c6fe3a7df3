// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/overlay.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <vector>

#include "imaging/blend.h"
#include "imaging/png_image.h"
#include "runtime/resources.h"
#include "runtime/sync_time.h"

namespace {

// Draws a logo and, on request, a time stamp with current rates into finished pictures. Loading
// turns a PNG into premultiplied pixels in logo_, AnchorToPictureSize stores a shift for the
// picture size, and ApplyOverlay adds that shift to the stored place on every picture. An empty
// logo_ switches off the time stamp as well. The place and the shifts have no lock of their own,
// so loading and anchoring must not overlap with drawing.
constexpr char kTimeStampFace[] = "Arial";
constexpr int kTimeStampLineHeight = 16;
// The picture size the logo's place and the time stamp's are given for.
constexpr int32_t kReferenceWidth = 320;
constexpr int32_t kReferenceHeight = 240;

}  // namespace

Overlay::Overlay(const MediaStatistics& statistics)
    : Overlay(statistics, CreateTextRenderer(kTimeStampFace, kTimeStampLineHeight)) {}

// Keeps a reference to statistics, which must therefore outlive the overlay.
Overlay::Overlay(const MediaStatistics& statistics, std::unique_ptr<ITextRenderer> text)
    : statistics_(statistics), timeStamp_(std::move(text)) {}

// Each figure is read atomically by itself, but the six together are no single snapshot: one may
// be newer than the next. That is enough for a display.
TimeStampFigures Overlay::CurrentFigures() const {
  TimeStampFigures figures{};
  figures.sendRate = statistics_.sendRate.load(std::memory_order_relaxed);
  figures.audioRate = statistics_.audioRate.load(std::memory_order_relaxed);
  figures.videoRate = statistics_.videoRate.load(std::memory_order_relaxed);
  figures.targetBitRate = statistics_.qualityBitRate.load(std::memory_order_relaxed);
  figures.targetFrameRate = statistics_.qualityFrameRate.load(std::memory_order_relaxed);
  figures.inputFrameRate = statistics_.inputFrameRate.load(std::memory_order_relaxed);
  return figures;
}

bool Overlay::LoadLogo(int32_t x, int32_t y, int32_t alpha) {
  ResourceBytes resource{};
  if (!FindResource(kLogoResource, &resource)) {
    logo_.Clear();
    return false;
  }
  return LoadLogoImage(resource.data, resource.size, x, y, alpha);
}

bool Overlay::LoadLogoImage(const uint8_t* png, size_t size, int32_t x, int32_t y, int32_t alpha) {
  // Cleared before anything can fail, so each early return leaves no logo and ApplyOverlay then
  // draws nothing.
  logo_.Clear();
  RgbaImage image;
  if (!DecodePng(png, size, &image) || image.width > UINT16_MAX || image.height > UINT16_MAX) {
    return false;
  }
  // Blue, green, red premultiplied by alpha, then alpha: the colour of a
  // partly transparent pixel counts its alpha twice in the blend, which
  // gives the logo's soft edges their darker rim.
  std::vector<uint8_t> premultiplied;
  const size_t count = static_cast<size_t>(image.width) * image.height;
  try {
    premultiplied.resize(count * 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* from = &image.pixels[i * 4];
    uint8_t* to = &premultiplied[i * 4];
    const unsigned a = from[3];
    // Swaps red and blue while scaling, and rounds down: a red of 200 at alpha 128 becomes 200 *
    // 128 / 255 = 100.
    to[0] = static_cast<uint8_t>(from[2] * a / 255);
    to[1] = static_cast<uint8_t>(from[1] * a / 255);
    to[2] = static_cast<uint8_t>(from[0] * a / 255);
    to[3] = static_cast<uint8_t>(a);
  }
  if (!logo_.Assign(premultiplied.data(), image.width, image.height)) {
    return false;
  }
  // The casts keep only the low bits, so x and y must lie in 0..65535 and alpha in 0..255.
  logoX_ = static_cast<uint16_t>(x);
  logoY_ = static_cast<uint16_t>(y);
  logoAlpha_ = static_cast<uint8_t>(alpha);
  return true;
}

void Overlay::AnchorToPictureSize(int32_t width, int32_t height) {
  // Computed afresh from the reference size, so repeated calls do not add up. At 640 x 480 the
  // shifts are 320 and 240, and a logo placed at (250, 10) lands at (570, 250); smaller pictures
  // give negative shifts.
  shiftX_ = width - kReferenceWidth;
  shiftY_ = height - kReferenceHeight;
}

bool Overlay::ApplyOverlay(uint8_t* picture, int32_t width, int32_t height, bool withTime) {
  if (logo_.IsEmpty() || picture == nullptr) {
    return false;
  }
  // The shifts come from the last AnchorToPictureSize, not from width and height here, so a new
  // picture size needs that call first.
  BlendAlpha(logo_, picture, width, height, logoX_ + shiftX_, logoY_ + shiftY_);
  // Drawn after the logo, so it lies on top where they meet. It takes only the vertical shift,
  // because its distance from the left edge stays fixed.
  if (withTime) {
    SystemTime now{};
    GetLocalTime(&now);
    // A failed time stamp leaves the logo; the frame goes on.
    timeStamp_.Draw(picture, width, height, now, CurrentFigures(), TimeStamp::kTop + shiftY_);
  }
  return true;
}
