// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "runtime/sync_time.h"
#include "runtime/tick_count.h"

namespace {

// Checks how a microsecond instant plus a millisecond base becomes calendar fields, and that the
// base is stored and the tick moves on. The fixture pins the time zone to UTC so that the expected
// hours do not depend on the machine.
class SyncTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// 2026-12-18 13:05:07.200 UTC
constexpr int64_t kInstant = 1797599107LL * 1000000 + 200000;

TEST_F(SyncTimeTest, NegativeBaseBorrowsMilliseconds) {
  SystemTime t{};
  // 7.200 s less 1.500 s is 5.700 s: the milliseconds fall below zero and take one from the
  // seconds.
  GetSyncTimeAt(kInstant, -1500, &t);
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(t.minute, 5);
  EXPECT_EQ(t.second, 5);
  EXPECT_EQ(t.milliseconds, 700);
}

TEST_F(SyncTimeTest, BaseZeroAndPositiveBase) {
  SystemTime t{};
  GetSyncTimeAt(kInstant, 0, &t);
  EXPECT_EQ(t.year, 2026);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 18);
  EXPECT_EQ(t.dayOfWeek, 5);  // a Friday
  EXPECT_EQ(t.second, 7);
  EXPECT_EQ(t.milliseconds, 200);
  GetSyncTimeAt(kInstant, 2900, &t);
  // 7.200 s + 2.900 s = 10.100 s, a carry into the seconds.
  EXPECT_EQ(t.second, 10);
  EXPECT_EQ(t.milliseconds, 100);
}

TEST_F(SyncTimeTest, TimeBaseIsStoredAndTickAdvances) {
  SetTimeBase(-1500);
  EXPECT_EQ(GetTimeBase(), -1500);
  SetTimeBase(0);
  const uint32_t before = GetTickCount();
  struct timespec pause = {0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  EXPECT_GE(static_cast<uint32_t>(GetTickCount() - before), 15u);
}

}  // namespace
