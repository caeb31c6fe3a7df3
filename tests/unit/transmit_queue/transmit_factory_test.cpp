// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/transmit_factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/debug_log.h"
#include "runtime/tick_count.h"
#include "unit/transmit_queue/fake_transmit_layer.h"

namespace {

// Frames per second entering the pipeline, as the group-of-pictures rule
// reads it.
constexpr int32_t kInputFrameRate = 15;

using Event = std::array<intptr_t, 4>;

// Keeps the events in arrival order. The lock lets a test read them while the factory's own thread
// reports, as in the thread test at the end.
class RecordingNotify : public CStreamNotify {
 public:
  void OnNotify(int32_t type, int32_t a, intptr_t b, intptr_t c) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // type and a widen to intptr_t, so a stored event compares directly with a literal such as {5,
    // 1, 10, 0}.
    events_.push_back({type, a, b, c});
  }
  void OnStreamData(int32_t, const void*, void*, int32_t, uint8_t*) override {}
  // Returns a copy taken under the lock, so callers can index it or take back() while further
  // events arrive.
  std::vector<Event> Events() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// The log sink is a plain function with no object behind it, so the lines go to globals. They
// outlive a test, which is why Restart empties them.
std::mutex g_logMutex;
std::vector<std::string> g_logLines;

void CaptureLog(const char* text) {
  std::lock_guard<std::mutex> guard(g_logMutex);
  g_logLines.emplace_back(text);
}

// Matches a part of a line, and looks at what was logged since the last Restart. It tells that a
// message came, not when or how often.
bool Logged(const std::string& part) {
  std::lock_guard<std::mutex> guard(g_logMutex);
  for (const auto& line : g_logLines) {
    if (line.find(part) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// An access unit of NAL units, each led by a 4-byte start code; the units'
// bytes are their index repeated.
void FillFrame(FrameRecord& frame, int32_t frameType, const std::vector<int32_t>& unitSizes) {
  // Adds up the size first, so one allocation holds the whole access unit. For {20, 8, 300} that
  // is 24 + 12 + 304 = 340 bytes.
  int32_t total = 0;
  for (int32_t size : unitSizes) {
    total += 4 + size;
  }
  frame.data = std::make_unique<uint8_t[]>(total);
  frame.capacity = frame.length = total;
  frame.frameType = frameType;
  // Clears entries left by an earlier fill; ageMs is not touched and keeps what a test gave it.
  frame.nals = {};
  int32_t offset = 0;
  for (size_t i = 0; i < unitSizes.size(); ++i) {
    const uint8_t startCode[4] = {0, 0, 0, 1};
    std::memcpy(frame.data.get() + offset, startCode, 4);
    std::memset(frame.data.get() + offset + 4, static_cast<int>(0x60 + i), unitSizes[i]);
    // A unit's range starts at its start code, not at its payload, and nalEnd is one past its last
    // byte. With {20, 8, 300} the ranges are 0 to 24, 24 to 36 and 36 to 340.
    frame.nals.nalStart[i] = offset;
    offset += 4 + unitSizes[i];
    frame.nals.nalEnd[i] = offset;
  }
  frame.nals.nalCount = static_cast<int32_t>(unitSizes.size());
}

// Allocates a new buffer on every call and leaves ageMs as it was. The marker fills the whole
// payload, so one byte of a sent body is enough to recognise a frame.
void FillAudio(EncodedAudio& audio, int32_t length, uint8_t marker) {
  audio.data = std::make_unique<uint8_t[]>(length);
  std::memset(audio.data.get(), marker, length);
  audio.capacity = audio.length = length;
}

// Drives the factory without its thread: a test calls TransmitOnce for one pass of the loop and
// moves clock_ by hand, so waits and time-outs cost no real time. The order in a test is Publish,
// queue media, Drain, then look at what layer_ recorded.
class TransmitFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override { Restart(); }
  // A fresh factory with a fresh layer, zeroed statistics and no events,
  // for each row of a table.
  void Restart() {
    notify_.Clear();
    {
      std::lock_guard<std::mutex> guard(g_logMutex);
      g_logLines.clear();
    }
    SetLogSink(CaptureLog);
    // The factory makes its layer through the first callback, and tests script layer_ right after
    // Restart, before BeginPublish, so the callback must have run by then. The new factory is
    // built before the assignment destroys the old one. clock_ is not set back, so tests reckon
    // from its current value.
    factory_ = std::make_unique<TransmitFactory>(
        [this] {
          auto layer = std::make_unique<FakeTransmitLayer>();
          layer_ = layer.get();
          return layer;
        },
        [this] { return clock_; });
    factory_->SetNotifyTarget(&notify_);
    FillFrame(key_, 1, {20, 8, 300});
    FillFrame(inter_, 0, {100});
  }
  void TearDown() override {
    // The factory goes while the sink is still set, so what it logs on its way out is still
    // captured and the sink is not removed under a live factory.
    factory_.reset();
    SetLogSink(nullptr);
  }

  // Takes a pointer to member, so a test names the counter it wants and one helper loads it.
  int32_t Statistic(std::atomic<int32_t> MediaStatistics::*field) {
    return (factory_->Statistics().*field).load();
  }

  // Publishing, with the first pass of the loop connected.
  void Publish() {
    // BeginPublish merely asks for a connection; the TransmitOnce after it makes it. Media is
    // refused until then. An ASSERT that fails here leaves this helper, not the test that called
    // it.
    ASSERT_TRUE(factory_->BeginPublish());
    factory_->TransmitOnce();
    ASSERT_TRUE(factory_->Connected());
  }
  // Each packet carries its index as payload, cut to 8 bits, so tests can check the order. As no
  // pass of the loop runs here, count is also what the audio backlog grows by.
  void QueueAudio(int count, int32_t length = 40) {
    EncodedAudio audio;
    for (int i = 0; i < count; ++i) {
      FillAudio(audio, length, static_cast<uint8_t>(i));
      ASSERT_TRUE(factory_->SendAudio(audio));
    }
  }
  // Runs the loop until the queue is empty or a send fails.
  void Drain() {
    // An idle wait from TransmitOnce means there was nothing left to send. The check of Connected
    // stops before the pass that would reconnect, so a test can look at the state right after a
    // failed send. The pass limit keeps a queue that does not empty from hanging the test.
    for (int pass = 0; pass < 10000 && factory_->Connected(); ++pass) {
      if (factory_->TransmitOnce() == TransmitFactory::kIdleWaitMs) {
        return;
      }
    }
  }

  // Stands in for the tick count in milliseconds; the factory reads it through the second
  // callback. It stands still unless a test moves it, which lets tests expect exact ticks.
  uint32_t clock_ = 100000;
  // Owned by the factory, and replaced at every Restart; a pointer kept from before would dangle.
  FakeTransmitLayer* layer_ = nullptr;
  RecordingNotify notify_;
  std::unique_ptr<TransmitFactory> factory_;
  FrameRecord key_;
  FrameRecord inter_;
};

TEST_F(TransmitFactoryTest, VideoBodyIsTagHeaderAndAvccUnits) {
  Publish();
  ASSERT_EQ(factory_->SendVideo(key_, kInputFrameRate), 1);
  ASSERT_EQ(factory_->SendVideo(inter_, kInputFrameRate), 1);
  Drain();
  const auto packets = layer_->Packets();
  ASSERT_EQ(packets.size(), 2u);

  // The first byte tells a key frame (0x17) from an inter frame (0x27, checked below); the other
  // four are the same for both.
  std::vector<uint8_t> expected = {0x17, 0x01, 0x00, 0x00, 0x42};
  const int32_t sizes[] = {20, 8, 300};
  for (int i = 0; i < 3; ++i) {
    const auto size = static_cast<uint32_t>(sizes[i]);
    // The 4-byte start code gives way to a 4-byte big-endian length, so 300 becomes 00 00 01 2C.
    // The units keep their size, and the body is 5 + 340 = 345 bytes.
    const uint8_t length[] = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                              static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    expected.insert(expected.end(), length, length + 4);
    expected.insert(expected.end(), size, static_cast<uint8_t>(0x60 + i));
  }
  EXPECT_TRUE(packets[0].isVideo);
  EXPECT_EQ(packets[0].frameType, 1);
  EXPECT_EQ(packets[0].body, expected);
  EXPECT_EQ(packets[0].createdTick, clock_);

  EXPECT_EQ(packets[1].frameType, 0);
  // 5 bytes of header, 4 of length and the 100 of the single unit.
  ASSERT_EQ(packets[1].body.size(), 5u + 4u + 100u);
  EXPECT_EQ(std::vector<uint8_t>(packets[1].body.begin(), packets[1].body.begin() + 9),
            (std::vector<uint8_t>{0x27, 0x01, 0x00, 0x00, 0x42, 0x00, 0x00, 0x00, 100}));
}

TEST_F(TransmitFactoryTest, AudioBodyIsAacRawFrameTag) {
  Publish();
  EncodedAudio audio;
  FillAudio(audio, 6, 0x5A);
  ASSERT_TRUE(factory_->SendAudio(audio));
  Drain();
  const auto packets = layer_->Packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_FALSE(packets[0].isVideo);
  // Two header bytes, then the 6 payload bytes unchanged. Other tests count on these 2 bytes when
  // they work out body sizes.
  EXPECT_EQ(packets[0].body, (std::vector<uint8_t>{0xAF, 0x01, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}));
}

// The earlier frames of a block that made several are stamped when their
// sound ended.
TEST_F(TransmitFactoryTest, AgeStampsMediaEarlier) {
  Publish();
  // Without this step the stamps 23 and 31 ms back would fall before the connection and be raised
  // to its start.
  clock_ += 100;  // well after the connection: nothing is stale
  EncodedAudio audio;
  FillAudio(audio, 6, 0x5A);
  audio.ageMs = 23;
  ASSERT_TRUE(factory_->SendAudio(audio));
  // The same object is sent again, so the age of the first frame has to be taken back.
  audio.ageMs = 0;
  ASSERT_TRUE(factory_->SendAudio(audio));
  key_.ageMs = 31;  // a picture taken 31 ms before it was encoded
  ASSERT_EQ(factory_->SendVideo(key_, 30), 1);
  Drain();
  const auto packets = layer_->Packets();
  ASSERT_EQ(packets.size(), 3u);
  // With the clock at 100100 the ticks are 100077, 100100 and 100069: packets leave in the order
  // they were queued, not in the order of their ticks.
  EXPECT_EQ(packets[0].createdTick, clock_ - 23);
  EXPECT_EQ(packets[1].createdTick, clock_);
  EXPECT_EQ(packets[2].createdTick, clock_ - 31);
}

TEST_F(TransmitFactoryTest, FramesThatCannotBeWrappedAreNotQueued) {
  Publish();
  // No data and no units, so there is nothing to wrap.
  FrameRecord empty;
  EXPECT_EQ(factory_->SendVideo(empty, kInputFrameRate), -1);
  FrameRecord badTable;
  FillFrame(badTable, 1, {50});
  // The frame is 54 bytes long and its unit claims to end at 64. A table that points past the data
  // must be refused before anything is copied.
  badTable.nals.nalEnd[0] = badTable.length + 10;
  EXPECT_EQ(factory_->SendVideo(badTable, kInputFrameRate), -1);
  EncodedAudio silent;
  EXPECT_FALSE(factory_->SendAudio(silent));
  EXPECT_EQ(factory_->QueuedVideo() + factory_->QueuedAudio(), 0);
}

TEST_F(TransmitFactoryTest, NothingIsTakenWhileStoppedOrConnecting) {
  EncodedAudio audio;
  // A valid frame, so the refusals below come from the state of the factory and not from the data.
  FillAudio(audio, 10, 1);
  // Stopped.
  EXPECT_EQ(factory_->SendVideo(key_, kInputFrameRate), -1);
  EXPECT_FALSE(factory_->SendAudio(audio));
  // Publishing, but the loop has not connected yet.
  ASSERT_TRUE(factory_->BeginPublish());
  EXPECT_EQ(factory_->SendVideo(key_, kInputFrameRate), -1);
  EXPECT_FALSE(factory_->SendAudio(audio));
  // Stopped again after a connection.
  factory_->TransmitOnce();
  // No pass of the loop follows: the request to stop is enough to turn media away, before the
  // connection is closed.
  factory_->EndPublish();
  EXPECT_EQ(factory_->SendVideo(key_, kInputFrameRate), -1);
  EXPECT_FALSE(factory_->SendAudio(audio));
}

TEST_F(TransmitFactoryTest, WithoutBacklogEveryFrameIsQueued) {
  Publish();
  EXPECT_EQ(factory_->SendVideo(key_, kInputFrameRate), 1);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(factory_->SendVideo(inter_, kInputFrameRate), 1);
  }
  // The key frame and its 40 inter frames. The loop does not run, so nothing leaves the queue in
  // between.
  EXPECT_EQ(factory_->QueuedVideo(), 41);
  EXPECT_EQ(Statistic(&MediaStatistics::videoRefused), 0);
}

TEST_F(TransmitFactoryTest, GroupOfPicturesIsCutAtBacklogThirty) {
  Publish();
  // At a backlog of 30 and 15 frames a second the group rule lets 4 * (18 / 5) = 12 inter frames
  // follow a key frame. The rule averages its last five samples, and by the 13th inter frame those
  // are all 30.
  QueueAudio(30);
  for (int group = 0; group < 2; ++group) {
    const int32_t before = factory_->QueuedVideo();
    EXPECT_EQ(factory_->SendVideo(key_, kInputFrameRate), 1);
    // Skipped frames still report 1.
    for (int i = 1; i <= 25; ++i) {
      EXPECT_EQ(factory_->SendVideo(inter_, kInputFrameRate), 1) << "frame " << i;
    }
    // Inter frames 13 to 25 are skipped although SendVideo returned 1, so the queue length is what
    // shows the cut. The second group gets the same 12, as a key frame starts the count again.
    EXPECT_EQ(factory_->QueuedVideo() - before, 1 + 12) << "group " << group;
  }
  // The group cut is not counted as a refusal; 30 still lies in the low band of the loss policy.
  EXPECT_EQ(Statistic(&MediaStatistics::videoRefused), 0);
}

TEST_F(TransmitFactoryTest, BacklogOf120PurgesAllQueuedVideoAndKeepsAudioInOrder) {
  Publish();
  ASSERT_EQ(factory_->SendVideo(key_, kInputFrameRate), 1);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(factory_->SendVideo(inter_, kInputFrameRate), 1);
  }
  // 120 is the first backlog at which the policy purges. The 5 video frames queued before are
  // there to be thrown out.
  QueueAudio(120);
  // Frames at this backlog fall to the group cut first; a key frame gets through it.
  EXPECT_EQ(factory_->SendVideo(key_, kInputFrameRate), 1);
  EXPECT_EQ(factory_->QueuedVideo(), 0);
  EXPECT_EQ(factory_->QueuedAudio(), 120);
  EXPECT_TRUE(Logged("Queue is 120, Loss Video!!!"));
  // The log counts the 5 frames taken out of the queue, while videoPurged below also counts the
  // key frame that arrived: 5 + 1 = 6.
  EXPECT_TRUE(Logged("Loss P Frame() == 5"));
  EXPECT_EQ(Statistic(&MediaStatistics::videoRefused), 1);
  EXPECT_EQ(Statistic(&MediaStatistics::videoPurged), 6);

  // Until the next key frame in a lower band, inter frames are refused.
  Drain();
  const auto sent = layer_->Packets();
  ASSERT_EQ(sent.size(), 120u);
  for (size_t i = 0; i < sent.size(); ++i) {
    ASSERT_FALSE(sent[i].isVideo);
    // Byte 2 is the first payload byte after the two header bytes, and holds the index QueueAudio
    // gave the packet.
    EXPECT_EQ(sent[i].body[2], static_cast<uint8_t>(i)) << "audio order";
  }
  // The queue is empty by now, yet the frame is refused: the key frame its group needs was purged.
  // The next key frame ends this.
  EXPECT_EQ(factory_->SendVideo(inter_, kInputFrameRate), -1);
  EXPECT_EQ(factory_->QueuedVideo(), 0);
  EXPECT_EQ(factory_->SendVideo(key_, kInputFrameRate), 1);
  EXPECT_EQ(factory_->SendVideo(inter_, kInputFrameRate), 1);
  EXPECT_EQ(factory_->QueuedVideo(), 2);
}

TEST_F(TransmitFactoryTest, KeyFrameAtFullBacklogIsDroppedToo) {
  Publish();
  QueueAudio(130);
  // The return value is 1 although the frame is dropped; a caller cannot tell a purge from a
  // queued frame by it.
  EXPECT_EQ(factory_->SendVideo(key_, kInputFrameRate), 1);
  EXPECT_EQ(factory_->QueuedVideo(), 0);
  EXPECT_TRUE(Logged("Loss P Frame() == 0"));
  EXPECT_EQ(Statistic(&MediaStatistics::videoPurged), 1);
}

// 60 frames a second of 16 kB over a link that carries a quarter of them;
// the sound may have stopped mid-broadcast.
TEST_F(TransmitFactoryTest, SlowLinkBacklogIsBoundedWithAndWithoutSound) {
  // With sound the audio backlog sets off the purge. Without it that backlog stays at 0, and the
  // age of the waiting video has to do it.
  for (bool withSound : {true, false}) {
    SCOPED_TRACE(withSound ? "with sound" : "without sound");
    Restart();
    Publish();
    FrameRecord inter;
    FillFrame(inter, 0, {16000});
    FrameRecord key;
    FillFrame(key, 1, {60000});
    int32_t mostQueued = 0;
    uint32_t nextAudio = clock_;
    for (int i = 0; i < 60 * 60; ++i) {
      // 3600 steps of 16 ms make 57.6 s. Sound comes about every 46 ms.
      clock_ += 16;
      if (withSound && clock_ >= nextAudio) {
        QueueAudio(1, 70);
        nextAudio += 46;
      }
      factory_->SendVideo(i % 120 == 0 ? key : inter, 60);
      // One pass sends one batch, and a 16 kB frame is over the 4096-byte limit and fills a batch
      // alone. So at most one of four frames leaves.
      if (i % 4 == 0) {
        factory_->TransmitOnce();
      }
      mostQueued = std::max(mostQueued, factory_->QueuedVideo());
    }
    // 900 passes for 3600 frames would leave some 2700 waiting if nothing were dropped.
    EXPECT_LT(mostQueued, 600);
    EXPECT_GT(Statistic(&MediaStatistics::videoPurged), 0);
  }
  // Restart cleared the log between the rows, so these lines come from the run without sound.
  EXPECT_TRUE(Logged("Loss Video!!!"));
  EXPECT_TRUE(Logged("Loss P Frame() == "));
}

TEST_F(TransmitFactoryTest, RefusalReportsTheQueueLength) {
  struct Case {
    int interFrames;
    int32_t expected;
  };
  // 80 waiting audio packets leave no budget: the next inter frame is refused.
  const Case cases[] = {{10, -1}, {200, 0}};
  for (const Case& c : cases) {
    Restart();
    Publish();
    ASSERT_EQ(factory_->SendVideo(key_, kInputFrameRate), 1);
    for (int i = 0; i < c.interFrames; ++i) {
      ASSERT_EQ(factory_->SendVideo(inter_, kInputFrameRate), 1);
    }
    // A single high sample among five, clamped to 78, averages only 78 / 5 = 15. The group rule
    // therefore does not cut yet, and the frame reaches the loss policy.
    QueueAudio(80);
    EXPECT_EQ(factory_->SendVideo(inter_, kInputFrameRate), c.expected) << c.interFrames << " inter frames";
  }
}

TEST_F(TransmitFactoryTest, AudioIsNeverRefused) {
  Publish();
  // Far past the purge backlog for video: audio has no limit here, and QueueAudio asserts that
  // every packet was taken.
  QueueAudio(1000);
  EXPECT_EQ(factory_->QueuedAudio(), 1000);
  EXPECT_EQ(factory_->SendVideo(inter_, kInputFrameRate), 1);  // purged, not queued
  EXPECT_EQ(factory_->QueuedVideo(), 0);
}

TEST_F(TransmitFactoryTest, SoundWakesTheLoopWithThePictureOrAfterItsHoldTime) {
  EncodedAudio audio;
  FillAudio(audio, 40, 1);
  Publish();
  ASSERT_TRUE(factory_->SendAudio(audio));
  // The hold runs from the first sound in the queue, not from the latest: the second packet comes
  // 1 ms short of it, the third exactly at its end.
  clock_ += TransmitFactory::kAudioHoldMs - 1;
  ASSERT_TRUE(factory_->SendAudio(audio));
  EXPECT_FALSE(factory_->SenderWoken());
  clock_ += 1;
  ASSERT_TRUE(factory_->SendAudio(audio));
  EXPECT_TRUE(factory_->SenderWoken());

  Restart();
  Publish();
  ASSERT_TRUE(factory_->SendAudio(audio));
  // A picture wakes the loop at once, and the sound already waiting goes out with it.
  ASSERT_EQ(factory_->SendVideo(key_, kInputFrameRate), 1);
  EXPECT_TRUE(factory_->SenderWoken());
  Drain();
  EXPECT_EQ(layer_->Packets().size(), 2u);

  // The hold starts again with the first sound queued after the queue ran
  // empty, not with sound already sent.
  Restart();
  Publish();
  ASSERT_TRUE(factory_->SendAudio(audio));
  Drain();
  // Had the hold still run from the packet already sent, five times its length would wake the
  // loop.
  clock_ += 5 * TransmitFactory::kAudioHoldMs;
  ASSERT_TRUE(factory_->SendAudio(audio));
  EXPECT_FALSE(factory_->SenderWoken());
}

TEST_F(TransmitFactoryTest, BatchesHoldAtMost4096BodyBytesOrOneLargePacket) {
  struct Case {
    std::vector<int32_t> bodies;  // audio bodies are data + 2 bytes
    std::vector<size_t> batchSizes;
  };
  // A packet that would take the batch past 4096 bytes opens the next one: four bodies of 1000
  // make 4000, a fifth would make 5000. A body over the limit shares its batch with neither
  // neighbour.
  const Case cases[] = {
      {{1000, 1000, 1000, 1000, 1000}, {4, 1}},
      {{2048, 2048, 10}, {2, 1}},  // exactly 4096 closes the batch
      {{1000, 5000, 1000}, {1, 1, 1}},
      {{6000}, {1}},
      {{10, 10, 10}, {3}},
  };
  for (const Case& c : cases) {
    Restart();
    Publish();
    EncodedAudio audio;
    for (int32_t body : c.bodies) {
      FillAudio(audio, body - 2, 0);
      ASSERT_TRUE(factory_->SendAudio(audio));
    }
    Drain();
    std::vector<size_t> sizes;
    for (const auto& batch : layer_->Batches()) {
      sizes.push_back(batch.size());
    }
    EXPECT_EQ(sizes, c.batchSizes);
  }
}

TEST_F(TransmitFactoryTest, SentPacketsFeedTheStatistics) {
  Publish();
  ASSERT_EQ(factory_->SendVideo(key_, kInputFrameRate), 1);
  QueueAudio(3, 98);
  Drain();
  EXPECT_EQ(Statistic(&MediaStatistics::videoSent), 1);
  EXPECT_EQ(Statistic(&MediaStatistics::audioSent), 3);
  // 5 + 24 + 12 + 304 = 345. The counter takes whole bodies with their headers, so the total is
  // 345 + 3 * 100 = 645.
  const int32_t keyBody = 5 + (4 + 20) + (4 + 8) + (4 + 300);
  EXPECT_EQ(factory_->Statistics().bytesSent.load(), keyBody + 3 * 100);
  EXPECT_EQ(factory_->QueuedVideo() + factory_->QueuedAudio(), 0);
}

TEST_F(TransmitFactoryTest, SendRateIsMeasuredOverTwoSeconds) {
  Publish();
  // The window starts at the connection, not at the first send. After 1 s there is no rate yet;
  // after 2 s it is 10240 * 8 / 1024 / 2 = 40.
  clock_ += 1000;
  QueueAudio(1, 5118);  // 5120 body bytes
  Drain();
  EXPECT_EQ(Statistic(&MediaStatistics::sendRate), 0);
  clock_ += 1000;
  QueueAudio(1, 5118);
  Drain();
  EXPECT_EQ(Statistic(&MediaStatistics::sendRate), 40);
}

TEST_F(TransmitFactoryTest, ConnectEventAndFailedConnectCodes) {
  ASSERT_TRUE(factory_->BeginPublish());
  factory_->TransmitOnce();
  EXPECT_EQ(notify_.Events(), (std::vector<Event>{{5, 0, 0, 0}}));

  for (int32_t code : {9, 10, 11, 12}) {
    Restart();
    // Has to come after Restart, which replaces the layer and any script with it.
    layer_->ScriptConnect({false}, code);
    ASSERT_TRUE(factory_->BeginPublish());
    // The wait after a failed connect. The state is already stopped when the pass returns, so the
    // loop does not try again by itself.
    EXPECT_EQ(factory_->TransmitOnce(), 60u);
    EXPECT_EQ(factory_->State(), TransmitFactory::kStateStopped);
    // No further attempts until the next BeginPublish.
    for (int i = 0; i < 5; ++i) {
      factory_->TransmitOnce();
    }
    EXPECT_EQ(layer_->Connects(), 1);
    // The layer's error code reaches the target unchanged, as the third value of the event.
    EXPECT_EQ(notify_.Events().back(), (Event{5, 1, code, 0})) << "code " << code;
  }
}

TEST_F(TransmitFactoryTest, FailedSendClosesAndReconnectsOnce) {
  Publish();
  layer_->ScriptSend({false});
  QueueAudio(1);
  factory_->TransmitOnce();
  // The factory is still publishing here, it has just lost its connection; that is why the next
  // pass connects without another BeginPublish.
  EXPECT_FALSE(factory_->Connected());
  EXPECT_EQ(layer_->Closes(), 1);
  EXPECT_TRUE(Logged("**********************>>>>>Send Media Is FAILD!"));
  EXPECT_EQ(notify_.Events().back(), (Event{7, 1, 15, 0}));
  // The next pass reconnects at once.
  factory_->TransmitOnce();
  EXPECT_TRUE(factory_->Connected());
  EXPECT_EQ(layer_->Connects(), 2);
  EXPECT_EQ(notify_.Events().back(), (Event{5, 0, 0, 0}));
}

TEST_F(TransmitFactoryTest, FailedSendThenFailedReconnectStops) {
  Publish();
  layer_->ScriptSend({false});
  // Publish has used up its connect by now, so this result is for the reconnect.
  layer_->ScriptConnect({false}, 10);
  QueueAudio(1);
  factory_->TransmitOnce();
  factory_->TransmitOnce();
  EXPECT_EQ(factory_->State(), TransmitFactory::kStateStopped);
  const auto events = notify_.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], (Event{7, 1, 15, 0}));
  EXPECT_EQ(events.back(), (Event{5, 1, 10, 0}));
}

TEST_F(TransmitFactoryTest, PacketsFromBeforeTheConnectionAreReleased) {
  Publish();
  // Bodies are 2002 bytes: two make 4004, a third would pass 4096. The failed batch therefore
  // takes two packets with it, which are not queued again.
  QueueAudio(5, 2000);
  // The send of the first two fails; three stay queued.
  layer_->ScriptSend({false});
  factory_->TransmitOnce();
  ASSERT_FALSE(factory_->Connected());
  ASSERT_EQ(factory_->QueuedAudio(), 3);
  // Stop and publish again later; the connection starts a new time base.
  factory_->EndPublish();
  factory_->TransmitOnce();
  // Puts the new connection 5 s after the ticks of the three packets left over, which makes them
  // too old for it.
  clock_ += 5000;
  Publish();
  QueueAudio(2, 7);
  Drain();
  const auto batches = layer_->Batches();
  // The fake records a batch before it answers, so the first entry is the send that failed. The
  // second holds just the new packets.
  ASSERT_EQ(batches.size(), 2u);
  ASSERT_EQ(batches[1].size(), 2u);
  for (const auto& packet : batches[1]) {
    EXPECT_EQ(packet.createdTick, clock_);
  }
  EXPECT_TRUE(Logged("Released 3 packets queued before the connection"));
  EXPECT_EQ(factory_->QueuedAudio(), 0);
}

// Past 2^31 ms (24.9 days) the connect tick and the packets' ticks are
// too far apart to compare.
TEST_F(TransmitFactoryTest, ConnectionUpForMonthsKeepsSendingWhatIsBuiltNow) {
  Publish();
  const uint32_t connectedAt = clock_;
  key_.ageMs = 31;
  // 24 days are 2,073,600,000 ms, below 2^31 = 2,147,483,648; 25 days are 2,160,000,000, above it.
  // A signed difference to the connect tick turns negative there, and new packets must not be
  // taken for old ones.
  for (uint32_t days : {1u, 24u, 25u, 40u}) {
    SCOPED_TRACE(std::to_string(days) + " days");
    clock_ = connectedAt + days * 86400000u;
    // The layer keeps the packets of the earlier rows, so each row looks at the two after these.
    const size_t before = layer_->Packets().size();
    ASSERT_EQ(factory_->SendVideo(key_, kInputFrameRate), 1);
    QueueAudio(1);
    Drain();
    const auto packets = layer_->Packets();
    ASSERT_EQ(packets.size(), before + 2);
    EXPECT_EQ(packets[before].createdTick, clock_ - 31);
    EXPECT_EQ(packets[before + 1].createdTick, clock_);
    EXPECT_TRUE(factory_->Connected());
  }
}

// A picture or a sound from just before the connection, handed over after
// it, is stamped at the connection's start.
TEST_F(TransmitFactoryTest, MediaFromJustBeforeTheConnectionGoesOutAtItsStart) {
  Publish();
  const uint32_t connectedAt = clock_;
  // The connection is at 100000 and the clock now at 100010. Ages 31 and 23 give 99979 and 99987,
  // both raised to 100000; age 4 gives 100006 and stays.
  clock_ += 10;
  key_.ageMs = 31;
  ASSERT_EQ(factory_->SendVideo(key_, kInputFrameRate), 1);
  EncodedAudio audio;
  FillAudio(audio, 6, 0x5A);
  audio.ageMs = 23;
  ASSERT_TRUE(factory_->SendAudio(audio));
  audio.ageMs = 4;
  ASSERT_TRUE(factory_->SendAudio(audio));
  Drain();
  const auto packets = layer_->Packets();
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].createdTick, connectedAt);
  EXPECT_EQ(packets[1].createdTick, connectedAt);
  EXPECT_EQ(packets[2].createdTick, clock_ - 4);
}

TEST_F(TransmitFactoryTest, VideoLostOutsideThePolicyMakesInterFramesWaitForAKeyFrame) {
  enum class Loss { kFailedSend, kReleasedAtReconnect };
  for (Loss loss : {Loss::kFailedSend, Loss::kReleasedAtReconnect}) {
    Restart();
    Publish();
    ASSERT_EQ(factory_->SendVideo(key_, kInputFrameRate), 1);
    // Bodies of 345 and 109 bytes fit one batch, so a single failed send loses both.
    ASSERT_EQ(factory_->SendVideo(inter_, kInputFrameRate), 1);
    if (loss == Loss::kFailedSend) {
      // The batch with both frames is lost.
      layer_->ScriptSend({false});
      factory_->TransmitOnce();
    } else {
      factory_->EndPublish();
      factory_->TransmitOnce();
      // Makes the two queued frames older than the connection to come, which then releases them.
      clock_ += 1000;
      ASSERT_TRUE(factory_->BeginPublish());
    }
    factory_->TransmitOnce();
    ASSERT_TRUE(factory_->Connected());
    // Connected again and with no backlog, the frame is still refused, because the frames it
    // builds on were lost. A key frame opens a new group.
    EXPECT_EQ(factory_->SendVideo(inter_, kInputFrameRate), -1) << static_cast<int>(loss);
    EXPECT_EQ(factory_->SendVideo(key_, kInputFrameRate), 1);
    EXPECT_EQ(factory_->SendVideo(inter_, kInputFrameRate), 1);
  }
}

TEST_F(TransmitFactoryTest, ReconnectWithOnlyAudioLostKeepsTheGroupGoing) {
  Publish();
  ASSERT_EQ(factory_->SendVideo(key_, kInputFrameRate), 1);
  // The key frame has gone out before the failure, so the lost batch holds audio alone and the
  // group can go on.
  Drain();
  QueueAudio(1);
  layer_->ScriptSend({false});
  factory_->TransmitOnce();
  factory_->TransmitOnce();
  ASSERT_TRUE(factory_->Connected());
  EXPECT_EQ(factory_->SendVideo(inter_, kInputFrameRate), 1);
  EXPECT_EQ(factory_->QueuedVideo(), 1);
}

TEST_F(TransmitFactoryTest, FrameDroppedDuringAReconnectMakesInterFramesWaitForAKeyFrame) {
  Publish();
  ASSERT_EQ(factory_->SendVideo(key_, kInputFrameRate), 1);
  Drain();
  QueueAudio(1);
  layer_->ScriptSend({false});
  factory_->TransmitOnce();
  ASSERT_FALSE(factory_->Connected());
  // Refused for want of a connection, but the loss has to be remembered: the next inter frame
  // builds on this one.
  EXPECT_EQ(factory_->SendVideo(inter_, kInputFrameRate), -1);
  factory_->TransmitOnce();
  ASSERT_TRUE(factory_->Connected());
  // It refers to the frame that never went out.
  EXPECT_EQ(factory_->SendVideo(inter_, kInputFrameRate), -1);
  EXPECT_EQ(factory_->QueuedVideo(), 0);
  EXPECT_EQ(factory_->SendVideo(key_, kInputFrameRate), 1);
  EXPECT_EQ(factory_->SendVideo(inter_, kInputFrameRate), 1);
  EXPECT_EQ(factory_->QueuedVideo(), 2);
}

// A host that starts publishing again while it publishes.
TEST_F(TransmitFactoryTest, BeginPublishWhileFramesArriveRestartsTheGroupRuleOnTheVideoThread) {
  Publish();
  {
    // Sends from a second thread while this one calls BeginPublish. The block matters: the jthread
    // asks its loop to stop and joins at the closing brace, before Restart replaces the factory
    // and the frames the loop reads.
    std::jthread video([this](std::stop_token stop) {
      for (int i = 0; !stop.stop_requested(); ++i) {
        factory_->SendVideo(i % 10 != 0 ? inter_ : key_, kInputFrameRate);
      }
    });
    for (int i = 0; i < 2000; ++i) {
      ASSERT_TRUE(factory_->BeginPublish());
    }
  }

  // The tail of a group cut at a backlog of 30 ...
  Restart();
  Publish();
  QueueAudio(30);
  ASSERT_EQ(factory_->SendVideo(key_, kInputFrameRate), 1);
  // Twelve are queued and the 13th is skipped, so the queue holds 13 video frames and the group is
  // in its cut tail.
  for (int i = 0; i < 13; ++i) {
    ASSERT_EQ(factory_->SendVideo(inter_, kInputFrameRate), 1);
  }
  const int32_t queued = factory_->QueuedVideo();
  ASSERT_EQ(factory_->SendVideo(inter_, kInputFrameRate), 1);
  ASSERT_EQ(factory_->QueuedVideo(), queued);
  // ... is no longer skipped once publishing begins again.
  ASSERT_TRUE(factory_->BeginPublish());
  // Taken without another TransmitOnce: beginning again while publishing keeps the connection and
  // resets just the rule.
  EXPECT_EQ(factory_->SendVideo(inter_, kInputFrameRate), 1);
  EXPECT_EQ(factory_->QueuedVideo(), queued + 1);
}

// The host stops and starts publishing again while the transmit thread
// still connects for the publish it stopped.
TEST_F(TransmitFactoryTest, ConnectOfAStoppedPublishNeitherEndsNorServesTheNextOne) {
  for (bool oldConnectSucceeds : {false, true}) {
    SCOPED_TRACE(oldConnectSucceeds ? "old connect succeeds" : "old connect fails");
    Restart();
    layer_->CloseGate();
    layer_->ScriptConnect({oldConnectSucceeds}, 10);
    ASSERT_TRUE(factory_->BeginPublish());
    std::thread loop([this] { factory_->TransmitOnce(); });
    // Makes sure the old Connect has begun before the publish is stopped. From here to the join
    // the checks are EXPECT, since an ASSERT would return with the thread still joinable, which
    // ends the process.
    EXPECT_TRUE(layer_->WaitForConnects(1));
    factory_->EndPublish();
    EXPECT_TRUE(factory_->BeginPublish());
    layer_->OpenGate();
    loop.join();
    // The old failure must not stop the new publish, and an old success must not count as its
    // connection. Neither is reported to the target.
    EXPECT_EQ(factory_->State(), TransmitFactory::kStatePublishing);
    EXPECT_FALSE(factory_->Connected());
    EXPECT_TRUE(notify_.Events().empty());
    // A connection made for the stopped publish is closed again; after a failed connect there is
    // nothing to close.
    EXPECT_EQ(layer_->Closes(), oldConnectSucceeds ? 1 : 0);

    // The next pass connects with the settings of the publish now asked for.
    factory_->TransmitOnce();
    EXPECT_TRUE(factory_->Connected());
    EXPECT_EQ(layer_->Connects(), 2);
    EXPECT_EQ(notify_.Events(), (std::vector<Event>{{5, 0, 0, 0}}));
  }
}

TEST_F(TransmitFactoryTest, StoppingClosesTheConnection) {
  Publish();
  factory_->EndPublish();
  // The pass that closes asks for no wait. The next finds nothing to do, waits 30 and does not
  // close a second time.
  EXPECT_EQ(factory_->TransmitOnce(), 0u);
  EXPECT_EQ(layer_->Closes(), 1);
  EXPECT_EQ(factory_->TransmitOnce(), 30u);
  EXPECT_EQ(layer_->Closes(), 1);
}

TEST_F(TransmitFactoryTest, QueueReportEveryThreeSecondsDrivesTheNetworkIcon) {
  Publish();
  EXPECT_EQ(factory_->SendVideo(key_, kInputFrameRate), 1);  // starts the report clock
  QueueAudio(25);
  // One millisecond short of the report interval; the next frame arrives at exactly 3000 ms.
  clock_ += 2999;
  factory_->SendVideo(key_, kInputFrameRate);
  EXPECT_EQ(factory_->NetworkLevel(), NetworkIcon::kNoLevel);
  clock_ += 1;
  factory_->SendVideo(key_, kInputFrameRate);
  // Two key frames and 25 audio packets queued, plus one.
  EXPECT_TRUE(Logged("Queue Size :28, video=2, audio=25\n"));
  // 28 packets lie in the range 20 to 79, which gives level 2.
  EXPECT_EQ(factory_->NetworkLevel(), 2);
}

TEST_F(TransmitFactoryTest, ConfigurationReachesTheLayer) {
  RtmpServerSettings server{};
  server.url[0] = u'r';
  server.port = 1935;
  factory_->SetServer(server);
  EXPECT_EQ(layer_->Server().port, 1935);
  const uint8_t record[kSequenceHeaderRecordSize] = {};
  factory_->SetSequenceHeader(record);
  // Compares addresses: the factory passes on the pointer it was given, not a copy, so the record
  // has to stay valid as long as the layer may read it.
  EXPECT_EQ(layer_->SequenceHeader(), record);
  EXPECT_EQ(layer_->Owner(), factory_.get());
}

// The video thread hands a new header over at a quality change, which must
// not wait for a send that a stalled server holds for its time-out.
TEST_F(TransmitFactoryTest, SequenceHeaderReachesTheLayerWhileASendIsHeld) {
  Publish();
  QueueAudio(1);
  layer_->HoldSends();
  std::thread transmit([this] { factory_->TransmitOnce(); });
  // Goes on once SendData has begun. The fake gives up its own mutex while it holds a send, so a
  // lock kept by the factory is what could still block the header.
  ASSERT_TRUE(layer_->WaitForSends(1));
  const uint8_t record[kSequenceHeaderRecordSize] = {};
  // Runs on another thread, so a hand-over that blocks shows as a time-out and not as a hanging
  // test.
  auto handedOver = std::async(std::launch::async, [&] { factory_->SetSequenceHeader(record); });
  const bool done = handedOver.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Comes before the check of done, so that both threads can finish whatever the outcome.
  layer_->ReleaseSends();
  transmit.join();
  EXPECT_TRUE(done) << "waited for the held send";
  EXPECT_EQ(layer_->SequenceHeader(), record);
}

TEST_F(TransmitFactoryTest, EventsWithoutTargetGoNowhere) {
  factory_->SetNotifyTarget(nullptr);
  // This event is dropped, not kept for the target set afterwards; the list at the end holds the
  // second one alone.
  factory_->OnNotify(5, 0, 0, 0);
  factory_->SetNotifyTarget(&notify_);
  factory_->OnNotify(7, 1, 15, 0);
  EXPECT_EQ(notify_.Events(), (std::vector<Event>{{7, 1, 15, 0}}));
}

TEST(TransmitFactoryLayerTest, WithoutALayerPublishingCannotBegin) {
  int creations = 0;
  TransmitFactory factory(
      [&creations]() -> std::unique_ptr<TransmitLayer> {
        ++creations;
        // The exception stays inside the factory, and callers see a false return value.
        throw std::runtime_error("no layer");
      },
      [] { return 1000u; });
  EXPECT_FALSE(factory.BeginPublish());
  EXPECT_FALSE(factory.Init());  // tries once more
  EXPECT_EQ(creations, 2);
}

TEST(TransmitFactoryThreadTest, ThreadConnectsSendsAndEmptiesTheQueueOnExit) {
  FakeTransmitLayer* layer = nullptr;
  // Declared before the factory and so destroyed after it; the transmit thread may report until
  // the factory has closed.
  RecordingNotify notify;
  TransmitFactory factory(
      [&layer] {
        auto created = std::make_unique<FakeTransmitLayer>();
        layer = created.get();
        return created;
      },
      GetTickCount);
  factory.SetNotifyTarget(&notify);
  ASSERT_TRUE(factory.Init());
  EXPECT_EQ(layer->Timeout1(), 3000);
  EXPECT_EQ(layer->Timeout2(), 2000);
  EXPECT_EQ(layer->Timeout3(), 1000);
  ASSERT_TRUE(factory.BeginPublish());

  // Polls for up to 500 * 10 ms = 5 s and returns the last look, so a slow machine costs time and
  // not a failure.
  const auto waitFor = [](const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  };
  // SendAudio refuses packets until the transmit thread has connected.
  ASSERT_TRUE(waitFor([&] { return factory.Connected(); }));
  EncodedAudio audio;
  FillAudio(audio, 10, 7);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(factory.SendAudio(audio));
  }
  // Waits for the packets before stopping, as the thread may hold sound back for a while when no
  // picture comes.
  EXPECT_TRUE(waitFor([&] { return layer->Packets().size() == 3; }));

  factory.EndPublish();
  // The transmit thread does the closing, some time after EndPublish has returned.
  EXPECT_TRUE(waitFor([&] { return layer->Closes() == 1; }));
  factory.RequestStop();
  factory.WaitAndClose();
  EXPECT_FALSE(factory.HasHandle());
  // Looks at the first event, because others may follow it.
  EXPECT_EQ(notify.Events().front(), (Event{5, 0, 0, 0}));
}

}  // namespace
