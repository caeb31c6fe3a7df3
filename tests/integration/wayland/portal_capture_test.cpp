// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop driver on a headless Wayland desktop (mutter, the real
// xdg-desktop-portal with our granting backend, PipeWire): an XWayland
// window of known colours captured through the ScreenCast portal and
// compared pixel by pixel; the stream's end and the portal's refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "capture/desktop_driver.h"
#include "integration/desktop/test_screen.h"
#include "test_wayland_session.h"
#include "unit/capture_desktop/frame_sink.h"

namespace {

using namespace std::chrono_literals;

const std::vector<FilledRect> kRects = {
    {10, 10, 100, 90, {248, 0, 0}},      {120, 20, 60, 40, {0, 252, 0}},   {40, 60, 150, 30, {0, 0, 248}},
    {200, 100, 90, 90, {248, 252, 248}}, {7, 130, 33, 41, {128, 64, 200}}, {0, 0, 3, 3, {96, 160, 32}},
};

Colour Expected(int x, int y) {
  Colour c{0, 0, 0};
  for (const FilledRect& r : kRects) {
    if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) {
      c = r.colour;
    }
  }
  return c;
}

Colour PixelOf(const CopiedFrame& frame, int x, int y) {
  const uint8_t* p = &frame.bytes[(size_t(y) * frame.record.width + x) * 3];
  return {p[2], p[1], p[0]};
}

// The names of the process's threads, GLib's own worker threads (made
// once for the process, kept to its end) left out.
std::multiset<std::string> ThreadNames() {
  std::multiset<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(entry.path() / "comm"), name);
    if (name != "gdbus" && name != "gmain") {
      names.insert(name);
    }
  }
  return names;
}

class EventSink : public FrameSink {
 public:
  void OnNotify(int32_t type, int32_t, intptr_t, intptr_t) override {
    if (type == 2) {
      deviceLost_ = true;
    }
  }
  bool WaitForDeviceLost() {
    for (int i = 0; i < 100 && !deviceLost_; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    return deviceLost_;
  }
  std::atomic<bool> deviceLost_{false};
};

class PortalCapture : public testing::Test {
 protected:
  void StartSession(const std::string& mode = "") {
    ASSERT_TRUE(session_.Start("640x360", mode)) << "the headless Wayland session did not start";
    screen_ = std::make_unique<TestScreen>();
    ASSERT_TRUE(screen_->Open(session_.Get("KAVO_WAYLAND_X11_DISPLAY").c_str())) << screen_->error();
  }
  void TearDown() override {
    if (driver_) {
      driver_->Stop();
      driver_->DestroyCapture();
      driver_.reset();
    }
  }
  // A driver for region of the stream at the output size, not started.
  bool Create(Rect region, uint16_t width, uint16_t height, uint16_t rate = 30) {
    driver_ = std::make_unique<DesktopDriver>();
    driver_->SetNotify(&sink_);
    driver_->EnableCaptureCursor(0);
    driver_->SetFormat(width, height, rate);
    return driver_->CreateDesktopCapture(DefaultRootWindow(screen_->display()), &region);
  }
  // A fresh driver's second frame; the driver is stopped again.
  CopiedFrame CaptureOnce(Rect region, uint16_t width, uint16_t height, uint8_t drawCursor = 0,
                          int32_t brightness = -1) {
    EXPECT_TRUE(Create(region, width, height)) << log_.All();
    driver_->EnableCaptureCursor(drawCursor);
    driver_->SetCursorBrightness(brightness);
    const size_t before = sink_.Count();
    EXPECT_TRUE(driver_->Start());
    EXPECT_TRUE(sink_.WaitFor(before + 2)) << log_.All();
    driver_->Stop();
    return sink_.Count() >= before + 2 ? sink_.Last() : CopiedFrame{};
  }

  LogCapture log_;
  TestWaylandSession session_;
  std::unique_ptr<TestScreen> screen_;  // Xlib ends the process when its server dies
  EventSink sink_;
  std::unique_ptr<DesktopDriver> driver_;
};

TEST_F(PortalCapture, XWaylandWindowArrivesPixelForPixelAndScaled) {
  StartSession();
  const Window window = screen_->CreateWindow(100, 80, 300, 200, kRects);
  std::this_thread::sleep_for(300ms);  // the compositor shows it in its next frame
  const CopiedFrame frame = CaptureOnce({105, 85, 305, 235}, 200, 150);
  EXPECT_TRUE(log_.Has("Desktop capture: ScreenCast portal and PipeWire (KAVO_SCREEN_SOURCE=portal)"))
      << log_.All();
  ASSERT_EQ(frame.record.width, 200);
  ASSERT_EQ(frame.record.height, 150);
  EXPECT_EQ(frame.record.format, 21);
  EXPECT_EQ(driver_->GetFormat()->format, 19);
  for (int y = 0; y < 150; ++y) {
    for (int x = 0; x < 200; ++x) {
      const Colour want = Expected(5 + x, 5 + y);
      const Colour got = PixelOf(frame, x, y);
      ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b)
          << "at " << x << "," << y << ": " << int(got.r) << " " << int(got.g) << " " << int(got.b);
    }
  }

  const CopiedFrame half = CaptureOnce({100, 80, 400, 280}, 150, 100);
  ASSERT_EQ(half.record.width, 150);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 150; ++x) {
      int sum[3] = {0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        const Colour c = Expected(2 * x + k % 2, 2 * y + k / 2);
        sum[0] += c.r;
        sum[1] += c.g;
        sum[2] += c.b;
      }
      const Colour got = PixelOf(half, x, y);
      ASSERT_NEAR(got.r, sum[0] / 4.0, 2) << x << "," << y;
      ASSERT_NEAR(got.g, sum[1] / 4.0, 2) << x << "," << y;
      ASSERT_NEAR(got.b, sum[2] / 4.0, 2) << x << "," << y;
    }
  }

  // 40 x 40 pixels of the stream, the rest past its corner: black there.
  const CopiedFrame corner = CaptureOnce({600, 320, 680, 400}, 80, 80);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 80; ++x) {
      const Colour c = PixelOf(corner, x, y);
      if (x >= 40 || y >= 40) {
        ASSERT_TRUE(c.r == 0 && c.g == 0 && c.b == 0) << x << "," << y;
      }
    }
  }
  screen_->Destroy(window);
}

// Pixels of the frame that are not the background's blue, in the box of
// side 40 whose top-left corner is (left, top), and how many are red.
struct Marks {
  int lit = 0;
  int red = 0;
  int litOutside = 0;
};

Marks MarksAround(const CopiedFrame& frame, int left, int top) {
  Marks marks;
  for (int y = 0; y < frame.record.height; ++y) {
    for (int x = 0; x < frame.record.width; ++x) {
      const Colour c = PixelOf(frame, x, y);
      const bool lit = !(c.r == 0 && c.g == 0 && c.b == 248);
      const bool inside = x >= left && y >= top && x < left + 40 && y < top + 40;
      marks.lit += lit && inside;
      marks.red += inside && c.r > 200 && c.g < 60 && c.b < 60;
      marks.litOutside += lit && !inside;
    }
  }
  return marks;
}

// The cursor comes as the stream's metadata: drawn by us, or replaced by
// the highlight disc, or left out, on a blue window.
TEST_F(PortalCapture, CursorAndDiscFromTheStreamsMetadata) {
  StartSession();
  const Window window = screen_->CreateWindow(100, 100, 320, 240, {{0, 0, 320, 240, {0, 0, 248}}});
  ASSERT_TRUE(session_.MovePointer(200, 150));
  std::this_thread::sleep_for(300ms);
  struct Case {
    uint8_t drawCursor;
    int32_t brightness;
    bool lit;
    bool red;
  };
  for (const Case c : {Case{1, -1, true, false}, Case{1, 0, true, true}, Case{0, 0, false, false}}) {
    const CopiedFrame frame = CaptureOnce({100, 100, 420, 340}, 320, 240, c.drawCursor, c.brightness);
    ASSERT_EQ(frame.record.width, 320);
    const Marks marks = MarksAround(frame, 100 - 20, 50 - 20);
    EXPECT_EQ(marks.lit > 20, c.lit) << "brightness " << c.brightness << ": " << marks.lit;
    EXPECT_EQ(marks.red > 100, c.red) << "brightness " << c.brightness << ": " << marks.red;
    EXPECT_EQ(marks.litOutside, 0);
  }
  screen_->Destroy(window);
}

TEST_F(PortalCapture, StaticScreenStillGivesTheFullFrameRate) {
  StartSession();
  ASSERT_TRUE(Create({0, 0, 640, 360}, 320, 180, 10)) << log_.All();
  ASSERT_TRUE(driver_->Start());
  ASSERT_TRUE(sink_.WaitFor(1)) << log_.All();
  const size_t before = sink_.Count();
  std::this_thread::sleep_for(3s);
  // 10 per second asked (95 ms apart); nothing on the screen changes. A
  // driver that waited for the screen to change would give none; half the
  // rate leaves room for a loaded host running a sanitizer build (14 of 20
  // were seen there).
  EXPECT_GE(sink_.Count() - before, 15u);
}

TEST_F(PortalCapture, RestoreTokenIsKeptAndSentNextTime) {
  StartSession();
  ASSERT_TRUE(Create({0, 0, 64, 64}, 64, 64)) << log_.All();
  driver_->Stop();
  driver_->DestroyCapture();
  const std::string tokenFile =
      session_.Get("KAVO_WAYLAND_STATE_HOME") + "/kavovideo/screencast-restore-token";
  ASSERT_TRUE(std::filesystem::exists(tokenFile)) << session_.PortalCalls();
  EXPECT_EQ(std::filesystem::status(tokenFile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(Create({0, 0, 64, 64}, 64, 64)) << log_.All();
  // The portal turned our token back into the data the backend gave.
  EXPECT_NE(session_.PortalCalls().find("'restore_data'"), std::string::npos) << session_.PortalCalls();
  EXPECT_NE(session_.PortalCalls().find("'persist_mode': 2"), std::string::npos) << session_.PortalCalls();
}

// The user stops sharing, or the compositor goes away: the device-lost
// event, the loop ends, and a new driver (the next StartPreview) works.
TEST_F(PortalCapture, SessionClosedByThePortalEndsTheCapture) {
  StartSession();
  ASSERT_TRUE(Create({0, 0, 64, 64}, 64, 64)) << log_.All();
  ASSERT_TRUE(driver_->Start());
  ASSERT_TRUE(sink_.WaitFor(2)) << log_.All();
  ASSERT_TRUE(session_.CloseSessions());
  EXPECT_TRUE(sink_.WaitForDeviceLost()) << log_.All();
  EXPECT_TRUE(log_.Has("CaptureDesktop: Bitblt() Failed! Error:19")) << log_.All();
  EXPECT_EQ(driver_->GetErrorCode(), 19);
  const size_t after = sink_.Count();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sink_.Count(), after);
  driver_->Stop();
  driver_->DestroyCapture();

  ASSERT_TRUE(Create({0, 0, 64, 64}, 64, 64)) << log_.All();
  ASSERT_TRUE(driver_->Start());
  EXPECT_TRUE(sink_.WaitFor(after + 2)) << log_.All();
}

TEST_F(PortalCapture, CompositorGoneEndsTheCapture) {
  StartSession();
  ASSERT_TRUE(Create({0, 0, 64, 64}, 64, 64)) << log_.All();
  ASSERT_TRUE(driver_->Start());
  ASSERT_TRUE(sink_.WaitFor(2)) << log_.All();
  screen_.reset();
  session_.KillCompositor();
  EXPECT_TRUE(sink_.WaitForDeviceLost()) << log_.All();
  EXPECT_TRUE(log_.Has("Portal ScreenCast: the screen cast ended")) << log_.All();
}

struct RefusalCase {
  const char* name;
  const char* mode;
  const char* answer;
  int32_t error;
  const char* line;
};

class PortalRefusal : public PortalCapture, public testing::WithParamInterface<RefusalCase> {};

TEST_P(PortalRefusal, FailsWithTheReasonAndLeavesNothingRunning) {
  StartSession(GetParam().mode);
  if (GetParam().answer) {
    session_.Answer(GetParam().answer);
  }
  const std::multiset<std::string> threads = ThreadNames();
  EXPECT_FALSE(Create({0, 0, 64, 64}, 64, 64));
  EXPECT_EQ(driver_->GetErrorCode(), GetParam().error);
  EXPECT_TRUE(log_.Has(GetParam().line)) << log_.All();
  EXPECT_TRUE(log_.Has("InitCapture: CreateCompatibleDC() Failed! Error:" + std::to_string(GetParam().error)))
      << log_.All();
  driver_.reset();
  EXPECT_EQ(ThreadNames(), threads);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortalRefusal,
    testing::Values(
        RefusalCase{"UserRefuses", "", "refuse", ECANCELED,
                    "Portal ScreenCast: Start: the user refused to share the screen"},
        RefusalCase{"NoPortal", "no-portal", "grant", ENOENT,
                    "Portal ScreenCast: no desktop portal on the session bus: "
                    "GDBus.Error:org.freedesktop.DBus.Error.NameHasNoOwner"},
        RefusalCase{"NoScreenCast", "no-screencast", "grant", ENOSYS,
                    "Portal ScreenCast: the desktop portal offers no screen cast"},
        RefusalCase{"FormatNotTaken", "yuy2-node", nullptr, 11,
                    "PipeWire screen stream: the compositor offers no format we take (BGRx, RGBx, xRGB)"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
