// SPDX-License-Identifier: GPL-2.0-or-later
// Instances through the host interface, as careless hosts drive them: two
// at once ended in every order, StopPublish with nothing broadcast, and
// calls that join a capture thread while that thread waits for the
// instance lock.
// GoogleTest first: Xlib's None macro would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "audio_engine.h"
#include "core/new_video_instance.h"
#include "core_test_support.h"
#include "test_screen.h"

namespace {

using namespace std::chrono_literals;

const Rect kPreview = {0, 0, 320, 240};
const Rect kRegion = {0, 300, 320, 540};

// A host whose handler of the statistics event (raised on the capture
// thread under the instance lock) can be told to dawdle, so that the audio
// thread queues up for the lock behind it.
class SlowStatisticsHost : public HostEvents {
 public:
  using HostEvents::HostEvents;
  void OnNotify(int32_t type, int32_t a, intptr_t b, intptr_t c) override {
    HostEvents::OnNotify(type, a, b, c);
    if (type == EventStatistics && dawdle_.exchange(false)) {
      entered_.set_value();
      std::this_thread::sleep_for(700ms);
    }
  }
  // Returns once the next statistics handler holds the lock.
  bool HoldTheLockOnce() {
    entered_ = std::promise<void>();
    auto entered = entered_.get_future();
    dawdle_ = true;
    return entered.wait_for(10s) == std::future_status::ready;
  }

 private:
  std::atomic<bool> dawdle_{false};
  std::promise<void> entered_;
};

class InstanceLifetimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.Open(getenv("DISPLAY"))) << screen_.error();
    ASSERT_NE(getenv("KAVO_RTMP_URL"), nullptr) << "no RTMP server: start the test services";
    host_ = screen_.CreateWindow(0, 0, 320, 240, {});
  }

  // Initialized, previewing the region and publishing to the test server.
  void StartBroadcast(IKVideoCoreBase* core, const std::string& stream) {
    RtmpServerSettings settings = {};
    const std::string url = std::string(getenv("KAVO_RTMP_URL")) + "/" + stream;
    std::copy(url.begin(), url.end(), settings.url);
    ASSERT_TRUE(core->SetRTMPServer(&settings));
    core->SetAudioCapDevice(kAudioTestToneId);
    ASSERT_TRUE(core->Initialized());
    ASSERT_TRUE(core->SwitchToDesktop(true, DefaultRootWindow(screen_.display()), &kRegion));
    ASSERT_EQ(core->StartPreview(host_, &kPreview), 0);
    ASSERT_TRUE(core->StartPublish(host_, &kPreview));
  }

  // The call must come back: a deadlocked one ends the process, since
  // nothing else could.
  static void ReturnsWithin(std::chrono::seconds limit, const char* what, const std::function<void()>& call) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << what << " did not return: deadlocked";
      std::_Exit(1);
    }
  }

  TestScreen screen_;
  Window host_ = 0;
};

TEST_F(InstanceLifetimeTest, StopPublishWithNothingBroadcastChangesNothing) {
  IKVideoCoreBase* core = new NewVideoInstance();
  HostEvents events(&core);
  core->SetNotify(&events);
  core->SetAudioCapDevice(kAudioTestToneId);
  ASSERT_TRUE(core->Initialized());
  ASSERT_TRUE(core->SwitchToDesktop(true, DefaultRootWindow(screen_.display()), &kRegion));
  core->StopPublish();
  EXPECT_EQ(core->GetState(), State_StopPreview);
  EXPECT_EQ(core->StartPreview(host_, &kPreview), 0);
  EXPECT_EQ(core->GetState(), State_Preview);
  core->StopPublish();
  EXPECT_EQ(core->GetState(), State_Preview);
  core->Cleanup();
  delete core;
}

// Each order of the two instances' Cleanup and free; after every step
// each instance still alive stops its broadcast again (it reads the audio
// engine's shared capturer).
TEST_F(InstanceLifetimeTest, TwoInstancesEndedInEveryOrder) {
#if defined(__SANITIZE_THREAD__)
  // The on-screen controls are one per process and guarded by the
  // previewing instance's lock only: two previews at once race on them.
  // This test is about lifetimes, for AddressSanitizer.
  GTEST_SKIP() << "two previews at once share the unguarded on-screen controls";
#endif
  enum Step { kCleanupA, kFreeA, kCleanupB, kFreeB };
  std::array<Step, 4> order = {kCleanupA, kFreeA, kCleanupB, kFreeB};
  do {
    const auto before = [&](Step first, Step second) {
      return std::find(order.begin(), order.end(), first) < std::find(order.begin(), order.end(), second);
    };
    if (!before(kCleanupA, kFreeA) || !before(kCleanupB, kFreeB)) {
      continue;
    }
    std::array<IKVideoCoreBase*, 2> cores = {new NewVideoInstance(), new NewVideoInstance()};
    HostEvents eventsA(&cores[0]);
    HostEvents eventsB(&cores[1]);
    cores[0]->SetNotify(&eventsA);
    cores[1]->SetNotify(&eventsB);
    StartBroadcast(cores[0], "instance-a");
    StartBroadcast(cores[1], "instance-b");
    for (const Step step : order) {
      IKVideoCoreBase*& core = cores[step < kCleanupB ? 0 : 1];
      if (step == kCleanupA || step == kCleanupB) {
        core->Cleanup();
      } else {
        delete core;
        core = nullptr;
      }
      for (IKVideoCoreBase* alive : cores) {
        if (alive != nullptr) {
          alive->StopPublish();
          alive->StartPublish(host_, &kPreview);
        }
      }
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

// The audio thread waits for the instance lock behind the dawdling
// handler; StartPublish and StopPreview join it. Holding the lock across
// the join would wait for good whenever the host's call gets the lock
// first, so each is tried a few times.
TEST_F(InstanceLifetimeTest, JoinsOfThreadsWaitingForTheLockReturn) {
  IKVideoCoreBase* core = new NewVideoInstance();
  SlowStatisticsHost events(&core);
  core->SetNotify(&events);
  StartBroadcast(core, "joins");
  ASSERT_TRUE(events.WaitFor(EventServerConnect, 15s));
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(events.HoldTheLockOnce());
    ReturnsWithin(10s, "StartPublish", [&] { core->StartPublish(host_, &kPreview); });
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(events.HoldTheLockOnce());
    ReturnsWithin(10s, "StopPreview", [&] { core->StopPreview(); });
    ASSERT_TRUE(core->SwitchToDesktop(true, DefaultRootWindow(screen_.display()), &kRegion));
    ASSERT_EQ(core->StartPreview(host_, &kPreview), 0);
    ASSERT_TRUE(core->StartPublish(host_, &kPreview));
  }
  core->StopPublish();
  core->Cleanup();
  delete core;
}

}  // namespace
