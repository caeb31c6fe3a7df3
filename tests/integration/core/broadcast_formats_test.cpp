// SPDX-License-Identifier: GPL-2.0-or-later
// Broadcast formats chosen by the host: refusals, a format change while
// previewing, and 1280x720 and 1920x1080 (the 1280x720 screen scaled up)
// at 30 frames a second with 44100 Hz stereo published to a real
// nginx-rtmp and recorded locally, read back by ffprobe and ffmpeg. Each
// broadcast runs 12 s over a band of moving noise, so that the encoder
// has to spend its bit rate.
#include <gtest/gtest.h>

#include <unistd.h>

#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio_engine.h"
#include "core/new_video_instance.h"
#include "core_test_support.h"
#include "runtime/debug_log.h"
#include "test_screen.h"
#include "unit/codec/support/codec_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sanitized builds run several times slower: their frame and bit rates
// say nothing about the module's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFullSpeedBuild = false;
#else
constexpr bool kFullSpeedBuild = true;
#endif

// nginx records from the first key frame after the publish began, up to
// 150 frames in: a sanitized build makes fewer frames a second, so it
// broadcasts longer to reach one.
constexpr int kBroadcastSeconds = kFullSpeedBuild ? 12 : 30;

struct Size {
  int width, height;
};

constexpr Size kScreen = {1280, 720};  // the test services' screen

// Width and height from a JPEG's start-of-frame segment.
Size JpegSize(const std::vector<uint8_t>& jpeg) {
  for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      return {jpeg[i + 7] << 8 | jpeg[i + 8], jpeg[i + 5] << 8 | jpeg[i + 6]};
    }
  }
  return {0, 0};
}

// A band of fresh noise over the top half of a window, a few times a
// second, drawn through a connection of its own.
class NoiseBand {
 public:
  NoiseBand(const std::string& display, Window window, int width, int height)
      : thread_([=, this] { Paint(display, window, width, height); }) {}
  ~NoiseBand() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Paint(const std::string& name, Window window, int width, int height) {
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) {
      return;
    }
    const int screen = DefaultScreen(display);
    std::vector<uint32_t> pixels(size_t(width) * height);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                 ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), width, height, 32, 0);
    const GC gc = XCreateGC(display, window, 0, nullptr);
    std::minstd_rand random(7);
    while (!stop_) {
      for (uint32_t& pixel : pixels) {
        pixel = random() & 0xFFFFFF;
      }
      XPutImage(display, window, gc, image, 0, 0, 0, 0, width, height);
      XSync(display, False);
      std::this_thread::sleep_for(60ms);
    }
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
    XFreeGC(display, gc);
    XCloseDisplay(display);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What ffprobe reads of a recording: its streams, and the video packets'
// times and sizes.
struct Probed {
  std::string streams;
  std::vector<double> times;
  std::vector<double> bytes;
};

Probed Probe(const fs::path& file) {
  Probed probed;
  probed.streams = RunShellWithErrors(
                       "ffprobe -v error -show_entries stream=codec_name,profile,width,height,"
                       "sample_rate,channels -of compact '" +
                       file.string() + "'")
                       .output;
  const std::string packets = RunShellWithErrors(
                                  "ffprobe -v error -select_streams v -show_entries "
                                  "packet=dts_time,size -of csv=p=0 '" +
                                  file.string() + "'")
                                  .output;
  double time = 0, size = 0;
  for (const char* at = packets.c_str(); std::sscanf(at, "%lf,%lf", &time, &size) == 2;) {
    probed.times.push_back(time);
    probed.bytes.push_back(size);
    at = std::strchr(at, '\n');
    if (at == nullptr) {
      break;
    }
    ++at;
  }
  return probed;
}

// The file's sound is the AAC-LC stream described (as ffprobe's compact
// line puts it) and decodes without an error.
void ExpectSoundDecodes(const fs::path& file, const std::string& stream) {
  const std::string streams = Probe(file).streams;
  EXPECT_NE(streams.find("codec_name=aac|profile=LC|" + stream), std::string::npos) << streams;
  const std::string errors =
      RunShellWithErrors("ffmpeg -v error -i '" + file.string() + "' -vn -f null -").output;
  EXPECT_TRUE(errors.empty()) << errors.substr(0, errors.find('\n'));
}

fs::path ServerRecording(const std::string& stream) {
  const char* folder = std::getenv("KAVO_RTMP_RECORD_DIR");
  if (folder == nullptr) {
    return {};
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(stream + "-", 0) == 0) {
      return entry.path();
    }
  }
  return {};
}

class BroadcastFormatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogSink(&CaptureLog);
    ASSERT_NE(std::getenv("KAVO_RTMP_URL"), nullptr) << "no RTMP server: start the test services";
    folder_ = fs::temp_directory_path() / ("kavo-formats-" + std::to_string(getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    if (core_ != nullptr) {
      core_->Cleanup();
      delete core_;
    }
    SetLogSink(nullptr);
    fs::remove_all(folder_);
  }

  // A core with the whole 1280x720 test screen as its region,
  // initialised; the host window is small, in the top-left corner.
  void StartCore() {
    ASSERT_TRUE(screen_.Open(getenv("DISPLAY"))) << screen_.error();
    picture_ = screen_.CreateWindow(0, 0, kScreen.width, kScreen.height, {});
    host_ = screen_.CreateWindow(0, 0, 64, 48, {});
    core_ = new NewVideoInstance();
    core_->SetNotify(&events_);
    core_->SetAudioCapDevice(kAudioTestToneId);
    const Rect region = {0, 0, kScreen.width, kScreen.height};
    ASSERT_TRUE(core_->SwitchToDesktop(true, DefaultRootWindow(screen_.display()), &region));
    ASSERT_TRUE(core_->Initialized());
  }

  Size SnapshotSize() {
    std::vector<uint8_t> jpeg(4 << 20);
    int32_t written = 0;
    if (!core_->GetShotImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()), &written)) {
      return {0, 0};
    }
    jpeg.resize(static_cast<size_t>(written));
    return JpegSize(jpeg);
  }
  // The snapshot's size once it is that wide, or as it is after 5 s: the
  // first picture of a preview comes later on a slow run.
  Size SnapshotSizeOnce(int width) {
    Size size = {0, 0};
    WaitUntil([&] {
      size = SnapshotSize();
      return size.width == width;
    });
    return size;
  }

  // Previews and publishes to the stream of the test server, connected.
  void PreviewAndPublish(const std::string& stream) {
    RtmpServerSettings server = {};
    const std::string url = std::string(std::getenv("KAVO_RTMP_URL")) + "/" + stream;
    std::copy(url.begin(), url.end(), server.url);
    ASSERT_TRUE(core_->SetRTMPServer(&server));
    ASSERT_EQ(core_->StartPreview(host_, &preview_), 0);
    ASSERT_TRUE(core_->StartPublish(host_, &preview_));
    ASSERT_TRUE(events_.WaitFor(EventServerConnect, 20s));
    ASSERT_EQ(events_.Of(EventServerConnect)[0].a, 0);
  }

  // Publishes and records kBroadcastSeconds of the format, with noise over
  // the top half of the picture, then checks what nginx received and what
  // was recorded: at least minimumFps, and the level's bit rate for the
  // frames that came (the encoder spends it per frame of 30).
  void BroadcastAndCheck(int width, int height, int targetKbps, double minimumFps) {
    ASSERT_TRUE(core_->SetVideoFormat(width, height, 30));
    ASSERT_TRUE(core_->SetAudioFormat(2, 16, 44100));
    const std::string stream = "formats-" + std::to_string(width) + "-" + std::to_string(getpid());
    ASSERT_NO_FATAL_FAILURE(PreviewAndPublish(stream));
    const fs::path local = folder_ / (stream + ".flv");
    {
      NoiseBand noise(getenv("DISPLAY"), picture_, kScreen.width, kScreen.height / 2);
      ASSERT_TRUE(core_->StartRecord(local.u16string().c_str()));
      std::this_thread::sleep_for(std::chrono::seconds(kBroadcastSeconds));
      core_->StopRecord();
    }
    const Size snapshot = SnapshotSize();
    EXPECT_EQ(snapshot.width, width / 2);
    EXPECT_EQ(snapshot.height, height / 2);
    core_->StopPublish();
    core_->StopPreview();
    std::this_thread::sleep_for(1s);  // nginx closes its recording

    const fs::path received = ServerRecording(stream);
    ASSERT_FALSE(received.empty());
    const std::string size = "width=" + std::to_string(width) + "|height=" + std::to_string(height);
    for (const fs::path& file : {received, local}) {
      SCOPED_TRACE(file.filename().string());
      const Probed probed = Probe(file);
      EXPECT_NE(probed.streams.find("codec_name=h264"), std::string::npos) << probed.streams;
      EXPECT_NE(probed.streams.find(size), std::string::npos) << probed.streams;
      EXPECT_NE(probed.streams.find("codec_name=aac|profile=LC|sample_rate=44100|channels=2"),
                std::string::npos)
          << probed.streams;
      EXPECT_EQ(
          RunShellWithErrors("ffmpeg -v error -i '" + file.string() + "' -fps_mode vfr -f null -").output,
          "");
      if (!kFullSpeedBuild) {
        continue;
      }
      // Frames a second and the bit rate from the second second of video on.
      ASSERT_GT(probed.times.size(), 60u);
      size_t first = 0;
      while (first < probed.times.size() && probed.times[first] < probed.times.front() + 1.0) {
        ++first;
      }
      const double seconds = probed.times.back() - probed.times[first];
      ASSERT_GT(seconds, 5.0);
      double bytes = 0;
      for (size_t i = first; i + 1 < probed.bytes.size(); ++i) {
        bytes += probed.bytes[i];
      }
      const double fps = (probed.times.size() - 1 - first) / seconds;
      const double kbps = bytes * 8 / seconds / 1000;
      std::printf("%s: %.1f fps, %.0f kbit/s over %.1f s\n", file.filename().c_str(), fps, kbps, seconds);
      EXPECT_GE(fps, minimumFps);
      EXPECT_LE(fps, 31.0);
      const double expectedKbps = targetKbps * std::min(fps, 30.0) / 30.0;
      EXPECT_NEAR(kbps, expectedKbps, expectedKbps * 0.15);
    }
  }

  TestScreen screen_;
  Window picture_ = 0;
  Window host_ = 0;
  fs::path folder_;
  IKVideoCoreBase* core_ = nullptr;
  HostEvents events_{&core_};
  const Rect preview_ = {0, 0, 64, 48};
};

TEST_F(BroadcastFormatsTest, RefusedFormatsLeaveThePictureAndAChangeWaitsForTheNextPreview) {
  StartCore();
  const int loggedBefore = LogCount("vc: SetVideoFormat()");
  const int refused[][3] = {{321, 240, 10},   {320, 241, 10},   {158, 120, 10}, {160, 118, 10},
                            {1922, 1080, 30}, {1920, 1082, 30}, {1280, 720, 0}, {1280, 720, 61}};
  for (const auto& f : refused) {
    EXPECT_FALSE(core_->SetVideoFormat(f[0], f[1], f[2])) << f[0] << "x" << f[1] << "x" << f[2];
  }
  EXPECT_EQ(LogCount("vc: SetVideoFormat()") - loggedBefore, 8);
  ASSERT_EQ(core_->StartPreview(host_, &preview_), 0);
  EXPECT_EQ(SnapshotSizeOnce(160).width, 160) << "the default 320x240 picture";

  ASSERT_TRUE(core_->SetVideoFormat(640, 360, 10));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(SnapshotSize().width, 160) << "not while the preview runs";
  core_->StopPreview();
  const Rect region = {0, 0, kScreen.width, kScreen.height};
  ASSERT_TRUE(core_->SwitchToDesktop(true, DefaultRootWindow(screen_.display()), &region));
  ASSERT_EQ(core_->StartPreview(host_, &preview_), 0);
  const Size next = SnapshotSizeOnce(320);
  EXPECT_EQ(next.width, 320);
  EXPECT_EQ(next.height, 180);
  core_->StopPreview();
}

// The sound of a recording made while previewing is encoded only once the
// broadcast starts: the file must announce that broadcast's format.
TEST_F(BroadcastFormatsTest, ARecordingStartedBeforePublishingAnnouncesTheAudioItCarries) {
  StartCore();
  RtmpServerSettings server = {};
  const std::string url =
      std::string(std::getenv("KAVO_RTMP_URL")) + "/record-first-" + std::to_string(getpid());
  std::copy(url.begin(), url.end(), server.url);
  ASSERT_TRUE(core_->SetRTMPServer(&server));
  for (const bool chosenBeforeRecording : {true, false}) {
    SCOPED_TRACE(chosenBeforeRecording ? "44100 Hz stereo chosen before StartRecord" : "chosen after it");
    const Rect region = {0, 0, kScreen.width, kScreen.height};
    ASSERT_TRUE(core_->SwitchToDesktop(true, DefaultRootWindow(screen_.display()), &region));
    core_->SetAudioFormat(0, 0, 0);  // the default stream
    if (chosenBeforeRecording) {
      ASSERT_TRUE(core_->SetAudioFormat(2, 16, 44100));
    }
    ASSERT_EQ(core_->StartPreview(host_, &preview_), 0);
    const fs::path local = folder_ / (chosenBeforeRecording ? "before.flv" : "after.flv");
    ASSERT_TRUE(core_->StartRecord(local.u16string().c_str()));
    if (!chosenBeforeRecording) {
      ASSERT_TRUE(core_->SetAudioFormat(2, 16, 44100));
    }
    events_.Clear();
    ASSERT_TRUE(core_->StartPublish(host_, &preview_));
    ASSERT_TRUE(events_.WaitFor(EventServerConnect, 20s));
    ASSERT_EQ(events_.Of(EventServerConnect)[0].a, 0);
    std::this_thread::sleep_for(4s);
    core_->StopRecord();
    core_->StopPublish();
    core_->StopPreview();

    ExpectSoundDecodes(local, "sample_rate=44100|channels=2");
  }
}

// The server and the recording were told the broadcast's sound format at
// their start: a second StartPublish with another one chosen keeps it.
TEST_F(BroadcastFormatsTest, ASecondStartPublishKeepsTheSoundOfTheRunningBroadcast) {
  StartCore();
  const std::string stream = "second-publish-" + std::to_string(getpid());
  ASSERT_NO_FATAL_FAILURE(PreviewAndPublish(stream));
  const fs::path local = folder_ / (stream + ".flv");
  ASSERT_TRUE(core_->StartRecord(local.u16string().c_str()));
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(core_->SetAudioFormat(2, 16, 48000));
  ASSERT_TRUE(core_->StartPublish(host_, &preview_));
  std::this_thread::sleep_for(3s);
  core_->StopRecord();
  core_->StopPublish();
  core_->StopPreview();
  std::this_thread::sleep_for(1s);  // nginx closes its recording

  const fs::path received = ServerRecording(stream);
  ASSERT_FALSE(received.empty());
  for (const fs::path& file : {received, local}) {
    SCOPED_TRACE(file.filename().string());
    ExpectSoundDecodes(file, "sample_rate=22050|channels=1");
  }
}

TEST_F(BroadcastFormatsTest, Hd720WithStereoArrivesAtThirtyFramesAndItsBitRate) {
  StartCore();
  BroadcastAndCheck(1280, 720, 3594, 28.5);
}

TEST_F(BroadcastFormatsTest, FullHdScaledUpArrivesAtThirtyFramesAndItsBitRate) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under a sanitizer a 1080p encode is too slow to reach the server in time; "
                  "the 720p case takes the same path";
#endif
  StartCore();
  // A floor short of 30: a busy machine scales and encodes 1080p slower.
  BroadcastAndCheck(1920, 1080, 8000, 24.0);
}

}  // namespace
