// SPDX-License-Identifier: GPL-2.0-or-later
// The camera through the host interface, with a scripted camera in place
// of the kernel: the device list, the preview without a desktop region,
// the switch back from the desktop, an unplugged camera, and a broadcast
// to a real nginx-rtmp read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "audio_engine.h"
#include "core/new_video_instance.h"
#include "core_test_support.h"
#include "fake_v4l2_device.h"
#include "platform/settings_window.h"
#include "runtime/debug_log.h"
#include "runtime/utf16.h"
#include "shell_command.h"
#include "test_screen.h"

#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the core against a fake camera whose picture is red over blue, and looks for those colours
// in the host's window and in the recording a streaming server made. The fixture adds the camera
// and creates the core; StartCameraPreview picks the camera by its stable path and starts the
// preview, and ExpectPreviewRedOverBlue reads the window back from the X server. Frames reach the
// window on their own time, so the tests sleep before they look. The broadcast test also needs the
// streaming server's variables, and the settings window tests need xdotool.
constexpr char kCameraPath[] = "/dev/v4l/by-id/usb-Test_Camera-video-index0";

// The camera's picture: red above, blue below, as B, G, R rows top first.
std::vector<uint8_t> RedOverBlue(const CameraMode& mode, uint32_t) {
  // The vector starts zeroed, so green stays 0 and only blue and red are written below.
  std::vector<uint8_t> bgr(size_t(mode.width) * mode.height * 3);
  for (uint32_t y = 0; y < mode.height; ++y) {
    for (uint32_t x = 0; x < mode.width; ++x) {
      uint8_t* p = &bgr[(size_t(y) * mode.width + x) * 3];
      // At 240 rows the halves meet at row 120: rows 0 to 119 are red, 120 to 239 blue.
      p[0] = y < mode.height / 2 ? 0 : 230;
      p[2] = y < mode.height / 2 ? 230 : 0;
    }
  }
  return bgr;
}

// The limits of 180 and 60 stand well off the painted 230 and 0, so colours shifted a little by
// video encoding still pass.
bool IsRed(const uint8_t* bgr) { return bgr[2] > 180 && bgr[0] < 60 && bgr[1] < 60; }
bool IsBlue(const uint8_t* bgr) { return bgr[0] > 180 && bgr[2] < 60 && bgr[1] < 60; }

class CameraCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogSink(&CaptureLog);
    ASSERT_TRUE(screen_.Open(getenv("DISPLAY"))) << screen_.error();
    host_ = screen_.CreateWindow(0, 0, 320, 240, {});
    camera_ = AddCamera("/dev/video0", kCameraPath);
    core_ = new NewVideoInstance();
    core_->SetNotify(&events_);
  }
  void TearDown() override {
    // TearDown runs even when an assertion ended SetUp early, and then there may be no core yet.
    if (core_ != nullptr) {
      core_->Cleanup();
      delete core_;
    }
    // Last, so that what the core logs while it ends is still captured.
    SetLogSink(nullptr);
  }

  std::shared_ptr<FakeCamera> AddCamera(const char* node, const char* stablePath) {
    // One mode only: 320x240 at an interval of 1/15 second, the same size as the host window and
    // the preview rectangle.
    auto camera = fake_.system->Add(MakeFakeCamera({{V4L2_PIX_FMT_BGR24, 320, 240, 1, 15}}));
    camera->node = node;
    camera->stablePath = stablePath;
    camera->card = "Test Camera";
    camera->frame = RedOverBlue;
    return camera;
  }

  // The preview's top and bottom as the host window shows them.
  void ExpectPreviewRedOverBlue() {
    XImage* image = XGetImage(screen_.display(), host_, 0, 0, 320, 240, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    auto pixel = [&](int x, int y) {
      const unsigned long p = XGetPixel(image, x, y);
      // Splits the pixel into blue, green, red, the order IsRed and IsBlue read: 0xE60000 becomes
      // {0, 0, 230}, which is red.
      return std::vector<uint8_t>{uint8_t(p & 0xff), uint8_t((p >> 8) & 0xff), uint8_t((p >> 16) & 0xff)};
    };
    // Rows 50 and 170 lie well inside the two halves, away from the border at row 120. A picture
    // shown upside down would fail both checks.
    EXPECT_TRUE(IsRed(pixel(160, 50).data())) << "top row first";
    EXPECT_TRUE(IsBlue(pixel(160, 170).data()));
    XDestroyImage(image);
  }

  void StartCameraPreview() {
    core_->SetPreviewMode(1);
    core_->EnableAlpha(false);
    // The camera is named by its stable path, not its node, so the choice still holds when the
    // camera comes back under another node.
    ASSERT_TRUE(core_->SetVideoCapDevice(Utf8ToUtf16(kCameraPath).c_str()));
    ASSERT_TRUE(core_->Initialized());
    ASSERT_EQ(core_->StartPreview(host_, &previewRect_), 0);
  }

  // Declared before the other members, so the fake devices are in place before SetUp creates the
  // core and are destroyed after the rest of the fixture.
  FakeV4l2Installation fake_;
  std::shared_ptr<FakeCamera> camera_;
  TestScreen screen_;
  Window host_ = 0;
  IKVideoCoreBase* core_ = nullptr;
  // Takes the address of core_, not its value: the core does not exist yet when this member is
  // built, and SetUp fills the pointer later.
  HostEvents events_{&core_};
  const Rect previewRect_ = {0, 0, 320, 240};
};

TEST_F(CameraCoreTest, TheHostListsTheCamerasWithinTheCountItGives) {
  AddCamera("/dev/video2", "");
  std::vector<VideoDeviceRecord> records(3);
  // A marker in the second record: it must survive a query with a count of 1.
  records[1].valid = 77;
  EXPECT_EQ(core_->QryVideoCapDevList(nullptr, 1), -1);
  EXPECT_EQ(core_->QryVideoCapDevList(records.data(), 0), -1);
  // 128 is more than the three records here, so the call has to refuse the count before it writes
  // anything.
  EXPECT_EQ(core_->QryVideoCapDevList(records.data(), 128), -1);
  EXPECT_EQ(core_->QryVideoCapDevList(records.data(), 1), 1);
  EXPECT_EQ(records[1].valid, 77) << "one record for a count of 1";
  EXPECT_EQ(Utf16ToUtf8(records[0].devicePath, 1074), kCameraPath);
  // The count is a limit, not a demand: with room for three and two cameras present, the answer is
  // 2.
  EXPECT_EQ(core_->QryVideoCapDevList(records.data(), 3), 2);
  EXPECT_EQ(Utf16ToUtf8(records[1].friendlyName, 1024), "Test Camera");
  // A camera without a stable path is listed under its node instead.
  EXPECT_EQ(Utf16ToUtf8(records[1].devicePath, 1074), "/dev/video2");
}

TEST_F(CameraCoreTest, APreviewWithoutADesktopRegionShowsTheCameraAndABroadcastCarriesIt) {
  const char* base = getenv("KAVO_RTMP_URL");
  ASSERT_NE(base, nullptr) << "no RTMP server: start the test services";
  // The process id keeps this run's recording apart from those of other runs in the same folder.
  const std::string stream = "camera-" + std::to_string(getpid());
  const std::string url = std::string(base) + "/" + stream;
  RtmpServerSettings server = {};
  // The record was zeroed above, so the copied text is terminated as long as it is shorter than
  // the array.
  std::copy(url.begin(), url.end(), server.url);
  ASSERT_TRUE(core_->SetRTMPServer(&server));
  core_->SetAudioCapDevice(kAudioTestToneId);
  StartCameraPreview();
  std::this_thread::sleep_for(2s);
  ExpectPreviewRedOverBlue();

  ASSERT_TRUE(core_->StartPublish(host_, &previewRect_));
  ASSERT_TRUE(events_.WaitFor(EventServerConnect, 20s));
  // The event arrives with a result, and only 0 in its first value counts as connected here.
  ASSERT_EQ(events_.Of(EventServerConnect)[0].a, 0);
  std::this_thread::sleep_for(5s);
  core_->StopPublish();
  core_->StopPreview();
  std::this_thread::sleep_for(1s);  // nginx closes its recording

  fs::path received;
  for (const auto& entry : fs::directory_iterator(getenv("KAVO_RTMP_RECORD_DIR"))) {
    // A match at position 0 means "starts with": the recording's name begins with the stream name,
    // and whatever the server appends does not matter.
    if (entry.path().filename().string().rfind(stream, 0) == 0) {
      received = entry.path();
    }
  }
  ASSERT_FALSE(received.empty());
  const std::string streams =
      ShellOutput("ffprobe -v error -show_entries stream=codec_name,width,height -of compact '" +
                  received.string() + "'");
  EXPECT_NE(streams.find("codec_name=h264|width=320|height=240"), std::string::npos) << streams;
  const std::string frames = ShellOutput(
      "ffprobe -v error -count_frames -select_streams v -show_entries "
      "stream=nb_read_frames -of csv=p=0 '" +
      received.string() + "'");
  // About 50 frames are expected; the limit of 30 leaves room for a slow start of the stream.
  EXPECT_GT(std::stoi(frames), 30) << "about 10 frames a second for 5 s";
  // The last picture the server received, decoded by ffmpeg.
  const std::string picture = ShellOutput("ffmpeg -v error -sseof -1 -i '" + received.string() +
                                          "' -frames:v 1 -f rawvideo -pix_fmt bgr24 -");
  // Exactly one decoded picture, 320 x 240 x 3 = 230400 bytes. The offsets below rely on this
  // size.
  ASSERT_EQ(picture.size(), 320u * 240 * 3);
  const auto* bgr = reinterpret_cast<const uint8_t*>(picture.data());
  // Row 50, column 160: (50 x 320 + 160) x 3 = 48480 bytes into the picture.
  EXPECT_TRUE(IsRed(bgr + (50 * 320 + 160) * 3));
  EXPECT_TRUE(IsBlue(bgr + (190 * 320 + 160) * 3));
  fs::remove(received);
}

TEST_F(CameraCoreTest, BackFromTheDesktopToTheCameraAndAnUnpluggedCameraIsEventTwo) {
  const Rect region = {600, 300, 920, 540};
  ASSERT_TRUE(core_->SwitchToDesktop(true, DefaultRootWindow(screen_.display()), &region));
  StartCameraPreview();
  // The switch happens while the preview runs, and no new StartPreview follows: the running
  // preview itself has to change to the camera.
  ASSERT_TRUE(core_->SwitchToDesktop(false, 0, &region));
  std::this_thread::sleep_for(2s);
  ExpectPreviewRedOverBlue();

  camera_->Remove();
  EXPECT_TRUE(events_.WaitFor(EventVideoDeviceLost, 2s));
  // WaitFor is content with one event; this also rules out that the same loss was reported twice.
  EXPECT_EQ(events_.Of(EventVideoDeviceLost).size(), 1u);
  core_->StopPreview();

  // Plugged in again: the same instance previews it.
  AddCamera("/dev/video1", kCameraPath);
  // No new SetVideoCapDevice: the node is now /dev/video1, but the stable path chosen earlier is
  // the same.
  ASSERT_EQ(core_->StartPreview(host_, &previewRect_), 0);
  std::this_thread::sleep_for(2s);
  ExpectPreviewRedOverBlue();
}

TEST_F(CameraCoreTest, ARegionWindowGoneWhileStoppedLeavesThePreviewToTheCamera) {
  const Window region = screen_.CreateWindow(400, 0, 320, 240, {});
  const Rect area = {0, 0, 320, 240};
  ASSERT_TRUE(core_->SwitchToDesktop(true, region, &area));
  // The window goes while no preview runs, so it is StartPreview that has to cope with a region
  // whose window no longer exists.
  screen_.Destroy(region);
  StartCameraPreview();
  std::this_thread::sleep_for(2s);
  ExpectPreviewRedOverBlue();
}

TEST_F(CameraCoreTest, TheSettingsWindowOpensOverTheDesktopForAParentThatIsNoWindow) {
  camera_->controls = TypicalCameraControls();
  EXPECT_FALSE(core_->ShowPropertyPages(host_, 0, 0)) << "no camera driver yet";
  StartCameraPreview();
  // The call is modal and returns only when the window closes, so it runs on its own thread while
  // this one plays the user.
  std::future<bool> shown =
      std::async(std::launch::async, [&] { return core_->ShowPropertyPages(0x7ffffff, 30, 30); });
  // With --sync xdotool waits until the window is visible, and timeout ends the wait after 10
  // seconds with empty output. The anchors keep longer titles from matching.
  const std::string window =
      ShellOutput("timeout 10 xdotool search --sync --onlyvisible --name '^Test Camera$'");
  ASSERT_FALSE(window.empty()) << "the window did not appear";
  ASSERT_EQ(
      std::system(
          ("xdotool windowfocus --sync " + window.substr(0, window.find('\n')) + " key Escape").c_str()),
      0);
  ASSERT_EQ(shown.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(shown.get());

  const Rect region = {600, 300, 920, 540};
  ASSERT_TRUE(core_->SwitchToDesktop(true, DefaultRootWindow(screen_.display()), &region));
  EXPECT_FALSE(core_->ShowPropertyPages(host_, 0, 0)) << "the desktop has no settings";
}

// The host may end the camera from another thread (an unplug event, say)
// while its own thread is in the modal settings window.
TEST_F(CameraCoreTest, EndingTheCameraClosesItsSettingsWindowFirst) {
  camera_->controls = TypicalCameraControls();
  StartCameraPreview();
  const Rect region = {600, 300, 920, 540};
  // Two ways to end the camera under an open settings window; the loop runs the same checks on
  // both.
  const std::pair<const char*, std::function<void()>> endings[] = {
      {"StopPreview", [&] { core_->StopPreview(); }},
      {"SwitchToDesktop",
       [&] { ASSERT_TRUE(core_->SwitchToDesktop(true, DefaultRootWindow(screen_.display()), &region)); }},
  };
  for (const auto& [name, end] : endings) {
    SCOPED_TRACE(name);
    // The second pass needs this, since the first one ends with the preview stopped.
    ASSERT_EQ(core_->StartPreview(host_, &previewRect_), 0);
    std::future<bool> shown =
        std::async(std::launch::async, [&] { return core_->ShowPropertyPages(host_, 40, 30); });
    const std::string window =
        ShellOutput("timeout 10 xdotool search --sync --onlyvisible --name '^Test Camera$'");
    ASSERT_FALSE(window.empty()) << "the window did not appear";
    end();
    // Gone from the server once end() returns (its connection was closed,
    // which waits for the server); the call itself returns on its thread a
    // moment later, so whether it has yet says nothing.
    const bool closedFirst = ShellOutput("xdotool search --onlyvisible --name '^Test Camera$'").empty();
    // Reached only when the check is about to fail. The window still has to be closed, because a
    // future from std::async blocks in its destructor until the call returns, and the test would
    // hang instead of failing.
    if (!closedFirst) {
      // What a user would do next: move the first slider, then close.
      const std::string id = window.substr(0, window.find('\n'));
      const int y = SettingsWindowLayout::RowCentreY(0);
      std::system(("xdotool mousemove --window " + id + " " +
                   std::to_string(SettingsWindowLayout::kControlLeft) + " " + std::to_string(y) +
                   " mousedown 1 mousemove --window " + id + " " +
                   std::to_string(SettingsWindowLayout::kControlRight) + " " + std::to_string(y) +
                   " mouseup 1 mousemove --window " + id + " " +
                   std::to_string(SettingsWindowLayout::CloseLeft() + 10) + " " +
                   std::to_string(SettingsWindowLayout::CloseTop(8) + 10) + " click 1")
                      .c_str());
    }
    EXPECT_TRUE(closedFirst) << "the camera went before its window";
    ASSERT_EQ(shown.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(shown.get());
    EXPECT_EQ(ShellOutput("xdotool search --onlyvisible --name '^Test Camera$'"), "");
    core_->StopPreview();
  }
}

TEST_F(CameraCoreTest, WhileStoppedTheChoiceOfTheCameraHolds) {
  const Rect region = {600, 300, 920, 540};
  ASSERT_TRUE(core_->SwitchToDesktop(true, DefaultRootWindow(screen_.display()), &region));
  // Both switches come before the first preview, so only the stored choice of source changes; the
  // preview started next must show the camera and not the region.
  ASSERT_TRUE(core_->SwitchToDesktop(false, 0, &region));
  StartCameraPreview();
  std::this_thread::sleep_for(2s);
  ExpectPreviewRedOverBlue();
}

}  // namespace
