// SPDX-License-Identifier: GPL-2.0-or-later
// A whole broadcast through the host interface: the desktop and the test
// tone published to a real nginx-rtmp, pulled back live while it runs,
// recorded locally, and read back by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <librtmp/amf.h>
#include <librtmp/rtmp.h>

#include "audio_engine.h"
#include "core/new_video_instance.h"
#include "core_test_support.h"
#include "runtime/debug_log.h"
#include "shell_command.h"
#include "test_screen.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Has ffprobe print one decode time in seconds per line and returns them in file order, not
// sorted. No output gives an empty vector, while a line that is not a number makes std::stod
// throw.
std::vector<double> PacketTimes(const fs::path& file, const char* stream) {
  std::vector<double> times;
  const std::string text = ShellOutput("ffprobe -v error -select_streams " + std::string(stream) +
                                       " -show_entries packet=dts_time -of csv=p=0 '" + file.string() + "'");
  size_t position = 0;
  while (position < text.size()) {
    // On a last line without a newline, end is npos; the huge count passed to substr is then cut
    // to what is left of the text.
    const size_t end = text.find('\n', position);
    const std::string line = text.substr(position, end - position);
    if (!line.empty()) {
      times.push_back(std::stod(line));
    }
    position = end == std::string::npos ? text.size() : end + 1;
  }
  return times;
}

// The steps between consecutive packets, smallest first.
std::vector<double> SortedSteps(const std::vector<double>& times) {
  // n times give n - 1 steps, and fewer than two give none. Callers read the median from the
  // middle and the extremes from the ends; a stamp that runs backwards shows up as a negative step
  // at the front.
  std::vector<double> steps;
  for (size_t i = 1; i < times.size(); ++i) {
    steps.push_back(times[i] - times[i - 1]);
  }
  std::sort(steps.begin(), steps.end());
  return steps;
}

// The property names of the first onMetaData a live player is given,
// read with librtmp's own client and AMF decoder.
std::vector<std::string> PullMetadataKeys(const std::string& url) {
  std::vector<std::string> keys;
  RTMP* rtmp = RTMP_Alloc();
  RTMP_Init(rtmp);
  // RTMP_SetupURL parses this buffer in place and keeps pointers into it, so the string has to be
  // writable and outlive the connection.
  std::string setup = url + " live=1 timeout=10";
  if (RTMP_SetupURL(rtmp, setup.data()) && RTMP_Connect(rtmp, nullptr) && RTMP_ConnectStream(rtmp, 0)) {
    RTMPPacket packet = {};
    // Each call reads one chunk, so a message longer than the chunk size uses up several of the
    // 200 rounds. If connecting fails or no metadata comes, the result is empty.
    for (int i = 0; i < 200 && keys.empty() && RTMP_ReadPacket(rtmp, &packet); ++i) {
      if (!RTMPPacket_IsReady(&packet)) {
        continue;
      }
      if (packet.m_packetType == RTMP_PACKET_TYPE_INFO) {
        AMFObject object;
        // The message body is a row of values without names, hence FALSE. Plain values such as the
        // leading string are passed over below; the keys are taken from the objects or arrays that
        // follow it.
        if (AMF_Decode(&object, packet.m_body, static_cast<int>(packet.m_nBodySize), FALSE) >= 0) {
          for (int p = 0; p < object.o_num; ++p) {
            AMFObjectProperty* property = AMF_GetProp(&object, nullptr, p);
            if (property->p_type == AMF_OBJECT || property->p_type == AMF_ECMA_ARRAY) {
              for (int k = 0; k < property->p_vu.p_object.o_num; ++k) {
                const AVal& name = AMF_GetProp(&property->p_vu.p_object, nullptr, k)->p_name;
                // AMF names carry a length and no terminator, and they point into the packet body,
                // so they are copied before the packet is freed.
                keys.emplace_back(name.av_val, static_cast<size_t>(name.av_len));
              }
            }
          }
          AMF_Reset(&object);
        }
      }
      RTMPPacket_Free(&packet);
    }
  }
  RTMP_Close(rtmp);
  RTMP_Free(rtmp);
  return keys;
}

// The newest file nginx recorded for the stream.
fs::path ServerRecording(const std::string& stream) {
  fs::path newest;
  const char* folder = getenv("KAVO_RTMP_RECORD_DIR");
  if (folder == nullptr) {
    return newest;
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    // rfind from position 0 is a prefix test, so whatever the server appends to the stream name
    // does not matter. The empty check comes first because an empty path has no write time to
    // compare.
    if (entry.path().filename().string().rfind(stream, 0) == 0 &&
        (newest.empty() || entry.last_write_time() > fs::last_write_time(newest))) {
      newest = entry.path();
    }
  }
  return newest;
}

// Each test body begins with a broadcast already connected: SetUp starts the preview, then
// publishing, and waits for the server's answer. A failed assertion there skips the body, but
// TearDown still runs.
class LiveBroadcastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogSink(&CaptureLog);
    const char* base = getenv("KAVO_RTMP_URL");
    ASSERT_NE(base, nullptr) << "no RTMP server: start the test services";
    ASSERT_TRUE(screen_.Open(getenv("DISPLAY"))) << screen_.error();
    screen_.CreateWindow(700, 80, 320, 240,
                         {{20, 20, 100, 100, {200, 40, 40}}, {160, 60, 120, 150, {40, 200, 90}}});
    host_ = screen_.CreateWindow(0, 0, 320, 240, {});
    // The process id and a random number keep runs and tests apart, since ServerRecording finds
    // the file by this name alone.
    stream_ = "broadcast-" + std::to_string(getpid()) + "-" + std::to_string(rand());
    url_ = std::string(base) + "/" + stream_;
    folder_ = fs::temp_directory_path() / ("kavo-live-" + stream_);
    fs::create_directories(folder_);

    core_ = new NewVideoInstance();
    core_->SetNotify(&events_);
    RtmpServerSettings server = {};
    // The copy writes no terminator; the zero-filled struct supplies it, so the URL must be
    // shorter than the field.
    std::copy(url_.begin(), url_.end(), server.url);
    ASSERT_TRUE(core_->SetRTMPServer(&server));
    core_->SetAudioCapDevice(kAudioTestToneId);
    // Left, top, right, bottom: 700 + 320 = 1020 and 80 + 240 = 320, exactly the coloured window
    // created above.
    const Rect region = {700, 80, 1020, 320};
    ASSERT_TRUE(core_->SwitchToDesktop(true, DefaultRootWindow(screen_.display()), &region));
    ASSERT_TRUE(core_->Initialized());
    ASSERT_EQ(core_->StartPreview(host_, &previewRect_), 0);
    ASSERT_TRUE(core_->StartPublish(host_, &previewRect_));
    ASSERT_TRUE(events_.WaitFor(EventServerConnect, 20s));
    ASSERT_EQ(events_.Of(EventServerConnect)[0].a, 0) << "error " << events_.Of(EventServerConnect)[0].b;
  }

  void TearDown() override {
    // Still null when SetUp stopped before creating the instance.
    if (core_ != nullptr) {
      core_->StopPublish();
      core_->Cleanup();
      delete core_;
    }
    // Reset only after the instance is gone, so that its last log lines still reach CaptureLog.
    SetLogSink(nullptr);
    fs::remove_all(folder_);
  }

  TestScreen screen_;
  Window host_ = 0;
  std::string stream_;
  std::string url_;
  fs::path folder_;
  IKVideoCoreBase* core_ = nullptr;
  // Takes the address of the pointer, because the instance does not exist yet when the members are
  // built.
  HostEvents events_{&core_};
  const Rect previewRect_ = {0, 0, 320, 240};
};

TEST_F(LiveBroadcastTest, TwentySecondsArriveDecodableAndAreRecordedLocally) {
  // Pulled back live while the broadcast runs: the stream decodes and the
  // server hands on our metadata.
  auto live = std::async(std::launch::async, [this] {
    // Error text and exit status end up in one string, so a pull without errors yields exactly
    // "status=0"; a run cut off by timeout yields 124 instead.
    return ShellOutput("timeout 20 ffmpeg -v error -rw_timeout 10000000 -i '" + url_ +
                       "' -t 4 -fps_mode vfr -f null - 2>&1; echo status=$?");
  });
  // Futures from std::async wait for their thread when destroyed, so even an early assertion
  // failure does not leave a thread using url_ after the fixture.
  auto metadata = std::async(std::launch::async, [this] { return PullMetadataKeys(url_); });

  const fs::path local = folder_ / "live.flv";
  std::this_thread::sleep_for(2s);  // well inside the broadcast's first group
  ASSERT_TRUE(core_->StartRecord(local.u16string().c_str()));
  std::this_thread::sleep_for(20s);
  core_->StopRecord();

  const auto ended = events_.Of(EventRecordStatus);
  // A single event means that no write error was reported before the final one, which has a = 0
  // and the path's address in c.
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].a, 0);
  EXPECT_EQ(ended[0].b, 7);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(ended[0].c)), local.u16string());

  EXPECT_EQ(live.get(), "status=0\n");
  const std::vector<std::string> keys = metadata.get();
  // With the 23 different names looked up below, this count also rules out extra and repeated
  // properties.
  EXPECT_EQ(keys.size(), 23u);
  for (const char* key : {"author",
                          "copyright",
                          "description",
                          "keywords",
                          "rating",
                          "title",
                          "presetname",
                          "creationdate",
                          "videodevice",
                          "framerate",
                          "width",
                          "height",
                          "videocodecid",
                          "videodatarate",
                          "avclevel",
                          "avcprofile",
                          "videokeyframe_frequency",
                          "audiodevice",
                          "audiosamplerate",
                          "audiochannels",
                          "audioinputvolume",
                          "audiocodecid",
                          "audiodatarate"}) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
  }

  // The live pulls have been collected by now; they need the broadcast running.
  core_->StopPublish();
  core_->StopPreview();
  std::this_thread::sleep_for(1s);  // nginx closes its recording

  const fs::path received = ServerRecording(stream_);
  ASSERT_FALSE(received.empty());
  for (const fs::path& file : {received, local}) {
    SCOPED_TRACE(file.string());
    const std::string streams = ShellOutput(
        "ffprobe -v error -show_entries stream=codec_name,profile,width,height,"
        "sample_rate,channels -of compact '" +
        file.string() + "'");
    EXPECT_NE(streams.find("codec_name=h264"), std::string::npos) << streams;
    EXPECT_NE(streams.find("width=320|height=240"), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_name=aac|profile=LC"), std::string::npos) << streams;
    EXPECT_NE(streams.find("sample_rate=22050|channels=1"), std::string::npos) << streams;
    // A live capture has a variable frame rate: let the null output keep
    // the stream's own time stamps instead of a guessed frame grid.
    EXPECT_EQ(ShellOutput("ffmpeg -v error -i '" + file.string() + "' -fps_mode vfr -f null - 2>&1"), "");
    const std::vector<double> video = PacketTimes(file, "v");
    const std::vector<double> audio = PacketTimes(file, "a");
    // About 20 s at 100 ms a step is some 200 pictures, and 20 * 22050 / 1024 is about 430 audio
    // packets; both floors leave room for a slow machine.
    ASSERT_GT(video.size(), 100u);
    ASSERT_GT(audio.size(), 300u);
    // The capture sleeps 95 ms after each frame: steps of 100 ms, more on
    // a busy machine or under a sanitizer (fewer frames then, not a hole).
    const std::vector<double> videoSteps = SortedSteps(video);
    const std::vector<double> audioSteps = SortedSteps(audio);
    EXPECT_GE(videoSteps[videoSteps.size() / 2], 0.095);
    EXPECT_LT(videoSteps[videoSteps.size() / 2], 0.2);
    EXPECT_LT(videoSteps.back(), 1.0) << "pictures lost on the way";
    EXPECT_GT(video.back() - video.front(), 19.0);
    if (file == local) {
      // Started in the middle of a group, the file still has pictures from
      // its first moments on.
      EXPECT_LT(video.front() - audio.front(), 0.5);
    }
    // Stamped by the samples they carry: 1024 at 22050 Hz.
    EXPECT_NEAR(audioSteps[audioSteps.size() / 2], 0.046, 0.002);
    EXPECT_GT(audioSteps.front(), 0.0) << "an audio stamp repeated";
  }
  const std::string duration =
      ShellOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + local.string() + "'");
  EXPECT_NEAR(std::stod(duration), 20.0, 0.5);
}

TEST_F(LiveBroadcastTest, FullDiskIsReportedAndPublishingGoesOn) {
  // Opening /dev/full succeeds and every write to it fails with "no space left", so the start is
  // accepted and the error comes later.
  ASSERT_TRUE(core_->StartRecord(u"/dev/full"));
  std::this_thread::sleep_for(3s);
  const int32_t sentBefore = TransmitFactory::Instance().Statistics().videoSent.load();
  std::this_thread::sleep_for(2s);
  core_->StopRecord();
  const auto reports = events_.Of(EventRecordStatus);
  // One report while recording and one from the stop, at least. The field c differs between them:
  // elapsed seconds in the first, the path's address in the last.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front().a, 1);
  EXPECT_EQ(reports.front().b, 7);
  EXPECT_LT(reports.front().c, 10);  // whole seconds into the recording
  EXPECT_EQ(reports.back().a, 1);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(reports.back().c)), u"/dev/full");
  EXPECT_EQ(core_->GetState(), 2);
  // More video sent during the two seconds after the snapshot shows that the failed recording did
  // not stall the send queue.
  EXPECT_GT(TransmitFactory::Instance().Statistics().videoSent.load(), sentBefore);
}

}  // namespace
