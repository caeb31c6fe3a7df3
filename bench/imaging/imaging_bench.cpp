// SPDX-License-Identifier: GPL-2.0-or-later
// What the overlays and a snapshot cost per 320 x 240 frame, with the
// encode of one such frame by libx264 (ultrafast, zerolatency) as the
// yardstick of a frame's cost through the pipeline.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "imaging/jpeg_decodec.h"
#include "imaging/overlay.h"
#include "imaging/real_time_shot_image.h"
#include "media/media_statistics.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Packed rows of three bytes per pixel, 230400 bytes in all. The casts keep the low byte, so the
// pattern wraps at x = 256: the pixel at x 300, y 100 holds 44, 100, 72.
std::vector<uint8_t> Picture() {
  std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &picture[(static_cast<size_t>(y) * kWidth + x) * 3];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(x ^ y);
    }
  }
  return picture;
}

// The picture is not restored between iterations, so each overlay lands on the result of the one
// before and no copy is timed. A logo that fails to load ends the benchmark as an error before the
// loop.
void OverlayCost(benchmark::State& state, bool withTime) {
  MediaStatistics statistics;
  Overlay overlay(statistics);
  if (!overlay.LoadLogo(205, 204, 128)) {
    state.SkipWithError("no logo");
    return;
  }
  const std::vector<uint8_t> source = Picture();
  std::vector<uint8_t> picture = source;
  for (auto _ : state) {
    overlay.ApplyOverlay(picture.data(), kWidth, kHeight, withTime);
    benchmark::DoNotOptimize(picture.data());
  }
}

void BM_OverlayLogoAndTimeStamp(benchmark::State& state) { OverlayCost(state, true); }
BENCHMARK(BM_OverlayLogoAndTimeStamp);

void BM_OverlayLogoOnly(benchmark::State& state) { OverlayCost(state, false); }
BENCHMARK(BM_OverlayLogoOnly);

void BM_ShotImageUpdate(benchmark::State& state) {
  RealTimeShotImage shot;
  const std::vector<uint8_t> picture = Picture();
  for (auto _ : state) {
    shot.Update(picture.data(), static_cast<int32_t>(picture.size()), kWidth, kHeight);
  }
}
BENCHMARK(BM_ShotImageUpdate);

void BM_GetShotImage(benchmark::State& state) {
  RealTimeShotImage shot;
  const std::vector<uint8_t> picture = Picture();
  // Stored once before the loop, so only fetching the snapshot is timed and not the update.
  shot.Update(picture.data(), static_cast<int32_t>(picture.size()), kWidth, kHeight);
  std::vector<uint8_t> jpeg(64 * 1024);
  int32_t written = 0;
  for (auto _ : state) {
    shot.GetShotImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()), &written);
    benchmark::DoNotOptimize(written);
  }
}
BENCHMARK(BM_GetShotImage);

void BM_JpegDecode(benchmark::State& state) {
  JpegDecodec codec;
  std::vector<uint8_t> rgb = Picture();
  std::vector<uint8_t> jpeg(64 * 1024);
  int32_t size = 0;
  // Encoded once outside the timing. The loop then decodes over rgb, which is harmless because the
  // JPEG bytes it reads stay as they are.
  codec.Encode(kWidth, kHeight, rgb.data(), jpeg.data(), static_cast<int32_t>(jpeg.size()), &size);
  for (auto _ : state) {
    // Set anew for each call, since Decode gets pointers to them and a value it wrote must not
    // reach the next iteration.
    int32_t length = 0, width = kWidth, height = kHeight;
    codec.Decode(jpeg.data(), size, rgb.data(), &length, &width, &height);
    benchmark::DoNotOptimize(rgb.data());
  }
}
BENCHMARK(BM_JpegDecode);

// One frame through libx264 as the live encoder is set up: ultrafast,
// zerolatency, 160 kbit/s, 10 frames per second.
void BM_X264EncodeFrame(benchmark::State& state) {
  x264_param_t param;
  // Fills the whole structure, so it has to come before the single settings below; the profile is
  // applied last, to constrain the finished set.
  x264_param_default_preset(&param, "ultrafast", "zerolatency");
  param.i_width = kWidth;
  param.i_height = kHeight;
  param.i_csp = X264_CSP_I420;
  param.i_fps_num = 10;
  param.i_fps_den = 1;
  param.rc.i_rc_method = X264_RC_ABR;
  param.rc.i_bitrate = 160;
  param.i_log_level = X264_LOG_NONE;
  x264_param_apply_profile(&param, "baseline");
  x264_t* encoder = x264_encoder_open(&param);
  if (encoder == nullptr) {
    state.SkipWithError("x264_encoder_open failed");
    return;
  }
  // Pictures made up front, so the loop times the encoder alone.
  constexpr int kPictures = 8;
  x264_picture_t inputs[kPictures];
  for (int i = 0; i < kPictures; ++i) {
    x264_picture_alloc(&inputs[i], X264_CSP_I420, kWidth, kHeight);
    for (int plane = 0; plane < 3; ++plane) {
      // I420 halves both chroma axes, so planes 1 and 2 are 160x120.
      const int w = plane == 0 ? kWidth : kWidth / 2;
      const int h = plane == 0 ? kHeight : kHeight / 2;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // Rows are i_stride bytes apart, which may exceed the width. Luma shifts by 3 per
          // picture, giving the encoder changes to code: x 32, y 10 in picture 1 is 45 ^ 2 = 47.
          // Chroma is the same in all pictures and stays within 114 to 147.
          inputs[i].img.plane[plane][y * inputs[i].img.i_stride[plane] + x] =
              static_cast<uint8_t>(plane == 0 ? (x + y + 3 * i) ^ (x / 16) : 128 + (x - y) / 8);
        }
      }
    }
  }
  x264_picture_t output;
  int64_t pts = 0;
  for (auto _ : state) {
    // The eight pictures repeat while the timestamp keeps rising, as x264 expects: timestamp 9
    // reuses picture 1.
    x264_picture_t& input = inputs[pts % kPictures];
    input.i_pts = pts++;
    // The encoder owns the NAL units it returns here, so nothing is freed in the loop.
    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    benchmark::DoNotOptimize(x264_encoder_encode(encoder, &nals, &nalCount, &input, &output));
  }
  for (x264_picture_t& input : inputs) {
    x264_picture_clean(&input);
  }
  x264_encoder_close(encoder);
}
BENCHMARK(BM_X264EncodeFrame);

}  // namespace
