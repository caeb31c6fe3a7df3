// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/overlay.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <vector>

#include "imaging/blend.h"
#include "imaging/png_image.h"
#include "runtime/process_statistics.h"
#include "runtime/resources.h"
#include "runtime/sync_time.h"

namespace {

constexpr char kTimeStampFace[] = "Arial";
constexpr int kTimeStampLineHeight = 16;
// The picture size the logo's place and the time stamp's are given for.
constexpr int32_t kReferenceWidth = 320;
constexpr int32_t kReferenceHeight = 240;

// Other threads update the statistics while we read them.
int32_t LoadStatistic(int32_t& field) {
  return std::atomic_ref<int32_t>(field).load(std::memory_order_relaxed);
}

TimeStampFigures CurrentFigures() {
  VideoStatistics& statistics = ProcessStatistics();
  TimeStampFigures figures{};
  figures.sendRate = LoadStatistic(statistics.sendRate);
  figures.audioRate = LoadStatistic(statistics.audioRate);
  figures.videoRate = LoadStatistic(statistics.videoRate);
  figures.targetBitRate = TargetBitRate().load(std::memory_order_relaxed);
  figures.targetFrameRate = TargetFrameRate().load(std::memory_order_relaxed);
  figures.inputFrameRate = LoadStatistic(statistics.inputFrameRate);
  return figures;
}

}  // namespace

Overlay::Overlay() : Overlay(CreateTextRenderer(kTimeStampFace, kTimeStampLineHeight)) {}

Overlay::Overlay(std::unique_ptr<ITextRenderer> text) : timeStamp_(std::move(text)) {}

bool Overlay::LoadLogo(int32_t x, int32_t y, int32_t alpha) {
  ResourceBytes resource{};
  if (!FindResource(kLogoResource, &resource)) {
    logo_.Clear();
    return false;
  }
  return LoadLogoImage(resource.data, resource.size, x, y, alpha);
}

bool Overlay::LoadLogoImage(const uint8_t* png, size_t size, int32_t x, int32_t y, int32_t alpha) {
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
    to[0] = static_cast<uint8_t>(from[2] * a / 255);
    to[1] = static_cast<uint8_t>(from[1] * a / 255);
    to[2] = static_cast<uint8_t>(from[0] * a / 255);
    to[3] = static_cast<uint8_t>(a);
  }
  if (!logo_.Assign(premultiplied.data(), image.width, image.height)) {
    return false;
  }
  logoX_ = static_cast<uint16_t>(x);
  logoY_ = static_cast<uint16_t>(y);
  logoAlpha_ = static_cast<uint8_t>(alpha);
  return true;
}

void Overlay::AnchorToPictureSize(int32_t width, int32_t height) {
  shiftX_ = width - kReferenceWidth;
  shiftY_ = height - kReferenceHeight;
}

bool Overlay::ApplyOverlay(uint8_t* picture, int32_t width, int32_t height, bool withTime) {
  if (logo_.IsEmpty() || picture == nullptr) {
    return false;
  }
  BlendAlpha(logo_, picture, width, height, logoX_ + shiftX_, logoY_ + shiftY_);
  if (withTime) {
    SystemTime now{};
    GetLocalTime(&now);
    // A failed time stamp leaves the logo; the frame goes on.
    timeStamp_.Draw(picture, width, height, now, CurrentFigures(), TimeStamp::kTop + shiftY_);
  }
  return true;
}
