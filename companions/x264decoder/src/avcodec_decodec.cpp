// SPDX-License-Identifier: GPL-2.0-or-later
#include "avcodec_decodec.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

// Pictures this high and more come in several slices (one per 180 rows).
constexpr int32_t kSliceThreadHeight = 720;

}  // namespace

AvcodecDecodec::~AvcodecDecodec() { Release(); }

void AvcodecDecodec::Release() {
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  av_buffer_unref(&input_);
}

bool AvcodecDecodec::Init(int32_t width, int32_t height, int32_t /*frameRate*/) {
  Release();
  if (width <= 0 || height <= 0) {
    return false;
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) {
    return false;
  }
  context_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
    Release();
    return false;
  }
  // Low delay: frame threading would hold pictures back. Slice threads add
  // no delay, and from 720 rows on the encoder cuts each picture into
  // several slices; smaller pictures are one slice, so one thread.
  context_->thread_type = FF_THREAD_SLICE;
  context_->thread_count = height >= kSliceThreadHeight ? 2 : 1;
  context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // A damaged access unit is reported as a failure rather than shown as a
  // concealed picture.
  context_->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
  context_->err_recognition = AV_EF_EXPLODE;
  if (avcodec_open2(context_, codec, nullptr) < 0) {
    Release();
    return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

bool AvcodecDecodec::Decode(const uint8_t* data, int32_t length, uint8_t* out, int32_t capacity,
                            int32_t* outLength, int32_t* frameType) {
  if (outLength != nullptr) {
    *outLength = 0;
  }
  if (context_ == nullptr || data == nullptr || length <= 0 || out == nullptr || outLength == nullptr ||
      frameType == nullptr) {
    return false;
  }
  if (!FillInput(data, length)) {
    return false;
  }
  packet_->buf = av_buffer_ref(input_);
  if (packet_->buf == nullptr) {
    return false;
  }
  packet_->data = input_->data;
  packet_->size = length;
  const int sent = avcodec_send_packet(context_, packet_);
  av_packet_unref(packet_);
  if (sent < 0) {
    return false;
  }
  bool got = false;
  // Normally one picture; should the decoder ever hand out more, the last
  // one is the current one.
  while (avcodec_receive_frame(context_, frame_) == 0) {
    got = CopyPicture(out, capacity, outLength) && (frame_->decode_error_flags == 0) &&
          (frame_->flags & AV_FRAME_FLAG_CORRUPT) == 0;
    if (got) {
      *frameType = frame_->key_frame ? 1 : 0;
    } else {
      *outLength = 0;
    }
    av_frame_unref(frame_);
  }
  return got;
}

bool AvcodecDecodec::FillInput(const uint8_t* data, int32_t length) {
  const size_t needed = static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE;
  if (input_ == nullptr || input_->size < needed || av_buffer_is_writable(input_) == 0) {
    av_buffer_unref(&input_);
    // Slack for the next key frame, a little larger than this one.
    input_ = av_buffer_alloc(needed + needed / 8);
    if (input_ == nullptr) {
      return false;
    }
  }
  memcpy(input_->data, data, static_cast<size_t>(length));
  memset(input_->data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  return true;
}

bool AvcodecDecodec::CopyPicture(uint8_t* out, int32_t capacity, int32_t* outLength) const {
  if (frame_->width != width_ || frame_->height != height_ ||
      (frame_->format != AV_PIX_FMT_YUV420P && frame_->format != AV_PIX_FMT_YUVJ420P)) {
    return false;
  }
  const int chromaWidth = (width_ + 1) / 2;
  const int chromaHeight = (height_ + 1) / 2;
  const int64_t size = static_cast<int64_t>(width_) * height_ + 2LL * chromaWidth * chromaHeight;
  if (size > capacity) {
    return false;
  }
  uint8_t* at = out;
  const int widths[3] = {width_, chromaWidth, chromaWidth};
  const int heights[3] = {height_, chromaHeight, chromaHeight};
  for (int plane = 0; plane < 3; ++plane) {
    for (int row = 0; row < heights[plane]; ++row) {
      memcpy(at, frame_->data[plane] + static_cast<ptrdiff_t>(row) * frame_->linesize[plane],
             static_cast<size_t>(widths[plane]));
      at += widths[plane];
    }
  }
  *outLength = static_cast<int32_t>(size);
  return true;
}
