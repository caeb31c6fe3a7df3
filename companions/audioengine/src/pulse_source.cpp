// SPDX-License-Identifier: GPL-2.0-or-later
#include "pulse_source.h"

namespace audio_engine {

// Records from one source and turns the server's fragments into whole blocks. Open connects,
// creates the stream and waits until it is ready; Run then installs the read callback and iterates
// the main loop, so data goes from OnReadable through ReadAvailable and the assembler to the
// handler behind onBlock_. RequestStop sets a flag and wakes the loop. The flag is not cleared
// again, so a source serves for one Run.
std::unique_ptr<PulseSource> PulseSource::Open(const std::string& sourceName, std::string* error) {
  std::unique_ptr<PulseConnection> connection = PulseConnection::Connect(error);
  if (connection == nullptr) {
    return nullptr;
  }
  std::unique_ptr<PulseSource> source(new PulseSource(std::move(connection)));
  PulseConnection& pulse = *source->connection_;

  const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, kSampleRate, kChannels};
  source->stream_ = pa_stream_new(pulse.Context(), "KavoVideo microphone", &sampleFormat, nullptr);
  if (source->stream_ == nullptr) {
    *error = pulse.LastError();
    return nullptr;
  }
  pa_buffer_attr attributes{};
  // The value -1 leaves a field to the server. For a record stream fragsize is the one that
  // matters, and PA_STREAM_ADJUST_LATENCY lets the server adapt the device's latency to it.
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = static_cast<uint32_t>(-1);
  attributes.prebuf = static_cast<uint32_t>(-1);
  attributes.minreq = static_cast<uint32_t>(-1);
  attributes.fragsize = kBlockBytes;
  const char* device = sourceName.empty() ? nullptr : sourceName.c_str();
  if (pa_stream_connect_record(source->stream_, device, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
    *error = pulse.LastError();
    return nullptr;
  }
  pa_stream* stream = source->stream_;
  const bool settled = pulse.WaitUntil(
      [stream] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      },
      PulseConnection::kTimeoutMs);
  if (!settled) {
    *error = "the sound server does not open the stream";
    return nullptr;
  }
  if (pa_stream_get_state(stream) != PA_STREAM_READY) {
    *error = pulse.LastError();
    return nullptr;
  }
  return source;
}

PulseSource::PulseSource(std::unique_ptr<PulseConnection> connection)
    : connection_(std::move(connection)), assembler_([this](const uint8_t* block) {
        // One Append can complete several blocks, so the flag is tested for each: a handler that
        // requests a stop gets no further block from the same fragment.
        if (!stopRequested_.load()) {
          (*onBlock_)(block);
        }
      }) {}

PulseSource::~PulseSource() {
  // The callback is removed first so that nothing reaches this object while it is torn down. The
  // stream must go here, before the connection_ member it belongs to is destroyed.
  if (stream_ != nullptr) {
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
}

bool PulseSource::Run(const BlockHandler& onBlock, std::string* error) {
  onBlock_ = &onBlock;
  pa_stream_set_read_callback(stream_, &PulseSource::OnReadable, this);
  // What arrived while the stream was being opened is read at once.
  ReadAvailable();
  bool failed = false;
  while (!stopRequested_.load()) {
    if (pa_mainloop_iterate(connection_->Mainloop(), 1, nullptr) < 0 ||
        !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) ||
        !PA_CONTEXT_IS_GOOD(pa_context_get_state(connection_->Context()))) {
      // A loop or stream that breaks after a stop was requested counts as a normal end.
      failed = !stopRequested_.load();
      break;
    }
  }
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  // The handler belongs to Run's caller, so the pointer must not outlive the call.
  onBlock_ = nullptr;
  if (failed) {
    *error = connection_->LastError();
  }
  return !failed;
}

void PulseSource::RequestStop() {
  stopRequested_.store(true);
  // Safe from any thread: interrupts the poll of Run's loop.
  pa_mainloop_wakeup(connection_->Mainloop());
}

void PulseSource::OnReadable(pa_stream* /*stream*/, size_t /*byteCount*/, void* userdata) {
  static_cast<PulseSource*>(userdata)->ReadAvailable();
}

void PulseSource::ReadAvailable() {
  while (!stopRequested_.load() && pa_stream_readable_size(stream_) > 0) {
    const void* data = nullptr;
    size_t byteCount = 0;
    if (pa_stream_peek(stream_, &data, &byteCount) < 0 || byteCount == 0) {
      return;
    }
    // For a hole in the stream, peek gives null data with a nonzero count; the assembler puts
    // silence there, which keeps the timing.
    assembler_.Append(static_cast<const uint8_t*>(data), byteCount);
    // Without the drop the next peek would return the same fragment.
    pa_stream_drop(stream_);
  }
}

}  // namespace audio_engine
