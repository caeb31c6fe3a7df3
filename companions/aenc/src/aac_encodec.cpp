// SPDX-License-Identifier: GPL-2.0-or-later
#include "aac_encodec.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

// Turns PCM into AAC frames in three stages that share one FIFO and one ring of finished frames.
// Encode runs a block through Resample into the FIFO, EncodeWholeFrames drains that in codec-sized
// pieces, and KeepPending stores each packet for TakeFrame to hand out. Init must succeed before
// Encode can work, and it clears up after itself through Close whenever a step fails. Close leaves
// the chosen output format alone, so it carries over to the next Init.
AacEncodec::~AacEncodec() { Close(); }

void AacEncodec::Release() { delete this; }

void AacEncodec::Close() {
  avcodec_free_context(&context_);
  swr_free(&resampler_);
  if (fifo_ != nullptr) {
    // Unlike the other free calls, this one takes the pointer by value, so it is cleared by hand;
    // otherwise a second Close would free it again.
    av_audio_fifo_free(fifo_);
    fifo_ = nullptr;
  }
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  // firstPending_ may stay where it is: an empty ring can start at any slot.
  pendingCount_ = 0;
  bytesPerFrame_ = 0;
  nextPts_ = 0;
}

bool AacEncodec::SetOutputFormat(int32_t channels, int32_t sampleRate) {
  if ((channels != 1 && channels != 2) ||
      (sampleRate != 22050 && sampleRate != 44100 && sampleRate != 48000)) {
    return false;
  }
  outputChannels_ = channels;
  outputRate_ = sampleRate;
  return true;
}

bool AacEncodec::Init(int32_t channels, int32_t bitsPerSample, int32_t sampleRate, int32_t bitRate) {
  // Comes before the checks, so even a refused Init ends the previous session.
  Close();
  if ((channels != 1 && channels != 2) || bitsPerSample != 16 || sampleRate <= 0 || bitRate <= 0) {
    return false;
  }
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) {
    return false;
  }
  context_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  // One check serves all three, since Close copes with those that are still null.
  if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
    Close();
    return false;
  }
  AVChannelLayout output;
  av_channel_layout_default(&output, outputChannels_);
  context_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context_->sample_rate = outputRate_;
  av_channel_layout_copy(&context_->ch_layout, &output);
  context_->bit_rate = bitRate;
  context_->profile = FF_PROFILE_AAC_LOW;
  // For the mono 22 050 Hz stream the default coder overshoots on speech
  // with silent gaps (about 38 kbit/s where 24 are asked) at several times
  // the CPU cost; "fast" stays close. On tonal sound at two channels or
  // 64 kbit/s a channel "fast" falls 10-40 % short of the rate and costs
  // more than the default coder, which stays on the rate.
  if (outputChannels_ == 1 && outputRate_ == 22050) {
    av_opt_set(context_->priv_data, "aac_coder", "fast", 0);
  }
  // Opening the codec sets frame_size, which the FIFO and the frame below are sized by.
  if (avcodec_open2(context_, codec, nullptr) < 0) {
    Close();
    return false;
  }

  AVChannelLayout input;
  av_channel_layout_default(&input, channels);
  const int made = swr_alloc_set_opts2(&resampler_, &output, AV_SAMPLE_FMT_FLTP, outputRate_, &input,
                                       AV_SAMPLE_FMT_S16, sampleRate, 0, nullptr);
  av_channel_layout_uninit(&input);
  fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, outputChannels_, context_->frame_size * 2);
  // The order matters: swr_init must not run when the resampler was not made.
  if (made < 0 || swr_init(resampler_) < 0 || fifo_ == nullptr) {
    Close();
    return false;
  }
  frame_->format = AV_SAMPLE_FMT_FLTP;
  frame_->sample_rate = outputRate_;
  frame_->nb_samples = context_->frame_size;
  av_channel_layout_copy(&frame_->ch_layout, &output);
  // The buffers are sized from the format, sample count and layout set just above.
  if (av_frame_get_buffer(frame_, 0) < 0) {
    Close();
    return false;
  }
  bytesPerFrame_ = channels * 2;
  return true;
}

bool AacEncodec::Encode(const uint8_t* pcm, int32_t pcmLength, uint8_t* out, int32_t capacity,
                        int32_t* outLength) {
  // Testing context_ first keeps the modulo from dividing by the 0 that bytesPerFrame_ holds
  // before Init. For stereo it is 4, so 8191 bytes are refused.
  if (context_ == nullptr || pcm == nullptr || out == nullptr || outLength == nullptr || pcmLength <= 0 ||
      pcmLength % bytesPerFrame_ != 0) {
    return false;
  }
  if (!Resample(pcm, pcmLength / bytesPerFrame_) || !EncodeWholeFrames()) {
    return false;
  }
  return TakeFrame(out, capacity, outLength);
}

bool AacEncodec::TakeFrame(uint8_t* out, int32_t capacity, int32_t* outLength) {
  if (pendingCount_ == 0 || out == nullptr || outLength == nullptr) {
    return false;
  }
  const std::vector<uint8_t>& encoded = pending_[firstPending_];
  // The frame leaves the ring before its size is checked, so one that does not fit cannot block
  // those behind it. The slot's bytes stay intact for the copy.
  firstPending_ = (firstPending_ + 1) % kMaxPending;
  --pendingCount_;
  if (static_cast<int64_t>(encoded.size()) > capacity) {
    return false;
  }
  memcpy(out, encoded.data(), encoded.size());
  *outLength = static_cast<int32_t>(encoded.size());
  return true;
}

bool AacEncodec::Resample(const uint8_t* pcm, int32_t frames) {
  // An upper bound that counts samples the resampler still holds from earlier calls; the real
  // number comes from swr_convert.
  const int room = swr_get_out_samples(resampler_, frames);
  if (room < 0) {
    return false;
  }
  // One plane per output channel, side by side.
  resampled_.resize(static_cast<size_t>(room) * outputChannels_);
  float* planes[2] = {resampled_.data(), resampled_.data() + (outputChannels_ > 1 ? room : 0)};
  const uint8_t* inPlanes[1] = {pcm};
  const int got = swr_convert(resampler_, reinterpret_cast<uint8_t**>(planes), room, inPlanes, frames);
  if (got < 0) {
    return false;
  }
  return av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes), got) == got;
}

bool AacEncodec::EncodeWholeFrames() {
  const int frameSize = context_->frame_size;
  // A remainder shorter than a frame stays in the FIFO for the next call.
  while (av_audio_fifo_size(fifo_) >= frameSize) {
    // The encoder may still hold a reference to the buffers of the last frame sent, which must not
    // be overwritten.
    if (av_frame_make_writable(frame_) < 0) {
      return false;
    }
    void* planes[2] = {frame_->data[0], frame_->data[outputChannels_ > 1 ? 1 : 0]};
    if (av_audio_fifo_read(fifo_, planes, frameSize) != frameSize) {
      return false;
    }
    // Timestamps count samples: 0, 1024, 2048 for frames of 1024.
    frame_->pts = nextPts_;
    nextPts_ += frameSize;
    if (avcodec_send_frame(context_, frame_) < 0) {
      return false;
    }
    // A non-zero result ends the loop without an error: usually the encoder just wants more input,
    // as at the start.
    while (avcodec_receive_packet(context_, packet_) == 0) {
      KeepPending(packet_->data, packet_->size);
      av_packet_unref(packet_);
    }
  }
  return true;
}

void AacEncodec::KeepPending(const uint8_t* data, int size) {
  // When full, the oldest frame gives way: with first 3 and count 16, first becomes 4 and count
  // 15, and the new frame goes to slot (4 + 15) % 16 = 3.
  if (pendingCount_ == kMaxPending) {
    firstPending_ = (firstPending_ + 1) % kMaxPending;
    --pendingCount_;
  }
  pending_[(firstPending_ + pendingCount_) % kMaxPending].assign(data, data + size);
  ++pendingCount_;
}
