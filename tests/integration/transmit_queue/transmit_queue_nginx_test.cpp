// SPDX-License-Identifier: GPL-2.0-or-later
// The send queue with the real RTMP layer, publishing real H.264 and AAC in
// real time to nginx-rtmp, directly and through the throttled relay; what
// nginx recorded is read back with ffprobe and decoded with ffmpeg.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/throttled_relay/relay_process.h"
#include "integration/transmit_queue/publishing_fixture.h"

namespace {

using namespace publishing;

class TransmitQueueNginxTest : public PublishingFixture {};

TEST_F(TransmitQueueNginxTest, EverythingOfferedArrivesAndDecodes) {
  const std::string stream = StreamName("queue");
  auto factory = StartPublishing(rtmpPort_, stream);
  ASSERT_TRUE(factory->Connected());
  const Offered offered = Feed(*factory, std::chrono::seconds(4));
  EXPECT_EQ(offered.videoAccepted, offered.video);
  EXPECT_EQ(offered.audioRefused, 0);
  EXPECT_TRUE(
      WaitFor([&] { return factory->QueuedVideo() + factory->QueuedAudio() == 0; }, std::chrono::seconds(5)));
  StopPublishing(*factory);

  EXPECT_EQ(notify_.Count(5, 0, 0), 1);
  EXPECT_EQ(factory->Statistics().videoSent.load(), offered.video);
  EXPECT_EQ(factory->Statistics().audioSent.load(), offered.audio);
  EXPECT_GT(factory->Statistics().sendRate.load(), 0);

  const std::string file = RecordedFile(stream);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(CountPackets(file, "v"), offered.video);
  EXPECT_EQ(CountPackets(file, "a"), offered.audio);
  ExpectDecodes(file);
}

TEST_F(TransmitQueueNginxTest, SlowUplinkDropsVideoByWholeGroupsAndKeepsAudio) {
  // The publisher's own socket buffer takes several seconds of media before
  // the queue backs up.
  const std::string stream = StreamName("slow");
  ExpectSlowLinkCutsVideoByGroups(rtmpPort_, stream, [&](int relayPort) {
    return "rtmp://127.0.0.1:" + std::to_string(relayPort) + "/live/" + stream;
  });
}

TEST_F(TransmitQueueNginxTest, StalledSendClosesReconnectsAndDropsStalePackets) {
  // Each connection gets this far, then its uplink stalls.
  auto relay = std::make_unique<RelayProcess>(std::vector<std::string>{
      "--target-port", std::to_string(rtmpPort_), "--stall-after", "40000", "--buffer", "8192"});
  ASSERT_GT(relay->Port(), 0);
  const std::string stream = StreamName("stall");
  auto factory = StartPublishing(relay->Port(), stream);
  ASSERT_TRUE(factory->Connected());
  // Media keeps coming while the layer waits out its send time-out (and is
  // refused only while the connection is down).
  Feed(*factory, std::chrono::seconds(20));
  // Every new connection stalls again after its first bytes, so more rounds
  // may follow the first.
  EXPECT_TRUE(WaitFor([&] { return notify_.Count(7, 1, 15) >= 1; }, std::chrono::seconds(40)));
  EXPECT_TRUE(WaitFor([&] { return notify_.Count(5, 0, 0) >= 2; }, std::chrono::seconds(20)));
  EXPECT_TRUE(Logged("**********************>>>>>Send Media Is FAILD!"));
  EXPECT_TRUE(Logged("packets queued before the connection"));
  Feed(*factory, std::chrono::seconds(2));
  StopPublishing(*factory);
  relay.reset();

  // Each connection made its own recording, and each decodes cleanly.
  RecordedFile(stream);
  int recordings = 0;
  for (const auto& entry : fs::directory_iterator(recordDir_)) {
    if (entry.path().filename().string().rfind(stream + "-", 0) != 0) {
      continue;
    }
    ++recordings;
    const auto decode = RunShellWithErrors("ffmpeg -v error -i " + entry.path().string() + kDecodeToNothing);
    EXPECT_EQ(decode.output, "") << entry.path().filename();
  }
  EXPECT_GE(recordings, 2);
}

}  // namespace
