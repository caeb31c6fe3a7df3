// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "runtime/cthread.h"
#include "runtime/manual_reset_event.h"

namespace {

class ProbeThread : public CThread {
 public:
  bool initResult = true;
  bool throwInRun = false;
  bool loopUntilStopped = false;
  std::atomic<int> inits{0}, runs{0}, exits{0};
  std::atomic<int> niceAtEnd{-100};
  ManualResetEvent running;

 protected:
  bool OnInit() override {
    ++inits;
    return initResult;
  }
  void OnExit() override { ++exits; }
  void Run() override {
    ++runs;
    running.Set();
    if (throwInRun) {
      throw std::runtime_error("boom");
    }
    while (loopUntilStopped && !StopRequested()) {
      usleep(1000);
    }
    // Start applies the priority after the thread began: look again at the end.
    niceAtEnd = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  }
};

TEST(CThreadTest, RunsInitRunExitOnceAndStartAgainWhileHandleIsOpen) {
  ProbeThread t;
  ASSERT_TRUE(t.Start());
  t.WaitAndClose();
  EXPECT_EQ(t.inits, 1);
  EXPECT_EQ(t.runs, 1);
  EXPECT_EQ(t.exits, 1);

  // A thread that ran but whose handle is still open: nothing new starts.
  t.loopUntilStopped = true;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.running.Wait(5000));
  EXPECT_TRUE(t.Start());
  t.RequestStop();
  t.WaitAndClose();
  EXPECT_EQ(t.runs, 2);
}

TEST(CThreadTest, FailedInitSkipsRunAndExit) {
  ProbeThread t;
  t.initResult = false;
  ASSERT_TRUE(t.Start());
  t.WaitAndClose();
  EXPECT_EQ(t.inits, 1);
  EXPECT_EQ(t.runs, 0);
  EXPECT_EQ(t.exits, 0);
}

TEST(CThreadTest, ExceptionInRunStillCallsExit) {
  ProbeThread t;
  t.throwInRun = true;
  ASSERT_TRUE(t.Start());
  t.WaitAndClose();
  EXPECT_EQ(t.exits, 1);
}

TEST(CThreadTest, PriorityCodes) {
  ProbeThread t;
  t.loopUntilStopped = true;
  // Before the thread exists the code is only stored.
  EXPECT_TRUE(t.SetPriority(CThread::kPriorityIdle));
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.running.Wait(5000));
  // An unknown code on a running thread is refused and changes nothing.
  EXPECT_FALSE(t.SetPriority(3));
  EXPECT_EQ(t.Priority(), CThread::kPriorityIdle);
  t.RequestStop();
  t.WaitAndClose();
  EXPECT_EQ(t.niceAtEnd, 19);
}

}  // namespace
