// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/loss_policy.h"

#include <gtest/gtest.h>

#include "transmit/group_of_pictures_rule.h"
#include "transmit/network_icon.h"
#include "transmit/send_rate_meter.h"

namespace {

constexpr int32_t kFrameRate = 15;

// Inter frames of one group that the policy lets through, out of `offered`,
// after a key frame, at a steady backlog.
int InterFramesQueued(LossPolicy& policy, int32_t backlog, int offered, uint32_t now) {
  EXPECT_EQ(policy.Judge(true, backlog, now), VideoVerdict::kQueue);
  int queued = 0;
  for (int i = 0; i < offered; ++i) {
    if (policy.Judge(false, backlog, now) == VideoVerdict::kQueue) {
      ++queued;
    }
  }
  return queued;
}

TEST(LossPolicyTest, BandsDecideHowManyInterFramesFollowAKeyFrame) {
  struct Case {
    int32_t backlog;
    int expectedQueued;
  };
  const Case cases[] = {
      {0, 30},   // short backlog: everything goes
      {40, 30},  // still the low band
      {41, 7},   // middle band: the budget
      {60, 3},  {72, 1}, {75, 0}, {80, 0}, {119, 0},
  };
  for (const Case& c : cases) {
    LossPolicy policy(kFrameRate);
    EXPECT_EQ(InterFramesQueued(policy, c.backlog, 30, 10000), c.expectedQueued) << "backlog " << c.backlog;
  }
}

TEST(LossPolicyTest, ChosenFrameRateSetsTheBudget) {
  // (1 - a/80) * 30, truncated.
  for (const auto& [backlog, queued] : {std::pair{41, 14}, {60, 7}, {70, 3}}) {
    LossPolicy policy(kFrameRate);
    policy.SetFrameRate(30);
    policy.Reset();
    EXPECT_EQ(InterFramesQueued(policy, backlog, 40, 10000), queued) << "backlog " << backlog;
  }
}

TEST(LossPolicyTest, FrameBudgetFallsWithTheBacklog) {
  struct Case {
    int32_t backlog;
    int32_t budget;
  };
  // (1 - a/80) * 15, truncated; 1 stands for 1 and 2; none from 75 on.
  const Case cases[] = {{41, 7}, {48, 6}, {53, 5}, {57, 4}, {60, 3},
                        {66, 1}, {68, 1}, {72, 1}, {75, 0}, {79, 0}};
  for (const Case& c : cases) {
    LossPolicy policy(kFrameRate);
    policy.Judge(true, c.backlog, 5000);
    policy.Judge(false, c.backlog, 5000);
    EXPECT_EQ(policy.FrameBudget(), c.budget) << "backlog " << c.backlog;
  }
}

TEST(LossPolicyTest, BudgetIsRecomputedAtMostEverySecond) {
  LossPolicy policy(kFrameRate);
  policy.Judge(true, 41, 5000);
  policy.Judge(false, 41, 5000);
  ASSERT_EQ(policy.FrameBudget(), 7);
  policy.Judge(true, 75, 5999);
  policy.Judge(false, 75, 5999);
  EXPECT_EQ(policy.FrameBudget(), 7);
  policy.Judge(true, 75, 6000);
  policy.Judge(false, 75, 6000);
  EXPECT_EQ(policy.FrameBudget(), 0);
}

TEST(LossPolicyTest, RefusedInterFrameRefusesTheRestOfTheGroupInEveryBand) {
  LossPolicy policy(kFrameRate);
  ASSERT_EQ(InterFramesQueued(policy, 75, 1, 1000), 0);
  EXPECT_EQ(policy.SkipCounter(), -1);
  // The backlog shrinks, but the group's reference is gone.
  EXPECT_EQ(policy.Judge(false, 50, 1000), VideoVerdict::kRefuse);
  EXPECT_EQ(policy.Judge(false, 0, 1000), VideoVerdict::kRefuseCounted);
  // A key frame starts a clean group.
  EXPECT_EQ(policy.Judge(true, 0, 1000), VideoVerdict::kQueue);
  EXPECT_EQ(policy.Judge(false, 0, 1000), VideoVerdict::kQueue);
}

TEST(LossPolicyTest, PurgeBandTakesKeyFramesTooAndBlocksInterFramesAfterwards) {
  LossPolicy policy(kFrameRate);
  EXPECT_EQ(policy.Judge(true, 120, 1000), VideoVerdict::kPurge);
  EXPECT_EQ(policy.Judge(false, 500, 1000), VideoVerdict::kPurge);
  EXPECT_EQ(policy.Judge(false, 10, 1000), VideoVerdict::kRefuseCounted);
  EXPECT_EQ(policy.Judge(true, 10, 1000), VideoVerdict::kQueue);
}

// 120 frames of 1024 samples: 5572 ms at 22 050 Hz, 2786 ms at 44 100 Hz.
TEST(LossPolicyTest, WithoutSoundVideoWaitingAsLongAsTheAudioPurgeBacklogIsPurged) {
  struct Case {
    int32_t sampleRate;
    int32_t queuedAudio;
    uint32_t videoAgeMs;
    VideoVerdict verdict;
  };
  const Case cases[] = {
      {22050, 0, 5571, VideoVerdict::kQueue},   {22050, 0, 5572, VideoVerdict::kPurge},
      {44100, 0, 2785, VideoVerdict::kQueue},   {44100, 0, 2786, VideoVerdict::kPurge},
      {22050, 1, 60000, VideoVerdict::kQueue},   // with sound queued, only the audio counts
      {22050, 41, 60000, VideoVerdict::kQueue},  // the middle band takes key frames
  };
  for (const Case& c : cases) {
    LossPolicy policy(kFrameRate);
    policy.SetSampleRate(c.sampleRate);
    EXPECT_EQ(policy.Judge(true, c.queuedAudio, 1000, c.videoAgeMs), c.verdict)
        << c.sampleRate << " Hz, " << c.queuedAudio << " audio, " << c.videoAgeMs << " ms";
  }
  // As after the audio purge, inter frames wait for the next key frame.
  LossPolicy policy(kFrameRate);
  ASSERT_EQ(policy.Judge(false, 0, 1000, 6000), VideoVerdict::kPurge);
  EXPECT_EQ(policy.Judge(false, 0, 1000, 0), VideoVerdict::kRefuseCounted);
  EXPECT_EQ(policy.Judge(true, 0, 1000, 0), VideoVerdict::kQueue);
  EXPECT_EQ(policy.Judge(false, 0, 1000, 0), VideoVerdict::kQueue);
}

TEST(LossPolicyTest, ResetAllowsInterFramesAgain) {
  LossPolicy policy(kFrameRate);
  policy.Judge(true, 120, 1000);
  policy.Reset();
  EXPECT_EQ(policy.Judge(false, 0, 1000), VideoVerdict::kQueue);
  EXPECT_EQ(policy.FrameBudget(), kFrameRate);
}

// Which frames of a group pass, numbered 1.. after the key frame.
std::vector<int> PassingInterFrames(GroupOfPicturesRule& rule, int32_t backlog, int32_t inputFrameRate,
                                    int groupLength) {
  EXPECT_TRUE(rule.Pass(true, backlog, inputFrameRate));
  std::vector<int> passed;
  for (int i = 1; i <= groupLength; ++i) {
    if (rule.Pass(false, backlog, inputFrameRate)) {
      passed.push_back(i);
    }
  }
  return passed;
}

std::vector<int> Range(int first, int last) {
  std::vector<int> values;
  for (int i = first; i <= last; ++i) {
    values.push_back(i);
  }
  return values;
}

TEST(GroupOfPicturesRuleTest, CutsTheTailOfEveryGroupOnceTheBacklogGrows) {
  struct Case {
    int32_t backlog;
    int32_t inputFrameRate;
    int groupLength;
    std::vector<int> passing;
  };
  const Case cases[] = {
      {25, 15, 30, Range(1, 30)},                              // below the cut
      {30, 15, 30, Range(1, 12)},                              // X = 18: 4 * (18 / 5) = 12
      {40, 15, 30, Range(1, 12)}, {41, 15, 30, Range(1, 12)},  // 2 * (18 / 3) = 12 as well
      {60, 25, 40, Range(1, 18)},                              // X = 28: 2 * (28 / 3) = 18
      {30, 25, 40, Range(1, 20)},                              // X = 28: 4 * (28 / 5) = 20
      {500, 0, 10, {}},                                        // X = 3, limit 2 < 3 becomes 0
      {30, 15, 12, Range(1, 12)},                              // a short group is never cut
  };
  for (const Case& c : cases) {
    GroupOfPicturesRule rule;
    // Fill the history with the steady backlog first.
    for (size_t i = 0; i < GroupOfPicturesRule::kHistoryLength; ++i) {
      rule.Pass(true, c.backlog, c.inputFrameRate);
    }
    EXPECT_EQ(PassingInterFrames(rule, c.backlog, c.inputFrameRate, c.groupLength), c.passing)
        << "backlog " << c.backlog << ", rate " << c.inputFrameRate;
  }
}

TEST(GroupOfPicturesRuleTest, AveragesTheLastFiveClampedSamples) {
  GroupOfPicturesRule rule;
  ASSERT_EQ(PassingInterFrames(rule, 0, 15, 12), Range(1, 12));
  // Samples 0 0 0 0 and 1000 clamped to 78: mean 15, no cut yet.
  EXPECT_TRUE(rule.Pass(false, 1000, 15));
  // 0 0 0 78 78: mean 31, past the cut of 12.
  EXPECT_FALSE(rule.Pass(false, 1000, 15));
}

TEST(NetworkIconTest, LevelsFollowTheQueueLength) {
  const std::pair<int32_t, int32_t> cases[] = {{0, 3},  {19, 3},  {20, 2},  {79, 2},
                                               {80, 1}, {159, 1}, {160, 0}, {5000, 0}};
  for (const auto& [length, level] : cases) {
    EXPECT_EQ(NetworkIcon::LevelFor(length), level) << "queue " << length;
  }
}

TEST(NetworkIconTest, FirstReportAtOnceThenAtMostEveryFiveSeconds) {
  NetworkIcon icon;
  EXPECT_EQ(icon.Level(), NetworkIcon::kNoLevel);
  icon.Update(200, 70000);
  EXPECT_EQ(icon.Level(), 0);
  icon.Update(1, 74999);
  EXPECT_EQ(icon.Level(), 0);
  icon.Update(1, 75000);
  EXPECT_EQ(icon.Level(), 3);
}

TEST(SendRateMeterTest, RatesInKilobitsOverWindowsOfTwoSeconds) {
  SendRateMeter meter;
  meter.Restart(1000);
  EXPECT_FALSE(meter.Add(5120, 2000));
  EXPECT_EQ(meter.Add(5120, 3000), 40);  // 10240 bytes in 2 s
  EXPECT_FALSE(meter.Add(64000, 4999));
  EXPECT_EQ(meter.Add(0, 5500), 200);  // 64000 bytes in 2.5 s
  meter.Add(1000, 6000);
  meter.Clear();
  EXPECT_EQ(meter.Add(2560, 8000), 8);  // 2560 bytes in 2.5 s: what came before Clear is gone
}

TEST(SendRateMeterTest, WindowAcrossTheTickWrap) {
  SendRateMeter meter;
  meter.Restart(0xFFFFFC18u);  // 1000 ms before the wrap
  EXPECT_EQ(meter.Add(10240, 1000), 40);
}

}  // namespace
