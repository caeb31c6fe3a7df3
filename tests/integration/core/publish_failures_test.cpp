// SPDX-License-Identifier: GPL-2.0-or-later
// Publishing to servers that misbehave, through the host interface: the
// events the host hears, a reconnect, and a log without secrets.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "audio_engine.h"
#include "core/new_video_instance.h"
#include "core_test_support.h"
#include "fake_rtmp_server/fake_rtmp_server.h"
#include "runtime/debug_log.h"
#include "runtime/tick_count.h"
#include "test_screen.h"
#include "unit/transmit_queue/fake_transmit_layer.h"

namespace {

using namespace std::chrono_literals;

constexpr char kStreamKey[] = "sekrit-stream-key-4711";
constexpr char16_t kUser[] = u"broadcaster-name";
constexpr char16_t kPassword[] = u"pass-word-0815";

class PublishFailuresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> guard(g_logMutex);
      g_log.clear();
    }
    SetLogSink(&CaptureLog);
    ASSERT_TRUE(screen_.Open(getenv("DISPLAY"))) << screen_.error();
    host_ = screen_.CreateWindow(0, 0, 320, 240, {});
    core_ = new NewVideoInstance();
    core_->SetNotify(&events_);
  }

  void TearDown() override {
    core_->StopPublish();
    core_->Cleanup();
    delete core_;
    SetLogSink(nullptr);
    std::lock_guard<std::mutex> guard(g_logMutex);
    for (const std::string& line : g_log) {
      EXPECT_EQ(line.find(kStreamKey), std::string::npos) << line;
      EXPECT_EQ(line.find("broadcaster-name"), std::string::npos) << line;
      EXPECT_EQ(line.find("pass-word-0815"), std::string::npos) << line;
    }
  }

  // Publishes to the server and returns when StartPublish did.
  void Publish(const FakeRtmpServer& server) { PublishTo(server.Url(std::string("live/") + kStreamKey)); }

  void PublishTo(const std::string& url) {
    RtmpServerSettings settings = {};
    std::copy(url.begin(), url.end(), settings.url);
    std::copy(std::begin(kUser), std::end(kUser), settings.user);
    std::copy(std::begin(kPassword), std::end(kPassword), settings.password);
    ASSERT_TRUE(core_->SetRTMPServer(&settings));
    core_->SetAudioCapDevice(kAudioTestToneId);
    const Rect region = {0, 300, 320, 540};
    ASSERT_TRUE(core_->SwitchToDesktop(true, DefaultRootWindow(screen_.display()), &region));
    ASSERT_TRUE(core_->Initialized());
    ASSERT_EQ(core_->StartPreview(host_, &previewRect_), 0);
    start_ = std::chrono::steady_clock::now();
    ASSERT_TRUE(core_->StartPublish(host_, &previewRect_));
  }

  std::chrono::milliseconds Since() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  }

  TestScreen screen_;
  Window host_ = 0;
  IKVideoCoreBase* core_ = nullptr;
  HostEvents events_{&core_};
  std::chrono::steady_clock::time_point start_;
  const Rect previewRect_ = {0, 0, 320, 240};
};

TEST_F(PublishFailuresTest, ServerThatNeverAnswersTheHandshake) {
  FakeRtmpServer server({.answerHandshake = false});
  Publish(server);
  ASSERT_TRUE(events_.WaitFor(EventServerConnect, 40s));
  const auto connect = events_.Of(EventServerConnect)[0];
  EXPECT_EQ(connect.a, 1);
  EXPECT_EQ(connect.b, 10);
  EXPECT_EQ(connect.c, 0);
  EXPECT_GE(Since(), 12s);
  EXPECT_LE(Since(), 30s);
  EXPECT_EQ(core_->GetState(), 1);
}

TEST_F(PublishFailuresTest, RefusedPublishIsReportedAtOnce) {
  FakeRtmpServer server({.refusePublish = true});
  Publish(server);
  ASSERT_TRUE(events_.WaitFor(EventServerConnect, 10s));
  const auto connect = events_.Of(EventServerConnect)[0];
  EXPECT_EQ(connect.a, 1);
  EXPECT_EQ(connect.b, 11);
  EXPECT_LE(Since(), 5s);
  EXPECT_EQ(core_->GetState(), 1);
}

TEST_F(PublishFailuresTest, DroppedConnectionIsReportedAndReconnected) {
  FakeRtmpServer server({.dropAfterBytes = 30000});
  Publish(server);
  ASSERT_TRUE(events_.WaitFor(EventServerConnect, 10s));
  EXPECT_EQ(events_.Of(EventServerConnect)[0].a, 0);
  ASSERT_TRUE(events_.WaitFor(EventSendFailed, 40s));
  const auto failed = events_.Of(EventSendFailed)[0];
  EXPECT_EQ(failed.a, 1);
  EXPECT_EQ(failed.b, 15);
  EXPECT_EQ(failed.c, 0);
  // The queue connects again at once; this process lives on.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server.Connections() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(server.Connections(), 2);
}

TEST_F(PublishFailuresTest, UrlsThatCannotBePublishedToAreRefusedAtOnce) {
  FakeRtmpServer server({});
  const std::string base = "rtmp://127.0.0.1:" + std::to_string(server.Port());
  for (const std::string& url :
       {base + "/live", base + "/live/", base + "/live/" + kStreamKey + " socks=127.0.0.1:9",
        "rtmp://[::1]:" + std::to_string(server.Port()) + "/live/" + kStreamKey,
        base + "/live/" + std::string(2000, 'k')}) {
    SCOPED_TRACE(url.substr(0, 80));
    PublishTo(url);
    ASSERT_TRUE(events_.WaitFor(EventServerConnect, 3s));
    EXPECT_EQ(events_.Of(EventServerConnect)[0].b, 9);
    EXPECT_LE(Since(), 3s);
    core_->StopPublish();
    core_->StopPreview();
    events_.Clear();
  }
  EXPECT_EQ(server.Connections(), 0);
}

// The instance over a send queue of its own, whose layer holds every
// connect until the test lets it go.
class GatedConnectTest : public PublishFailuresTest {
 protected:
  void SetUp() override {
    PublishFailuresTest::SetUp();
    delete core_;
    core_ = new NewVideoInstance(queue_);
    core_->SetNotify(&events_);
    g_gatedLayer = layer_;
    SetLogSink(&OpenGateAtAudioTeardown);
  }
  void TearDown() override {
    layer_->OpenGate();
    PublishFailuresTest::TearDown();
    g_gatedLayer = nullptr;
  }

  static void OpenGateAtAudioTeardown(const char* text) {
    CaptureLog(text);
    if (std::string(text).find("vc: StopPublish(): Destory Audio Capture") != std::string::npos) {
      g_gatedLayer->OpenGate();
    }
  }
  static inline FakeTransmitLayer* g_gatedLayer = nullptr;

  FakeTransmitLayer* layer_ = nullptr;
  TransmitFactory queue_{[this] {
                           auto layer = std::make_unique<FakeTransmitLayer>();
                           layer_ = layer.get();
                           layer_->CloseGate();
                           return layer;
                         },
                         GetTickCount};
};

TEST_F(GatedConnectTest, ConnectEndingWhileStopPublishRunsLeavesThePreview) {
  PublishTo("rtmp://127.0.0.1:1/live/" + std::string(kStreamKey));
  ASSERT_TRUE(layer_->WaitForConnects(1));
  core_->StopPublish();
  ASSERT_TRUE(layer_->WaitForEndedConnects(1));
  // Nothing more is to come from that connect.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(events_.Of(EventServerConnect).empty());
  EXPECT_EQ(core_->GetState(), 1);
  EXPECT_EQ(core_->StartPreview(host_, &previewRect_), 0);
}

// Servers that hold a connect for as long as they like, each with the
// code of the stage it fails in.
struct HostileCase {
  const char* name;
  FakeRtmpServer::Script script;
  int32_t code;
  int32_t otherCode = 0;  // a second code the timing may give
};

const HostileCase kHostileServers[] = {
    {"RandomBytes", {.flood = FakeRtmpServer::Flood::kRandomBytes}, 11},
    {"GarbageChunksAfterHandshake", {.flood = FakeRtmpServer::Flood::kGarbageChunks}, 11},
    {"Silence", {.flood = FakeRtmpServer::Flood::kSilence}, 11},
    // The connect command may still go out before the hang-up is seen.
    {"CloseAfterHandshake", {.closeAt = FakeRtmpServer::Stage::kAfterHandshake}, 11, 10},
    {"EndlessPublishAnswer", {.flood = FakeRtmpServer::Flood::kEndlessPublish}, 11},
};

class HostileServerTest : public PublishFailuresTest, public ::testing::WithParamInterface<HostileCase> {
 protected:
  // How long the call took.
  template <typename Call>
  std::chrono::milliseconds Timed(Call call) {
    const auto begin = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  }
};

TEST_P(HostileServerTest, EndsInTheConnectFailureWithinTheDeadline) {
  FakeRtmpServer server(GetParam().script);
  Publish(server);
  // The deadline runs from the transmit thread's connect, a little after
  // StartPublish returned.
  ASSERT_TRUE(events_.WaitFor(EventServerConnect, 25s));
  const auto connect = events_.Of(EventServerConnect)[0];
  EXPECT_EQ(connect.a, 1);
  EXPECT_TRUE(connect.b == GetParam().code || connect.b == GetParam().otherCode) << connect.b;
  EXPECT_LE(Since(), 19s);
  // The connect held no lock the host needs meanwhile; now it is over.
  EXPECT_EQ(core_->GetState(), 1);
}

TEST_P(HostileServerTest, StopPublishAndCleanupEndAConnectInProgress) {
  FakeRtmpServer server(GetParam().script);
  Publish(server);
  std::this_thread::sleep_for(1s);
  const Rect region = {0, 300, 320, 540};
  // Settings calls take the send queue's lock, which no connect holds.
  // A call that waited for the connect would take its 15 s deadline: the
  // bound leaves a slow run room and still tells the two apart.
  EXPECT_LT(Timed([&] { core_->SwitchToDesktop(true, DefaultRootWindow(screen_.display()), &region); }), 5s);
  EXPECT_LT(Timed([&] { core_->StopPublish(); }), 5s);
  EXPECT_LT(Timed([&] { core_->Cleanup(); }), 5s);
  EXPECT_TRUE(server.WaitForHangUp(1000));
}

INSTANTIATE_TEST_SUITE_P(Servers, HostileServerTest, ::testing::ValuesIn(kHostileServers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
