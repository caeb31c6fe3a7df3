// SPDX-License-Identifier: GPL-2.0-or-later
// What the send queue's tests against nginx-rtmp share: real H.264 and AAC
// fed to a TransmitFactory with the real RTMP layer at their real pace, the
// module's log and events captured, and nginx's recordings read back.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/throttled_relay/relay_process.h"
#include "integration/record/encoded_media.h"
#include "runtime/debug_log.h"
#include "runtime/tick_count.h"
#include "transmit/transmit_factory.h"

namespace publishing {

// Packets are stamped as they are sent, so their spacing varies: the null
// output must keep the stream's own time stamps, not a grid of a guessed
// frame rate on which two close frames could share a slot.
inline constexpr char kDecodeToNothing[] = " -fps_mode vfr -f null -";

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline constexpr int kFrameRate = 15;

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

inline std::mutex g_logMutex;
inline std::vector<std::string> g_log;

inline void CaptureLog(const char* text) {
  std::lock_guard<std::mutex> guard(g_logMutex);
  g_log.emplace_back(text);
}

inline bool Logged(const std::string& part) {
  std::lock_guard<std::mutex> guard(g_logMutex);
  for (const auto& line : g_log) {
    if (line.find(part) != std::string::npos) {
      return true;
    }
  }
  return false;
}

class RecordingNotify : public CStreamNotify {
 public:
  void OnNotify(int32_t type, int32_t a, intptr_t b, intptr_t) override {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back({type, a, static_cast<int32_t>(b)});
  }
  void OnStreamData(int32_t, const void*, void*, int32_t, uint8_t*) override {}
  // How many events (type, a, b) arrived.
  int Count(int32_t type, int32_t a, int32_t b) const {
    std::lock_guard<std::mutex> guard(mutex_);
    int count = 0;
    for (const auto& event : events_) {
      count += event == std::array<int32_t, 3>{type, a, b};
    }
    return count;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::array<int32_t, 3>> events_;
};

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done() && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

inline int CountPackets(const std::string& file, const char* stream) {
  const auto result =
      RunShellWithErrors(std::string("ffprobe -v error -select_streams ") + stream +
                         " -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + file);
  return result.status == 0 ? std::atoi(result.output.c_str()) : -1;
}

// The recording decodes without a word from ffmpeg.
inline void ExpectDecodes(const std::string& file) {
  const auto decode = RunShellWithErrors("ffmpeg -v error -i " + file + kDecodeToNothing);
  EXPECT_EQ(decode.status, 0) << file;
  EXPECT_EQ(decode.output, "") << file;
}

// What the publishing loop offered and how the queue answered.
struct Offered {
  int video = 0;
  int videoAccepted = 0;  // SendVideo returned 1
  int audio = 0;
  int audioRefused = 0;
};

class PublishingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    rtmpUrl_ = Env("KAVO_RTMP_URL");
    recordDir_ = Env("KAVO_RTMP_RECORD_DIR");
    ASSERT_FALSE(rtmpUrl_.empty()) << "KAVO_RTMP_URL is not set: start scripts/services";
    ASSERT_FALSE(recordDir_.empty()) << "KAVO_RTMP_RECORD_DIR is not set";
    const std::string port = rtmpUrl_.substr(rtmpUrl_.rfind(':') + 1);
    rtmpPort_ = std::atoi(port.c_str());
    std::string folder = (fs::temp_directory_path() / "kavo-transmit-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    folder_ = folder;
    // Large pictures: about 270 kbit/s, so a slow uplink backs up within
    // seconds even after the publisher's own socket buffer has filled.
    video_ = encoded_media::MakeH264(folder_, 1280, 720, kFrameRate, 12);
    audio_ = encoded_media::MakeAac(folder_, 12);
    ASSERT_GT(video_.accessUnits.size(), 100u);
    ASSERT_GT(audio_.size(), 200u);
    sequenceHeader_.assign(kSequenceHeaderRecordSize, 0);
    const auto length = static_cast<int32_t>(video_.sequenceHeader.size());
    std::memcpy(&sequenceHeader_[kSequenceHeaderLengthOffset], &length, 4);
    std::memcpy(&sequenceHeader_[kSequenceHeaderDataOffset], video_.sequenceHeader.data(),
                video_.sequenceHeader.size());
    {
      std::lock_guard<std::mutex> guard(g_logMutex);
      g_log.clear();
    }
    SetLogSink(CaptureLog);
  }
  void TearDown() override {
    SetLogSink(nullptr);
    if (HasFailure()) {
      std::lock_guard<std::mutex> guard(g_logMutex);
      for (const auto& line : g_log) {
        std::fputs(line.c_str(), stderr);
      }
    }
    fs::remove_all(folder_);
  }

  // A factory with the RTMP layer, publishing `stream` at the given port of
  // 127.0.0.1, connected.
  std::unique_ptr<TransmitFactory> StartPublishing(int port, const std::string& stream) {
    return StartPublishingTo("rtmp://127.0.0.1:" + std::to_string(port) + "/live/" + stream);
  }

  // A factory with the RTMP layer publishing to url, connected.
  std::unique_ptr<TransmitFactory> StartPublishingTo(const std::string& url) {
    auto factory = StartFactory(url);
    EXPECT_TRUE(WaitFor([&] { return factory->Connected(); }, std::chrono::seconds(10)));
    return factory;
  }

  // A factory with the RTMP layer, set to publish to url; it connects in
  // the background.
  std::unique_ptr<TransmitFactory> StartFactory(const std::string& url) {
    auto factory = std::make_unique<TransmitFactory>(CreateRtmpStreamLayer, GetTickCount);
    factory->Statistics().audioSeen = true;
    RtmpServerSettings server{};
    for (size_t i = 0; i < url.size(); ++i) {
      server.url[i] = static_cast<char16_t>(url[i]);
    }
    factory->SetServer(server);
    factory->SetSequenceHeader(sequenceHeader_.data());
    factory->SetNotifyTarget(&notify_);
    EXPECT_TRUE(factory->Init());
    EXPECT_TRUE(factory->BeginPublish());
    return factory;
  }

  // Hands video and audio frames to the queue at their real pace, starting
  // over at the end (the video starts with a key frame, so that is seamless).
  Offered Feed(TransmitFactory& factory, std::chrono::milliseconds duration) {
    Offered offered;
    const auto start = Clock::now();
    size_t nextVideo = 0;
    size_t nextAudio = 0;
    EncodedAudio audio;
    audio.data = std::make_unique<uint8_t[]>(2048);
    audio.capacity = 2048;
    while (Clock::now() - start < duration) {
      const double elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (nextVideo * 1000.0 / kFrameRate <= elapsedMs) {
        ++offered.video;
        const auto& frame = video_.accessUnits[nextVideo++ % video_.accessUnits.size()];
        offered.videoAccepted += factory.SendVideo(*frame, kFrameRate) == 1;
      }
      if (nextAudio * 1024 * 1000.0 / 22050 <= elapsedMs) {
        const auto& frame = audio_[nextAudio++ % audio_.size()];
        std::memcpy(audio.data.get(), frame.data(), frame.size());
        audio.length = static_cast<int32_t>(frame.size());
        ++offered.audio;
        offered.audioRefused += !factory.SendAudio(audio);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return offered;
  }

  static void StopPublishing(TransmitFactory& factory) {
    factory.EndPublish();
    WaitFor([&] { return !factory.Connected(); }, std::chrono::seconds(5));
    factory.RequestStop();
    factory.WaitAndClose();
  }

  // The file nginx recorded for the stream, once it is complete.
  std::string RecordedFile(const std::string& stream) {
    std::string found;
    WaitFor(
        [&] {
          for (const auto& entry : fs::directory_iterator(recordDir_)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(stream + "-", 0) == 0 && name.size() > 4 &&
                name.substr(name.size() - 4) == ".flv") {
              found = entry.path().string();
            }
          }
          return !found.empty();
        },
        std::chrono::seconds(10));
    // nginx completes the file when the stream ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return found;
  }

  // Publishes for 25 s through a relay that carries about 40 kbit/s to
  // targetPort (urlThroughRelay makes the URL from the relay's port): the
  // audio fits, the video does not. Audio is never refused, video is cut,
  // and what reaches nginx decodes: whole groups went, so nothing left
  // refers to a picture that never came.
  void ExpectSlowLinkCutsVideoByGroups(int targetPort, const std::string& stream,
                                       const std::function<std::string(int)>& urlThroughRelay) {
    auto relay = std::make_unique<RelayProcess>(std::vector<std::string>{
        "--target-port", std::to_string(targetPort), "--rate", "5000", "--buffer", "8192"});
    ASSERT_GT(relay->Port(), 0);
    auto factory = StartPublishingTo(urlThroughRelay(relay->Port()));
    ASSERT_TRUE(factory->Connected());
    const Offered offered = Feed(*factory, std::chrono::seconds(25));
    EXPECT_EQ(offered.audioRefused, 0);
    EXPECT_GT(factory->QueuedAudio(), 0);
    const int queuedVideo = factory->QueuedVideo();
    StopPublishing(*factory);
    // Ends the stream at nginx, which completes the file; what the relay
    // still held is lost, in whole messages.
    relay.reset();

    // Cut by the group rule (skipped, reported as taken) or refused and purged.
    EXPECT_GT(offered.video - factory->Statistics().videoSent - queuedVideo, 0);
    const std::string file = RecordedFile(stream);
    ASSERT_FALSE(file.empty());
    EXPECT_GT(CountPackets(file, "a"), 0);
    ExpectDecodes(file);
  }

  static std::string StreamName(const char* base) {
    return std::string(base) + std::to_string(getpid()) + "x" + std::to_string(GetTickCount());
  }

  std::string rtmpUrl_;
  std::string recordDir_;
  int rtmpPort_ = 0;
  std::string folder_;
  encoded_media::H264Stream video_;
  std::vector<std::vector<uint8_t>> audio_;
  std::vector<uint8_t> sequenceHeader_;
  RecordingNotify notify_;
};

}  // namespace publishing
