// SPDX-License-Identifier: GPL-2.0-or-later
// Cost of the recorder's tag writing on the capture threads: a video tag
// of several slices, an AAC tag, and the metadata rewrite at the end. The
// file goes to the system's temporary folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "record/flv_writer.h"

namespace {

uint32_t tick = 0;
uint32_t Ticks() { return tick++; }

std::string BenchPath() {
  return (std::filesystem::temp_directory_path() / "kavo-record-bench.flv").string();
}

// An access unit of `slices` reference slices of equal size.
std::unique_ptr<FrameRecord> AccessUnit(int bytes, int slices) {
  auto frame = AllocFrameRecord(640, 480, 15, bytes);
  const int slice = bytes / slices;
  for (int i = 0; i < slices; ++i) {
    const int start = i * slice;
    frame->data[start + 3] = 1;
    frame->data[start + 4] = 0x41;
    frame->nals.nalStart[i] = start;
    frame->nals.nalEnd[i] = start + slice;
  }
  frame->nals.nalCount = slices;
  frame->length = slice * slices;
  return frame;
}

void BM_WriteVideoFrame(benchmark::State& state) {
  Flash::FLVWriter writer(&Ticks);
  writer.Open(BenchPath().c_str(), {15, 640, 480}, {2, 44100});
  const auto frame = AccessUnit(static_cast<int>(state.range(0)), 4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(writer.WriteVideoFrame(*frame));
  }
  state.SetBytesProcessed(state.iterations() * frame->length);
  writer.Close();
  std::remove(BenchPath().c_str());
}
BENCHMARK(BM_WriteVideoFrame)->Arg(8 << 10)->Arg(64 << 10)->Arg(256 << 10);

void BM_WriteAudioFrame(benchmark::State& state) {
  Flash::FLVWriter writer(&Ticks);
  writer.Open(BenchPath().c_str(), {15, 640, 480}, {2, 44100});
  const std::vector<uint8_t> aac(300, 0x21);
  for (auto _ : state) {
    benchmark::DoNotOptimize(writer.WriteAudioFrame(aac.data(), static_cast<int32_t>(aac.size())));
  }
  writer.Close();
  std::remove(BenchPath().c_str());
}
BENCHMARK(BM_WriteAudioFrame);

void BM_FinishRewritesMetadata(benchmark::State& state) {
  Flash::FLVWriter writer(&Ticks);
  writer.Open(BenchPath().c_str(), {15, 640, 480}, {2, 44100});
  for (auto _ : state) {
    benchmark::DoNotOptimize(writer.Finish());
  }
  writer.Close();
  std::remove(BenchPath().c_str());
}
BENCHMARK(BM_FinishRewritesMetadata);

}  // namespace
