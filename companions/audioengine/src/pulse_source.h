// SPDX-License-Identifier: GPL-2.0-or-later
// A record stream from one sound server source, 44.1 kHz 16-bit stereo,
// asking the server for fragments of one block. The capturer's thread
// drives the connection's main loop in Run.
#pragma once

#include <atomic>
#include <memory>

#include "block_assembler.h"
#include "pulse_connection.h"
#include "sound_source.h"

namespace audio_engine {

class PulseSource final : public SoundSource {
 public:
  // sourceName empty: the server's default source. Null with *error set
  // when the server or the source cannot be had.
  static std::unique_ptr<PulseSource> Open(const std::string& sourceName, std::string* error);
  ~PulseSource() override;

  bool Run(const BlockHandler& onBlock, std::string* error) override;
  void RequestStop() override;

 private:
  explicit PulseSource(std::unique_ptr<PulseConnection> connection);
  static void OnReadable(pa_stream* stream, size_t byteCount, void* userdata);
  void ReadAvailable();

  std::unique_ptr<PulseConnection> connection_;
  pa_stream* stream_ = nullptr;
  std::atomic<bool> stopRequested_{false};
  const BlockHandler* onBlock_ = nullptr;  // set while Run runs
  BlockAssembler assembler_;
};

}  // namespace audio_engine
