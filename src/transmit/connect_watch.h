// SPDX-License-Identifier: GPL-2.0-or-later
// Bounds the set-up of one connection as a whole (each of librtmp's reads
// has its own time-out, so a server that keeps sending never trips it) and
// lets another thread end the set-up at once. Either way the watched
// socket is shut down, which ends every blocked read and write on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class ConnectWatch {
 public:
  ConnectWatch() = default;
  ~ConnectWatch();
  ConnectWatch(const ConnectWatch&) = delete;
  ConnectWatch& operator=(const ConnectWatch&) = delete;

  // Any thread: ends the set-up in progress, and makes every later one
  // fail at once until Allow.
  void Cancel();
  void Allow();

  // Starts the deadline of a set-up.
  void Begin(std::chrono::milliseconds limit);
  // Watches the socket (a duplicate of it: the owner may close its own
  // descriptor whenever it likes). False when the set-up has ended.
  bool Watch(int socket);
  // The set-up is over: the deadline stops and the socket is let go.
  void End();
  // Cancelled or past the deadline.
  bool Ended() const;

 private:
  void WaitForDeadline(std::chrono::steady_clock::time_point deadline);
  // Under mutex_.
  void ShutDownWatched();
  void Unwatch();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  int watched_ = -1;
  bool cancelled_ = false;
  bool expired_ = false;
  bool running_ = false;
  std::thread timer_;  // started and joined by the set-up's thread
};
