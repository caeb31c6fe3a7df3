// SPDX-License-Identifier: GPL-2.0-or-later
// The video core as a host drives it: a host window on a real X server, the
// desktop as the source, a real RTMP server to publish to, a real sound
// server with a test microphone.
// GoogleTest first: Xlib's None macro would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_engine.h"
#include "core/new_video_instance.h"
#include "core_test_support.h"
#include "preview/gui_alpha_factory.h"
#include "pulse_tone_player.h"
#include "runtime/debug_log.h"
#include "test_screen.h"

namespace {

using namespace std::chrono_literals;

// The picture the region shows: four coloured quarters on a grey ground.
const std::vector<FilledRect> kRegionPicture = {
    {0, 0, 320, 240, {128, 128, 128}},   {10, 10, 140, 100, {230, 30, 30}},
    {170, 10, 140, 100, {30, 200, 40}},  {10, 120, 140, 70, {40, 60, 220}},
    {170, 120, 140, 70, {240, 230, 20}},
};
constexpr int kRegionX = 700, kRegionY = 80;

class VideoCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> guard(g_logMutex);
      g_log.clear();
    }
    SetLogSink(&CaptureLog);
    ASSERT_TRUE(screen_.Open(getenv("DISPLAY"))) << screen_.error();
    region_ = screen_.CreateWindow(kRegionX, kRegionY, 320, 240, kRegionPicture);
    host_ = screen_.CreateWindow(0, 0, 640, 480, {});
    core_ = new NewVideoInstance();
    core_->SetNotify(&events_);
  }
  void TearDown() override {
    core_->Cleanup();
    delete core_;
    core_ = nullptr;
    SetLogSink(nullptr);
  }

  void UseRegion() {
    const Rect region = {kRegionX, kRegionY, kRegionX + 320, kRegionY + 240};
    ASSERT_TRUE(core_->SwitchToDesktop(true, DefaultRootWindow(screen_.display()), &region));
  }

  // The host window's pixels as blue, green, red.
  std::vector<uint8_t> HostPixels(int width, int height) {
    return screen_.WindowPixels(host_, width, height);
  }

  // The region picture's colour at (x, y) of the 320 x 240 source.
  static Colour Expected(int x, int y) {
    Colour c = kRegionPicture[0].colour;
    for (const FilledRect& r : kRegionPicture) {
      if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) {
        c = r.colour;
      }
    }
    return c;
  }

  // PSNR of the host's 640 x 480 preview against the 2x stretch of the
  // region, over the part the logo and the time stamp do not cover.
  double PreviewPsnr(int* exactPixels) {
    const std::vector<uint8_t> shown = HostPixels(640, 480);
    double squared = 0;
    int samples = 0;
    *exactPixels = 0;
    for (int y = 0; y < 400; ++y) {
      for (int x = 0; x < 640; ++x) {
        const Colour c = Expected(x / 2, y / 2);
        const uint8_t* p = &shown[(static_cast<size_t>(y) * 640 + x) * 3];
        const int db = p[0] - c.b, dg = p[1] - c.g, dr = p[2] - c.r;
        squared += db * db + dg * dg + dr * dr;
        samples += 3;
        *exactPixels += db == 0 && dg == 0 && dr == 0 ? 1 : 0;
      }
    }
    const double mse = squared / samples;
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  }

  std::string RtmpUrl(const char* stream) {
    const char* base = getenv("KAVO_RTMP_URL");
    return base != nullptr ? std::string(base) + "/" + stream : std::string();
  }

  void SetServer(const std::string& url) {
    RtmpServerSettings server = {};
    std::copy(url.begin(), url.end(), server.url);
    ASSERT_TRUE(core_->SetRTMPServer(&server));
  }

  TestScreen screen_;
  Window region_ = 0;
  Window host_ = 0;
  IKVideoCoreBase* core_ = nullptr;
  HostEvents events_{&core_};
  const Rect previewRect_ = {0, 0, 640, 480};
};

TEST_F(VideoCoreTest, RawPreviewStretchesTheRegionIntoTheHostWindowWithoutEncoding) {
  core_->SetPreviewMode(1);
  core_->EnableAlpha(false);
  UseRegion();
  ASSERT_TRUE(core_->Initialized());
  ASSERT_EQ(core_->StartPreview(host_, &previewRect_), 0);
  EXPECT_EQ(core_->GetState(), 1);
  // A second start while previewing changes nothing.
  EXPECT_EQ(core_->StartPreview(host_, &previewRect_), 0);
  EXPECT_EQ(LogCount("vc: StartPreview() was Preview!"), 1);
  std::this_thread::sleep_for(4s);
  int exact = 0;
  const double psnr = PreviewPsnr(&exact);
  // Nearest-neighbour stretch of an exact capture: every pixel outside
  // the overlays is the source's.
  EXPECT_EQ(exact, 640 * 400) << "PSNR " << psnr;
  // The raw path encodes nothing and raises no statistics event.
  EXPECT_TRUE(events_.Of(EventStatistics).empty());
  EXPECT_EQ(LogCount("Encodec() error!"), 0);

  // The snapshot: a half-size JPEG of the latest picture, in true colours.
  std::vector<uint8_t> jpeg(65536);
  int32_t written = 0;
  EXPECT_FALSE(core_->GetShotImage(nullptr, 65536, &written));
  EXPECT_FALSE(core_->GetShotImage(jpeg.data(), 19200, &written));
  core_->StopPreview();
  EXPECT_EQ(core_->GetState(), 0);
  // The last picture is kept after capture stops.
  ASSERT_TRUE(core_->GetShotImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()), &written));
  ASSERT_GT(written, 2);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  const std::string path = (std::filesystem::temp_directory_path() / "kavo-core-snapshot.jpg").string();
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite(jpeg.data(), 1, static_cast<size_t>(written), file);
  fclose(file);
  // Decoded by djpeg, not by us.
  FILE* pipe = popen(("djpeg -pnm '" + path + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  int width = 0, height = 0, maximum = 0;
  ASSERT_EQ(fscanf(pipe, "P6 %d %d %d", &width, &height, &maximum), 3);
  fgetc(pipe);
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  ASSERT_EQ(fread(rgb.data(), 1, rgb.size(), pipe), rgb.size());
  pclose(pipe);
  std::filesystem::remove(path);
  EXPECT_EQ(width, 160);
  EXPECT_EQ(height, 120);
  for (const auto& [x, y] :
       std::vector<std::pair<int, int>>{{40, 30}, {120, 30}, {40, 75}, {120, 75}, {80, 112}}) {
    const Colour expected = Expected(x * 2, y * 2);
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * 160 + x) * 3];
    EXPECT_NEAR(p[0], expected.r, 12) << x << "," << y;
    EXPECT_NEAR(p[1], expected.g, 12) << x << "," << y;
    EXPECT_NEAR(p[2], expected.b, 12) << x << "," << y;
  }
}

TEST_F(VideoCoreTest, EncodedPreviewShowsTheDecodedStreamAndReportsStatistics) {
  core_->SetPreviewMode(2);
  core_->EnableAlpha(false);
  UseRegion();
  ASSERT_TRUE(core_->Initialized());
  ASSERT_EQ(core_->StartPreview(host_, &previewRect_), 0);
  ASSERT_TRUE(events_.WaitFor(EventStatistics, 6s));
  // The preview draws on a thread of its own: its first picture may come a
  // little after the first statistics (a sanitized build decodes slowly).
  int exact = 0;
  double psnr = PreviewPsnr(&exact);
  for (const auto until = std::chrono::steady_clock::now() + 5s;
       psnr <= 30.0 && std::chrono::steady_clock::now() < until; psnr = PreviewPsnr(&exact)) {
    std::this_thread::sleep_for(100ms);
  }
  printf("encoded preview PSNR: %.1f dB\n", psnr);
  EXPECT_GT(psnr, 30.0);
  // The one record of the broadcast's figures, the same every time.
  const intptr_t stats = events_.Of(EventStatistics).back().b;
  EXPECT_NE(stats, 0);
  EXPECT_EQ(stats, events_.Of(EventStatistics).front().b);
}

TEST_F(VideoCoreTest, StateMachineAndItsRefusals) {
  UseRegion();
  ASSERT_TRUE(core_->Initialized());
  // A destroyed window.
  const Window gone = screen_.CreateWindow(0, 500, 50, 50, {});
  screen_.Destroy(gone);
  EXPECT_EQ(core_->StartPreview(gone, &previewRect_), 87);
  EXPECT_EQ(core_->GetState(), 0);
  EXPECT_FALSE(core_->StartPublish(host_, &previewRect_));
  EXPECT_EQ(LogCount("vc: StartPublish(): State is State_StopPreview!"), 1);

  ASSERT_EQ(core_->StartPreview(host_, &previewRect_), 0);
  CStreamNotify* inside = dynamic_cast<CStreamNotify*>(core_);
  ASSERT_NE(inside, nullptr);
  // Event 9 never reaches the host; event 5 with a = 0 moves the state to
  // publishing before the host hears of it, but only for a broadcast that
  // was asked for.
  inside->OnNotify(EventInternal, 0, 0, 0);
  EXPECT_TRUE(events_.Of(EventInternal).empty());
  inside->OnNotify(EventServerConnect, 0, 0, 0);
  EXPECT_EQ(core_->GetState(), 1);
  events_.Clear();
  SetServer(RtmpUrl("state-machine"));
  ASSERT_TRUE(core_->StartPublish(host_, &previewRect_));
  ASSERT_TRUE(events_.WaitFor(EventServerConnect, 20s));
  ASSERT_EQ(events_.Of(EventServerConnect)[0].a, 0);
  EXPECT_EQ(events_.Of(EventServerConnect)[0].stateSeen, 2);
  EXPECT_EQ(core_->StartPreview(host_, &previewRect_), 87);
  core_->StopPublish();
  EXPECT_EQ(core_->GetState(), 1);
  // A failed connection leaves the state as it is.
  inside->OnNotify(EventServerConnect, 1, 10, 0);
  EXPECT_EQ(core_->GetState(), 1);
  core_->StopPreview();
  EXPECT_EQ(core_->GetState(), 0);
  EXPECT_FALSE(core_->StartRecord(u"never.flv"));
}

// An event handler stopping the broadcast (say on a failed connect) while
// the host's own thread stops the preview: the preview stays stopped.
TEST_F(VideoCoreTest, StopPublishDuringStopPreviewLeavesThePreviewStopped) {
  UseRegion();
  ASSERT_TRUE(core_->Initialized());
  ASSERT_EQ(core_->StartPreview(host_, &previewRect_), 0);
  SetServer("rtmp://127.0.0.1:1/live/refused");
  ASSERT_TRUE(core_->StartPublish(host_, &previewRect_));
  std::thread handler([this] { core_->StopPublish(); });
  std::this_thread::sleep_for(100ms);  // inside StopPublish's wait for the audio path
  core_->StopPreview();
  handler.join();
  EXPECT_EQ(core_->GetState(), 0);
  UseRegion();  // StopPreview forgets the region
  ASSERT_EQ(core_->StartPreview(host_, &previewRect_), 0);
  EXPECT_EQ(LogCount("vc: StartPreview() was Preview!"), 0) << "the next preview must really start";
  core_->StopPreview();
}

// StartPreview refused while publishing changes nothing of the broadcast:
// StopPreview still ends it and tells the host.
TEST_F(VideoCoreTest, StartPreviewRefusedWhilePublishingLeavesTheBroadcastStoppable) {
  UseRegion();
  ASSERT_TRUE(core_->Initialized());
  ASSERT_EQ(core_->StartPreview(host_, &previewRect_), 0);
  SetServer(RtmpUrl("refused-preview"));
  ASSERT_TRUE(core_->StartPublish(host_, &previewRect_));
  ASSERT_TRUE(events_.WaitFor(EventServerConnect, 20s));
  ASSERT_EQ(events_.Of(EventServerConnect)[0].a, 0);
  EXPECT_EQ(core_->StartPreview(host_, &previewRect_), 87);
  EXPECT_EQ(core_->GetState(), 2);
  core_->StopPreview();
  EXPECT_EQ(events_.Of(EventPublishEnded).size(), 1u);
  EXPECT_EQ(core_->GetState(), 0);
}

TEST_F(VideoCoreTest, PublishingWithTheTestMicrophone) {
  const std::string url = RtmpUrl("coretest");
  ASSERT_FALSE(url.empty()) << "no RTMP server: start the test services";
  const char* sink = getenv("KAVO_PULSE_SINK");
  ASSERT_NE(sink, nullptr) << "no sound server: start the test services";
  PulseTonePlayer tone(sink);
  ASSERT_TRUE(tone.Playing()) << tone.Error();

  SetServer(url);
  core_->SetPreviewMode(2);
  UseRegion();
  ASSERT_TRUE(core_->Initialized());

  // The test microphone is listed, and no more records are written than asked.
  AudioDeviceRecord records[3];
  memset(records, 0x5A, sizeof records);
  const int32_t count = core_->QryAudioCapDevList(records, 1);
  ASSERT_EQ(count, 1);
  for (size_t i = 0; i < sizeof(AudioDeviceRecord); ++i) {
    ASSERT_EQ(reinterpret_cast<const uint8_t*>(&records[1])[i], 0x5A);
  }
  AudioDeviceRecord all[16];
  const int32_t total = core_->QryAudioCapDevList(all, 16);
  const AudioDeviceRecord* microphone = nullptr;
  for (int32_t i = 0; i < total; ++i) {
    if (std::u16string(all[i].name) == u"KavoTestMicrophone") {
      microphone = &all[i];
    }
  }
  ASSERT_NE(microphone, nullptr);
  core_->SetAudioCapDevice(microphone->deviceId);

  ASSERT_EQ(core_->StartPreview(host_, &previewRect_), 0);
  ASSERT_TRUE(core_->StartPublish(host_, &previewRect_));
  ASSERT_TRUE(events_.WaitFor(EventServerConnect, 20s));
  ASSERT_EQ(events_.Of(EventServerConnect)[0].a, 0) << "error " << events_.Of(EventServerConnect)[0].b;
  EXPECT_EQ(core_->GetState(), 2);
  std::this_thread::sleep_for(4s);
  const MediaStatistics& stats = dynamic_cast<NewVideoInstance*>(core_)->Statistics();
  EXPECT_GT(stats.audioFrames, 40);
  EXPECT_GT(stats.videoFrames, 10);  // a quarter of the rate: sanitized builds on two cores run slowly
  EXPECT_GT(stats.audioRate, 10);
  // The level of the tone moves the preview's bars off their floor.
  const AlphaGUI::VideoRender& renderer = AlphaGUI::GUIAlphaFactory::Instance().Renderer();
  bool raised = false;
  for (int i = 0; i < 5; ++i) {
    raised = raised || renderer.BarTop(i) < 24;
  }
  EXPECT_TRUE(raised);
  // The bars in the host's window: five 4-pixel columns from x = 6, one
  // pixel apart, whose lowest segment covers rows 21 and 22.
  const std::vector<uint8_t> shown = HostPixels(40, 30);
  auto green = [&](int x, int y) {
    const uint8_t* p = &shown[(static_cast<size_t>(y) * 40 + x) * 3];
    return p[0] == 0x42 && p[1] == 0xFF && p[2] == 0x42;
  };
  for (int bar = 0; bar < 5; ++bar) {
    for (int x = 6 + 5 * bar; x < 10 + 5 * bar; ++x) {
      EXPECT_TRUE(green(x, 21) && green(x, 22)) << "bar " << bar << " column " << x;
    }
    EXPECT_FALSE(green(10 + 5 * bar, 22)) << "gap after bar " << bar;
    EXPECT_FALSE(green(6 + 5 * bar, 23)) << "below bar " << bar;
  }

  // A new quality level is applied at the next frame the send queue takes:
  // the encoder is opened again at the level's rates.
  VideoQuality request = *core_->GetVideoQuail();
  request.level = 3;
  core_->SetVideoQuality(&request);
  std::this_thread::sleep_for(1500ms);
  const VideoQuality* applied = core_->GetVideoQuail();
  EXPECT_EQ(applied->level, 3);
  EXPECT_EQ(applied->bitRate, 160);
  EXPECT_EQ(applied->frameRate, 15);
  EXPECT_EQ(stats.qualityBitRate.load(), 160);
  const int32_t framesBefore = stats.videoFrames;
  std::this_thread::sleep_for(1s);
  EXPECT_GT(stats.videoFrames, framesBefore) << "frames are encoded again after the reopen";

  core_->StopPublish();
  core_->StopPreview();
  // Event 1 once after a publish, and not again.
  EXPECT_EQ(events_.Of(EventPublishEnded).size(), 1u);
  core_->StopPreview();
  EXPECT_EQ(events_.Of(EventPublishEnded).size(), 1u);
}

TEST_F(VideoCoreTest, HostKeepsItsOwnPointerEventsAndNoSelectionRemains) {
  Display* display = screen_.display();
  const long hostMask =
      PointerMotionMask | ButtonPressMask | ButtonReleaseMask | EnterWindowMask | LeaveWindowMask;
  XSelectInput(display, host_, hostMask | ExposureMask | StructureNotifyMask);
  XSync(display, False);
  UseRegion();
  ASSERT_TRUE(core_->Initialized());
  ASSERT_EQ(core_->StartPreview(host_, &previewRect_), 0);

  XTestFakeMotionEvent(display, DefaultScreen(display), 100, 100, 0);
  XTestFakeMotionEvent(display, DefaultScreen(display), 120, 110, 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XTestFakeButtonEvent(display, 1, False, 0);
  XSync(display, False);
  std::this_thread::sleep_for(300ms);
  int motion = 0, press = 0, release = 0;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    motion += event.type == MotionNotify && event.xany.window == host_;
    press += event.type == ButtonPress && event.xany.window == host_;
    release += event.type == ButtonRelease && event.xany.window == host_;
  }
  EXPECT_GT(motion, 0);
  EXPECT_EQ(press, 1);
  EXPECT_EQ(release, 1);

  core_->StopPreview();
  XWindowAttributes attributes;
  ASSERT_NE(XGetWindowAttributes(display, host_, &attributes), 0);
  // Only the host's own selections are left on its window.
  EXPECT_EQ(attributes.all_event_masks, attributes.your_event_mask);
}

TEST_F(VideoCoreTest, HostWindowDestroyedWhilePreviewing) {
  core_->SetPreviewMode(2);
  UseRegion();
  ASSERT_TRUE(core_->Initialized());
  ASSERT_EQ(core_->StartPreview(host_, &previewRect_), 0);
  std::this_thread::sleep_for(500ms);
  screen_.Destroy(host_);
  // Frames go on arriving and find the window gone.
  std::this_thread::sleep_for(1500ms);
  core_->StopPreview();
  EXPECT_EQ(core_->GetState(), 0);
  EXPECT_EQ(LogCount("vc: StopPreview() is OK!"), 1);
  // The instance can preview again into a new window.
  host_ = screen_.CreateWindow(0, 0, 640, 480, {});
  UseRegion();
  EXPECT_EQ(core_->StartPreview(host_, &previewRect_), 0);
}

// Host calls in any order while frames arrive: every call returns, and the
// instance ends in a state it can be cleaned up from.
TEST_F(VideoCoreTest, HostCallsInAnyOrder) {
  SetServer(RtmpUrl("anyorder"));
  core_->SetAudioCapDevice(kAudioTestToneId);
  UseRegion();
  ASSERT_TRUE(core_->Initialized());
  const Rect region = {kRegionX, kRegionY, kRegionX + 320, kRegionY + 240};
  const Window root = DefaultRootWindow(screen_.display());
  const std::vector<std::function<void()>> calls = {
      [&] { core_->StartPreview(host_, &previewRect_); },
      [&] { core_->StopPreview(); },
      [&] { core_->StartPublish(host_, &previewRect_); },
      [&] { core_->StopPublish(); },
      [&] {
        core_->StartRecord(
            (std::filesystem::temp_directory_path() / "kavo-any-order.flv").u16string().c_str());
      },
      [&] { core_->StopRecord(); },
      [&] { core_->SwitchToDesktop(true, root, &region); },
      [&] { core_->SwitchToDesktop(false, 0, &region); },
      [&] { core_->SetPreviewMode(1); },
      [&] { core_->SetPreviewMode(2); },
      [&] { core_->EnableHoriFlip(true); },
      [&] { core_->EnableVertFlip(true); },
      [&] { core_->EnableCaptureCursor(true); },
      [&] { core_->SetCursorBrightness(79); },
      [&] {
        VideoQuality q = *core_->GetVideoQuail();
        q.level = (q.level + 1) % 4;
        core_->SetVideoQuality(&q);
      },
      [&] {
        uint8_t jpeg[65536];
        int32_t n = 0;
        core_->GetShotImage(jpeg, sizeof jpeg, &n);
      },
      [&] {
        AudioDeviceRecord r[2];
        core_->QryAudioCapDevList(r, 2);
      },
  };
  // Seed 1 once found a second StartPublish releasing the audio engine's
  // capturer from under the new driver.
  for (const unsigned seed : {1u, 2u, 3u}) {
    std::srand(seed);
    for (int i = 0; i < 40; ++i) {
      calls[static_cast<size_t>(std::rand()) % calls.size()]();
      std::this_thread::sleep_for(50ms);
    }
    core_->StopRecord();
    core_->StopPublish();
    core_->StopPreview();
    EXPECT_EQ(core_->GetState(), 0) << "seed " << seed;
  }
  std::filesystem::remove(std::filesystem::temp_directory_path() / "kavo-any-order.flv");
}

TEST(KvstudioTest, RunsTenSecondsAndReportsTheInputRate) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "no display: start the test services";
  const std::string command =
      std::string(KVSTUDIO_PATH) + " --seconds 10 --stats --region 700,80,320,240 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<int> rates;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    int rate = 0;
    if (sscanf(line, "stats: input %d fps", &rate) == 1) {
      rates.push_back(rate);
    }
  }
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0);
  ASSERT_GE(rates.size(), 2u);
  // The first window opens before capture runs; the later ones see 10 fps.
  EXPECT_GE(rates.back(), 7);
  EXPECT_LE(rates.back(), 11);
}

}  // namespace
