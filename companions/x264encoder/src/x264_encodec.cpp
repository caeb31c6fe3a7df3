// SPDX-License-Identifier: GPL-2.0-or-later
#include "x264_encodec.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "avc_sequence_header.h"

namespace {

constexpr H264QualityParams kDefaultParams = {10, 100, 10, 2};
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

// keyParam counts half seconds, so the default record (10 at 10 fps) gives
// the key frame every 5 s that the stream's metadata announces, at any rate.
int KeyFrameInterval(const H264QualityParams& params, int frameRate) {
  return std::max(1, params.keyParam * frameRate / 2);
}

// With sliced threads every thread writes one slice, so an access unit is at
// most SPS, PPS, SEI and four slices: well inside the 24-entry table. One
// slice per 180 rows keeps small pictures in one slice.
int SliceThreads(int height) { return std::clamp(height / 180, 1, 4); }

bool MakeX264Params(int32_t width, int32_t height, int32_t frameRate, const H264QualityParams& params,
                    x264_param_t* p) {
  if (x264_param_default_preset(p, "veryfast", "zerolatency") < 0) {
    return false;
  }
  p->i_log_level = X264_LOG_NONE;
  p->i_csp = X264_CSP_I420;
  p->i_width = width;
  p->i_height = height;
  p->i_fps_num = static_cast<uint32_t>(frameRate);
  p->i_fps_den = 1;
  p->i_timebase_num = 1;
  p->i_timebase_den = static_cast<uint32_t>(frameRate);
  p->i_threads = SliceThreads(height);
  p->b_sliced_threads = 1;
  p->i_keyint_max = KeyFrameInterval(params, frameRate);
  p->i_keyint_min = p->i_keyint_max;
  p->i_scenecut_threshold = 0;  // key frames only on the announced interval
  p->b_repeat_headers = 1;      // SPS and PPS before every key frame
  p->b_annexb = 1;
  // Every picture is a reference here and so fully reconstructed anyway;
  // the flag keeps the promise of GetReconstructedPicture for any picture.
  p->b_full_recon = 1;
  // Constant rate with a one-second buffer.
  p->rc.i_rc_method = X264_RC_ABR;
  p->rc.i_bitrate = params.bitRate;
  p->rc.i_vbv_max_bitrate = params.bitRate;
  p->rc.i_vbv_buffer_size = params.bitRate;
  return x264_param_apply_profile(p, "baseline") == 0;
}

// Cb Cr Cb Cr ... into a row of Cb and a row of Cr, sixteen pairs at a
// time: one of the copies made of every picture shown in the preview.
void SplitChromaPairs(const uint8_t* pairs, uint8_t* cb, uint8_t* cr, int32_t count) {
  const __m128i lowBytes = _mm_set1_epi16(0x00ff);
  int32_t x = 0;
  for (; x + 16 <= count; x += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2 * x));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2 * x + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x),
                     _mm_packus_epi16(_mm_and_si128(first, lowBytes), _mm_and_si128(second, lowBytes)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x),
                     _mm_packus_epi16(_mm_srli_epi16(first, 8), _mm_srli_epi16(second, 8)));
  }
  for (; x < count; ++x) {
    cb[x] = pairs[2 * x];
    cr[x] = pairs[2 * x + 1];
  }
}

}  // namespace

X264Encodec::X264Encodec() : params_(kDefaultParams), sequenceHeader_{} {}

X264Encodec::~X264Encodec() { Close(); }

void X264Encodec::SetParams(const H264QualityParams* params) {
  if (params == nullptr) {
    return;
  }
  params_ = *params;
  haveParams_ = true;
}

bool X264Encodec::Init(int32_t width, int32_t height, int32_t frameRate) {
  Close();
  const int32_t rate = haveParams_ && params_.frameRate > 0 ? params_.frameRate : frameRate;
  if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 || rate <= 0 || params_.bitRate <= 0) {
    return false;
  }
  x264_param_t param;
  if (!MakeX264Params(width, height, rate, params_, &param)) {
    return false;
  }
  encoder_ = x264_encoder_open(&param);
  if (encoder_ == nullptr) {
    return false;
  }
  width_ = width;
  height_ = height;
  nextPts_ = 0;
  restartWithKeyFrame_ = false;
  haveReconstructed_ = false;
  if (!FillSequenceHeader()) {
    Close();
    return false;
  }
  return true;
}

bool X264Encodec::FillSequenceHeader() {
  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(encoder_, &nals, &count) < 0) {
    return false;
  }
  const x264_nal_t* sps = nullptr;
  const x264_nal_t* pps = nullptr;
  for (int i = 0; i < count; ++i) {
    if (nals[i].i_type == NAL_SPS) {
      sps = &nals[i];
    } else if (nals[i].i_type == NAL_PPS) {
      pps = &nals[i];
    }
  }
  if (sps == nullptr || pps == nullptr) {
    return false;
  }
  const int spsSkip = sps->b_long_startcode ? 4 : 3;
  const int ppsSkip = pps->b_long_startcode ? 4 : 3;
  return BuildAvcSequenceHeader(sps->p_payload + spsSkip, sps->i_payload - spsSkip, pps->p_payload + ppsSkip,
                                pps->i_payload - ppsSkip, &sequenceHeader_);
}

void X264Encodec::Close() {
  haveReconstructed_ = false;
  if (encoder_ != nullptr) {
    x264_encoder_close(encoder_);
    encoder_ = nullptr;
  }
}

bool X264Encodec::Encode(const uint8_t* picture, int32_t length, uint8_t* out, int32_t capacity,
                         int32_t* outLength, int32_t* frameType, H264NalTable* nals) {
  haveReconstructed_ = false;
  const int64_t lumaSize = static_cast<int64_t>(width_) * height_;
  if (encoder_ == nullptr || picture == nullptr || out == nullptr || outLength == nullptr ||
      frameType == nullptr || nals == nullptr || length != lumaSize * 3 / 2) {
    return false;
  }
  x264_picture_t in;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_I420;
  in.img.i_plane = 3;
  // x264 only reads the picture.
  uint8_t* luma = const_cast<uint8_t*>(picture);
  in.img.plane[0] = luma;
  in.img.plane[1] = luma + lumaSize;
  in.img.plane[2] = luma + lumaSize + lumaSize / 4;
  in.img.i_stride[0] = width_;
  in.img.i_stride[1] = width_ / 2;
  in.img.i_stride[2] = width_ / 2;
  in.i_pts = nextPts_++;
  if (restartWithKeyFrame_) {
    in.i_type = X264_TYPE_IDR;
  }

  x264_nal_t* units = nullptr;
  int count = 0;
  x264_picture_t coded;
  if (x264_encoder_encode(encoder_, &units, &count, &in, &coded) < 0 || count <= 0 ||
      count > kH264MaxNalUnits) {
    restartWithKeyFrame_ = true;
    return false;
  }
  // x264 leads some slices with 3-byte start codes; every unit leaves here
  // with a 4-byte one.
  int64_t needed = 0;
  for (int i = 0; i < count; ++i) {
    needed += sizeof(kStartCode) + units[i].i_payload - (units[i].b_long_startcode ? 4 : 3);
  }
  if (needed > capacity) {
    // The picture is lost to the caller: later pictures must not refer to it.
    restartWithKeyFrame_ = true;
    return false;
  }
  restartWithKeyFrame_ = false;
  int32_t written = 0;
  for (int i = 0; i < count; ++i) {
    const int skip = units[i].b_long_startcode ? 4 : 3;
    const int32_t bodySize = units[i].i_payload - skip;
    nals->nalStart[i] = written;
    memcpy(out + written, kStartCode, sizeof(kStartCode));
    memcpy(out + written + sizeof(kStartCode), units[i].p_payload + skip, static_cast<size_t>(bodySize));
    written += static_cast<int32_t>(sizeof(kStartCode)) + bodySize;
    nals->nalEnd[i] = written;
  }
  nals->nalCount = count;
  *outLength = written;
  *frameType = coded.i_type == X264_TYPE_IDR ? 1 : 0;
  reconstructed_ = coded.img;
  haveReconstructed_ = coded.img.i_csp == X264_CSP_NV12 && coded.img.i_plane == 2;
  return true;
}

bool X264Encodec::GetReconstructedPicture(uint8_t* out, int32_t capacity) {
  const int64_t lumaSize = static_cast<int64_t>(width_) * height_;
  H264PictureView view;
  if (out == nullptr || capacity < lumaSize * 3 / 2 || !GetReconstructedPlanes(&view)) {
    return false;
  }
  for (int32_t row = 0; row < height_; ++row) {
    memcpy(out + static_cast<int64_t>(row) * width_, view.luma + static_cast<int64_t>(row) * view.lumaStride,
           static_cast<size_t>(width_));
  }
  const int32_t chromaWidth = width_ / 2;
  uint8_t* cb = out + lumaSize;
  uint8_t* cr = cb + lumaSize / 4;
  for (int32_t row = 0; row < height_ / 2; ++row) {
    SplitChromaPairs(view.chroma + static_cast<int64_t>(row) * view.chromaStride, cb, cr, chromaWidth);
    cb += chromaWidth;
    cr += chromaWidth;
  }
  return true;
}

bool X264Encodec::GetReconstructedPlanes(H264PictureView* view) {
  if (!haveReconstructed_ || view == nullptr) {
    return false;
  }
  *view = {reconstructed_.plane[0],
           reconstructed_.i_stride[0],
           reconstructed_.plane[1],
           reconstructed_.i_stride[1],
           width_,
           height_};
  return true;
}
