// SPDX-License-Identifier: GPL-2.0-or-later
// Cost of the send queue on the threads that call it: wrapping a frame into
// its packet (AVCC copy included), the loss policy, and taking and handing
// over batches, against a layer that accepts everything at once. The long
// backlog case shows the purge walk that every video frame pays once 120
// audio packets wait.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "runtime/debug_log.h"
#include "transmit/transmit_factory.h"

namespace {

class NullLayer : public TransmitLayer {
 public:
  void SetServer(const RtmpServerSettings&) override {}
  void SetProxy(const NetworkProxySettings&) override {}
  int32_t LastError() override { return 0; }
  bool Connect() override { return true; }
  void Close() override {}
  bool SendData(MediaPacketBatch& batch) override {
    benchmark::DoNotOptimize(batch.data());
    return true;
  }
  bool SendPacket(bool, int32_t, uint8_t*, uint32_t, uint32_t, const SystemTime&) override { return true; }
  bool SendAVPacket() override { return true; }
  bool SendBitrateInfo(int32_t) override { return true; }
  void SetSequenceHeader(const uint8_t*) override {}
  void SetExtra(const uint8_t*) override {}
  void ResendAudioHeader(bool) override {}
};

uint32_t g_tick = 1000;

// The purge band logs two lines per frame; a host's sink takes them, not a
// terminal.
void DiscardLog(const char*) {}

constexpr int32_t kInputFrameRate = 15;

std::unique_ptr<TransmitFactory> ConnectedFactory() {
  SetLogSink(DiscardLog);
  auto factory =
      std::make_unique<TransmitFactory>([] { return std::make_unique<NullLayer>(); }, [] { return g_tick; });
  factory->BeginPublish();
  factory->TransmitOnce();
  return factory;
}

// One access unit of `slices` slices.
void FillFrame(FrameRecord& frame, int bytes, int slices, int32_t frameType) {
  frame.data = std::make_unique<uint8_t[]>(bytes);
  frame.capacity = frame.length = bytes;
  frame.frameType = frameType;
  const int slice = bytes / slices;
  for (int i = 0; i < slices; ++i) {
    frame.data[i * slice + 3] = 1;
    frame.data[i * slice + 4] = 0x41;
    frame.nals.nalStart[i] = i * slice;
    frame.nals.nalEnd[i] = i + 1 == slices ? bytes : (i + 1) * slice;
  }
  frame.nals.nalCount = slices;
}

void FillAudio(EncodedAudio& audio, int bytes) {
  audio.data = std::make_unique<uint8_t[]>(bytes);
  audio.capacity = audio.length = bytes;
}

// A frame and its 1.4 audio frames in, everything sent: the steady state of
// a link that keeps up.
void BM_QueueAndSend(benchmark::State& state) {
  auto factory = ConnectedFactory();
  FrameRecord key;
  FrameRecord inter;
  FillFrame(key, static_cast<int>(state.range(0)) * 4, 4, 1);
  FillFrame(inter, static_cast<int>(state.range(0)), 4, 0);
  EncodedAudio audio;
  FillAudio(audio, 70);
  int64_t frames = 0;
  for (auto _ : state) {
    factory->SendVideo(frames % 30 == 0 ? key : inter, kInputFrameRate);
    factory->SendAudio(audio);
    if (frames % 5 < 2) {
      factory->SendAudio(audio);
    }
    while (factory->TransmitOnce() == 0) {
    }
    ++frames;
  }
  state.SetItemsProcessed(frames);
  state.SetBytesProcessed(frames * state.range(0));
}
BENCHMARK(BM_QueueAndSend)->Arg(2000)->Arg(20000)->Arg(100000);

// Video frames arriving while `range(0)` audio packets (120 or more) wait:
// each one is dropped by a purge that walks the whole queue.
void BM_VideoAgainstBacklog(benchmark::State& state) {
  auto factory = ConnectedFactory();
  EncodedAudio audio;
  FillAudio(audio, 70);
  for (int64_t i = 0; i < state.range(0); ++i) {
    factory->SendAudio(audio);
  }
  FrameRecord key;
  FillFrame(key, 20000, 4, 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(factory->SendVideo(key, kInputFrameRate));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VideoAgainstBacklog)->Arg(120)->Arg(1000)->Arg(10000);

}  // namespace
