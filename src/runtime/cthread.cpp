// SPDX-License-Identifier: GPL-2.0-or-later
#include "runtime/cthread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <future>
#include <system_error>

#include "runtime/debug_log.h"

namespace {

// Linux threads have no priority classes for normal scheduling; the nice
// value of the thread stands in for them.
bool NiceValueFor(int32_t code, int* nice) {
  switch (code) {
    case CThread::kPriorityIdle:
      *nice = 19;
      return true;
    case CThread::kPriorityNormal:
      *nice = 0;
      return true;
    case CThread::kPriorityAboveNormal:
      *nice = -5;
      return true;
    case CThread::kPriorityHighest:
      *nice = -10;
      return true;
    default:
      return false;
  }
}

}  // namespace

CThread::~CThread() {
  if (thread_.joinable()) {
    stopRequested_ = true;
    thread_.join();
  }
}

void CThread::RequestStop() {
  // Set before the hook runs, so that a loop woken by it already sees the request.
  stopRequested_ = true;
  OnStopRequested();
}

bool CThread::Start() {
  // A thread that has ended by itself still counts as started until WaitAndClose joins it.
  if (thread_.joinable()) {
    return true;
  }
  stopRequested_ = false;
  std::promise<uint32_t> started;
  std::future<uint32_t> startedId = started.get_future();
  try {
    thread_ = std::thread([this, &started] {
      // The kernel's thread id can only be read on the thread itself. The promise carries it back,
      // and Start waits for it so that SetPriority has a valid target.
      threadId_ = static_cast<uint32_t>(syscall(SYS_gettid));
      started.set_value(threadId_);
      ThreadProcedure();
    });
  } catch (const std::system_error&) {
    return false;
  }
  const uint32_t id = startedId.get();
  if (priority_ != kPriorityNormal) {
    SetPriority(priority_);
  }
  DebugLog("KavoVideo.DLL CreateThread, tid=%d", static_cast<int>(id));
  return true;
}

bool CThread::SetPriority(int32_t code) {
  if (stopRequested_ || !thread_.joinable()) {
    priority_ = code;
    return true;
  }
  int nice = 0;
  if (!NiceValueFor(code, &nice)) {
    return false;
  }
  // On Linux this call accepts a thread id and changes that thread alone. Negative nice values
  // usually need extra privileges, so a refusal is an ordinary result.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(threadId_.load()), nice) != 0) {
    return false;
  }
  priority_ = code;
  return true;
}

void CThread::WaitAndClose() {
  if (thread_.joinable()) {
    thread_.join();
  }
  threadId_ = 0;
}

void CThread::ThreadProcedure() {
  if (!OnInit()) {
    return;
  }
  // An exception leaving a std::thread function would terminate the process. Catching it here also
  // lets OnExit run after a failed Run; OnInit and OnExit themselves are not covered.
  try {
    Run();
  } catch (const std::exception& e) {
    DebugPrint("%s", e.what());
  } catch (...) {
  }
  OnExit();
}
