// SPDX-License-Identifier: GPL-2.0-or-later
#include "pulse_connection.h"

#include <chrono>

namespace audio_engine {

// Talks to the sound server synchronously: a request is started on the context, then WaitUntil
// turns the main loop until a state or a callback shows the answer. Connect comes first and hands
// back a connection only once its context is ready; ListSources and the owner's streams then share
// that context and main loop. No thread runs the loop by itself, so replies are processed only
// while a caller iterates it.
std::unique_ptr<PulseConnection> PulseConnection::Connect(std::string* error) {
  std::unique_ptr<PulseConnection> connection(new PulseConnection());
  connection->mainloop_ = pa_mainloop_new();
  if (connection->mainloop_ == nullptr) {
    *error = "cannot create a main loop";
    return nullptr;
  }
  connection->context_ = pa_context_new(pa_mainloop_get_api(connection->mainloop_), "KavoVideo");
  if (connection->context_ == nullptr) {
    *error = "cannot create a context";
    return nullptr;
  }
  // A module inside someone else's process must not spawn a sound server.
  if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    *error = connection->LastError();
    return nullptr;
  }
  pa_context* context = connection->context_;
  const bool settled = connection->WaitUntil(
      [context] {
        const pa_context_state_t state = pa_context_get_state(context);
        // A failed or terminated context ends the wait too; the state check after the wait tells
        // it from a ready one.
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      kTimeoutMs);
  if (!settled) {
    *error = "the sound server does not answer";
    return nullptr;
  }
  if (pa_context_get_state(context) != PA_CONTEXT_READY) {
    *error = connection->LastError();
    return nullptr;
  }
  return connection;
}

PulseConnection::~PulseConnection() {
  // The context goes before the main loop whose API it was created with. Either may be null,
  // because Connect's early returns destroy a half-built connection.
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (mainloop_ != nullptr) {
    pa_mainloop_free(mainloop_);
  }
}

bool PulseConnection::ListSources(std::vector<PulseSourceInfo>* sources, std::string* error) {
  struct Listing {
    std::vector<PulseSourceInfo>* sources;
    bool done = false;
  } listing{sources};
  auto onSource = [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* state = static_cast<Listing*>(userdata);
    // The list ends with one extra call that has eol set and carries no source.
    if (eol != 0 || info == nullptr) {
      state->done = true;
      return;
    }
    // The strings are copied because info is valid only during the callback.
    state->sources->push_back({info->name != nullptr ? info->name : "",
                               info->description != nullptr ? info->description : "",
                               info->monitor_of_sink != PA_INVALID_INDEX});
  };
  pa_operation* operation = pa_context_get_source_info_list(context_, onSource, &listing);
  if (operation == nullptr) {
    *error = LastError();
    return false;
  }
  const bool finished = WaitUntil([&listing] { return listing.done; }, kTimeoutMs);
  if (!finished) {
    // Cancelled so that a late reply cannot reach the listing on our stack.
    pa_operation_cancel(operation);
  }
  pa_operation_unref(operation);
  if (!finished) {
    *error = "the sound server does not list its sources";
  }
  return finished;
}

bool PulseConnection::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // One fixed deadline: events that do not make done() true use up the same budget instead of
  // restarting it.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return false;
    }
    // The timeout is in microseconds: 2000 ms becomes 2000000, well inside an int.
    if (pa_mainloop_prepare(mainloop_, static_cast<int>(left.count())) < 0 ||
        pa_mainloop_poll(mainloop_) < 0 || pa_mainloop_dispatch(mainloop_) < 0) {
      return false;
    }
  }
  return true;
}

std::string PulseConnection::LastError() const { return pa_strerror(pa_context_errno(context_)); }

}  // namespace audio_engine
