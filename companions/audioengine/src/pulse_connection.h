// SPDX-License-Identifier: GPL-2.0-or-later
// One connection to the sound server with a main loop that its owner
// drives on one thread at a time. Every wait is bounded, so a server that
// does not answer cannot hang the caller.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace audio_engine {

struct PulseSourceInfo {
  std::string name;
  std::string description;
  bool isMonitor;
};

class PulseConnection {
 public:
  static constexpr int kTimeoutMs = 2000;

  // Null with *error set when no server answers; never starts a server.
  static std::unique_ptr<PulseConnection> Connect(std::string* error);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // The server's sources, monitors included, in the server's order.
  bool ListSources(std::vector<PulseSourceInfo>* sources, std::string* error);

  // Runs the main loop until done() holds or timeoutMs pass; false on
  // time-out or a loop failure.
  bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

  pa_mainloop* Mainloop() { return mainloop_; }
  pa_context* Context() { return context_; }
  // The text of the connection's last error.
  std::string LastError() const;

 private:
  PulseConnection() = default;

  pa_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace audio_engine
