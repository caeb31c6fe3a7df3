// SPDX-License-Identifier: GPL-2.0-or-later
// Base of every worker thread of the module. The owner stops a thread by
// calling RequestStop and then WaitAndClose; derived classes must do that
// before their own members go away.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

class CThread {
 public:
  // Priority codes.
  static constexpr int32_t kPriorityIdle = -1;
  static constexpr int32_t kPriorityNormal = 0;
  static constexpr int32_t kPriorityAboveNormal = 1;
  static constexpr int32_t kPriorityHighest = 2;

  CThread() = default;
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;
  virtual ~CThread();

  // True when a thread was started now or had been started before and not
  // yet closed; false when the thread could not be created.
  bool Start();
  // Applies the code to the running thread, or only stores it when no
  // thread runs or the thread is stopping. False for an unknown code or a
  // refused change on a running thread; the stored code then stays.
  bool SetPriority(int32_t code);

  // Waits without time limit for the thread to end, then forgets it, so
  // that Start can create a new one.
  void WaitAndClose();
  bool HasHandle() const { return thread_.joinable(); }
  int32_t Priority() const { return priority_; }

  // Asks the loop to end; Start clears the request.
  void RequestStop();

 protected:
  // Polled by the loop.
  bool StopRequested() const { return stopRequested_.load(); }
  // Called by RequestStop after the request is set, for a loop that sleeps
  // to wake up.
  virtual void OnStopRequested() {}

  // Called on the new thread; false ends it before Run and OnExit.
  virtual bool OnInit() = 0;
  virtual void OnExit() = 0;
  virtual void Run() = 0;

 private:
  void ThreadProcedure();

  std::atomic<bool> stopRequested_{false};
  std::thread thread_;
  std::atomic<uint32_t> threadId_{0};
  int32_t priority_ = kPriorityNormal;
};
