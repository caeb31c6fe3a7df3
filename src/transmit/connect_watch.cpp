// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/connect_watch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

// Runs a timer thread beside a connection set-up and shuts the socket down on expiry or Cancel.
// Begin starts the timer, Watch gives it the socket and End stops it; mutex_ guards the flags and
// the descriptor they share. A cancel outlasts Begin and End, while an expiry lasts until the next
// Begin.
ConnectWatch::~ConnectWatch() { End(); }

void ConnectWatch::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  ShutDownWatched();
}

void ConnectWatch::Allow() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = false;
}

void ConnectWatch::Begin(std::chrono::milliseconds limit) {
  // Joins the previous timer: assigning to a thread that is still joinable would terminate the
  // process.
  End();
  std::lock_guard<std::mutex> lock(mutex_);
  expired_ = false;
  running_ = true;
  timer_ = std::thread(&ConnectWatch::WaitForDeadline, this, std::chrono::steady_clock::now() + limit);
}

bool ConnectWatch::Watch(int socket) {
  std::lock_guard<std::mutex> lock(mutex_);
  Unwatch();
  // A cancel or expiry before this call had no socket to shut down, so it takes effect here.
  if (cancelled_ || expired_) {
    return false;
  }
  watched_ = fcntl(socket, F_DUPFD_CLOEXEC, 0);
  return watched_ >= 0;
}

void ConnectWatch::End() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    Unwatch();
  }
  changed_.notify_all();
  // Joined without the mutex, which the timer needs to wake and return.
  if (timer_.joinable()) {
    timer_.join();
  }
}

bool ConnectWatch::Ended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_ || expired_;
}

void ConnectWatch::WaitForDeadline(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (changed_.wait_until(lock, deadline, [this] { return !running_; })) {
    return;
  }
  expired_ = true;
  ShutDownWatched();
}

void ConnectWatch::ShutDownWatched() {
  if (watched_ >= 0) {
    shutdown(watched_, SHUT_RDWR);
  }
}

void ConnectWatch::Unwatch() {
  if (watched_ >= 0) {
    close(watched_);
  }
  watched_ = -1;
}
