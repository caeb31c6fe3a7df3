// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/desktop_driver.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_desktop_display.h"
#include "frame_sink.h"

namespace {

using namespace std::chrono_literals;

// Runs a DesktopDriver against a scripted screen and checks the frames, error codes and log lines
// that come out. The fixture shares one FakeScreenState with the display the driver owns: a test
// sets picture, windows, cursor and failures there, then creates and starts a capture. The driver
// grabs and scales on its own thread and hands each frame to the FrameSink, which the test waits
// on. State without its own lock or atomic is changed before Start or after Stop. Frames stay in
// the sink across captures, so a test that restarts waits for the earlier count plus the new
// frames.
constexpr WindowHandle kWindow = 42;

// On the 64x48 screen no channel wraps (63 * 3 = 189, 47 * 5 = 235), so blue gives the column and
// green the row, and a picture shifted by one pixel is noticed.
Bgr Pattern(int x, int y) { return {uint8_t(x * 3), uint8_t(y * 5), uint8_t(x + y)}; }

class DesktopDriverTest : public testing::Test {
 protected:
  DesktopDriverTest()
      : state_(std::make_shared<FakeScreenState>()), driver_(std::make_unique<FakeDesktopDisplay>(state_)) {
    // The window's corner is at (10, 8), away from the screen's, so window and screen coordinates
    // cannot be mixed up unseen.
    state_->windows[kWindow] = {10, 8, 40, 30};
    state_->Fill(Pattern);
    driver_.SetNotify(&sink_);
    // Output of 20x12 at 30 frames a second; a region of the same size is delivered unscaled.
    driver_.SetFormat(20, 12, 30);
  }
  // Ends the capture while the sink and the log, which it reports to, still exist.
  ~DesktopDriverTest() override { driver_.Stop(); }

  // Creates and starts a capture of the region of kWindow.
  void StartOn(Rect region, WindowHandle window = kWindow) {
    // A failed ASSERT leaves this helper but not the test that called it. The pointer passed is to
    // this function's own parameter, which is gone on return.
    ASSERT_TRUE(driver_.CreateDesktopCapture(window, &region));
    ASSERT_TRUE(driver_.Start());
  }

  static Bgr PixelOf(const CopiedFrame& frame, int x, int y) {
    // Rows are packed, 3 bytes per pixel with no padding: pixel (1, 2) of a 20 wide frame starts
    // at (2 * 20 + 1) * 3 = 123.
    const uint8_t* p = &frame.bytes[(size_t(y) * frame.record.width + x) * 3];
    return {p[0], p[1], p[2]};
  }
  static bool Same(Bgr a, Bgr b) { return a.b == b.b && a.g == b.g && a.r == b.r; }

  // The order of these members matters: driver_ is built from state_ and is destroyed first,
  // before the sink it was given a pointer to.
  LogCapture log_;
  std::shared_ptr<FakeScreenState> state_;
  FrameSink sink_;
  DesktopDriver driver_;
};

TEST_F(DesktopDriverTest, DeliversTheRegionMeasuredFromTheWindow) {
  // The region is 22 - 2 = 20 by 15 - 3 = 12, the output size, so each pixel can be compared
  // exactly.
  StartOn({2, 3, 22, 15});
  ASSERT_TRUE(sink_.WaitFor(2));
  const CopiedFrame frame = sink_.Last();
  EXPECT_EQ(frame.record.format, 21);
  EXPECT_EQ(frame.record.frameRate, 30);
  EXPECT_EQ(frame.record.width, 20);
  EXPECT_EQ(frame.record.height, 12);
  EXPECT_EQ(frame.record.length, 20 * 12 * 3);
  // The buffer is larger than the picture: 4 bytes per pixel plus 4096 give 5056, against a length
  // of 720.
  EXPECT_EQ(frame.record.capacity, 20 * 12 * 4 + 4096);
  EXPECT_EQ(frame.record.reserved, 0);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 20; ++x) {
      // Window corner plus region corner plus pixel: (0, 0) of the frame is (12, 11) on the
      // screen.
      ASSERT_TRUE(Same(PixelOf(frame, x, y), Pattern(10 + 2 + x, 8 + 3 + y))) << x << "," << y;
    }
  }
  bool ok = false;
  sink_.ExpectOnlyVideoFromNoSource(&ok);
  EXPECT_TRUE(ok) << "type 1, no source, stop byte cleared before each call";
  // The driver's own format tells the screen's layout (19), while delivered frames are always
  // marked 21 here.
  EXPECT_EQ(driver_.GetFormat()->format, 19);
}

TEST_F(DesktopDriverTest, NullWindowMeansTheDesktopInScreenCoordinates) {
  // The root window lies at (0, 0), so the region's corner (5, 6) is also the screen position.
  StartOn({5, 6, 25, 18}, 0);
  ASSERT_TRUE(sink_.WaitFor(1));
  EXPECT_TRUE(Same(PixelOf(sink_.Last(), 0, 0), Pattern(5, 6)));
}

TEST_F(DesktopDriverTest, InvalidWindowFailsWithCode6AndItsLogLine) {
  // Odd values on purpose: each edge differs, so a swapped argument would show in the log line.
  const Rect region{-1, 2, 300, 400};
  EXPECT_FALSE(driver_.CreateDesktopCapture(777, &region));
  EXPECT_EQ(driver_.GetErrorCode(), 6);
  EXPECT_TRUE(log_.Has("Create Desktop Capture Failed! Invalid Wnd=777,left=-1,top=2,right=300,bottom=400\n"))
      << log_.All();
}

TEST_F(DesktopDriverTest, OperationsOfOtherDriversAnswerFalseAndKeepTheCode) {
  const Rect region{0, 0, 10, 10};
  // Fails first to leave code 6 behind; a later call that reset or replaced the code would then be
  // seen.
  EXPECT_FALSE(driver_.CreateDesktopCapture(777, &region));
  EXPECT_FALSE(driver_.CreateDeviceCapture(u"camera"));
  EXPECT_FALSE(driver_.ShowPropertyPages(kWindow, 0, 0));
  EXPECT_EQ(driver_.GetErrorCode(), 6);
  EXPECT_EQ(driver_.GetDeviceName()[0], u'\0');
}

TEST_F(DesktopDriverTest, EmptyOrInvertedRegionDeliversNothingAndEndsTheThread) {
  // No width, no height, left beyond right, and a width of INT32_MAX - INT32_MIN = 4294967295,
  // which does not fit in int32 and would wrap to -1.
  const Rect regions[] = {{5, 5, 5, 20}, {5, 5, 20, 5}, {20, 5, 5, 20}, {INT32_MIN, 0, INT32_MAX, 9}};
  for (const Rect& region : regions) {
    SCOPED_TRACE(testing::Message() << region.left << " " << region.right);
    // A log for each turn, so a line from the turn before cannot satisfy the check. While it lives
    // it takes the sink over from log_, and its end leaves no sink set.
    LogCapture log;
    // Creating and starting succeed even for these regions: the size is refused later, on the
    // capture thread.
    StartOn(region);
    driver_.Stop();  // returns once the thread has ended
    EXPECT_EQ(sink_.Count(), 0u);
    // 22 is what the fake's PrepareRegion reports for a size that is not positive.
    EXPECT_EQ(driver_.GetErrorCode(), 22);
    EXPECT_TRUE(log.Has("InitCapture: CreateCompatibleBitmap() Dst Failed! Error:22\n")) << log.All();
  }
}

TEST_F(DesktopDriverTest, FailuresToOpenOrSizeTheOutputEndTheThreadWithTheirLines) {
  // Written without the lock, which is fine because no capture thread runs yet; Open then fails
  // with openError, 111.
  state_->openFails = true;
  StartOn({0, 0, 10, 10});
  driver_.Stop();
  EXPECT_EQ(driver_.GetErrorCode(), 111);
  EXPECT_TRUE(log_.Has("InitCapture: CreateCompatibleDC() Failed! Error:111\n")) << log_.All();

  state_->openFails = false;
  // A zero output width this time. The code is 22 again, but the log line names Mem instead of
  // Dst, which tells the two failures apart.
  driver_.SetFormat(0, 12, 30);
  StartOn({0, 0, 10, 10});
  driver_.Stop();
  EXPECT_EQ(sink_.Count(), 0u);
  EXPECT_TRUE(log_.Has("InitCapture: CreateCompatibleBitmap() Mem Failed! Error:22\n")) << log_.All();
}

TEST_F(DesktopDriverTest, BuffersThatCannotBeHadGiveCode14) {
  // 65535 x 65535 x 4 bytes is past what one buffer may hold.
  driver_.SetFormat(65535, 65535, 30);
  // The region is a plain 10x10, so the failure can come from the output size alone.
  StartOn({0, 0, 10, 10});
  driver_.Stop();
  EXPECT_EQ(sink_.Count(), 0u);
  EXPECT_EQ(driver_.GetErrorCode(), 14);
  EXPECT_TRUE(log_.Has("bad_alloc")) << log_.All();
}

TEST_F(DesktopDriverTest, StopByteEndsTheThreadUntilStopClosesIt) {
  // Set before the start, so the sink raises the stop byte during the very first frame.
  sink_.StopAfter(1);
  StartOn({0, 0, 20, 12});
  ASSERT_TRUE(sink_.WaitFor(1));
  // 150 ms is more than four intervals of 35 ms, time enough for further frames to show up.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(sink_.Count(), 1u) << "no frame after the stop byte";
  // The old thread's handle is still open: Start starts nothing.
  EXPECT_TRUE(driver_.Start());
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(sink_.Count(), 1u);
  EXPECT_TRUE(driver_.Stop());
  // Lifts the limit. The sink still holds its first frame, so a limit of 1 would end the new
  // thread at once too.
  sink_.StopAfter(0);
  EXPECT_TRUE(driver_.Start());
  // Three in total, one from the earlier run and two new ones.
  EXPECT_TRUE(sink_.WaitFor(3));
}

TEST_F(DesktopDriverTest, StopAndDestroyCaptureReturnOnceTheThreadHasEnded) {
  StartOn({0, 0, 20, 12});
  ASSERT_TRUE(sink_.WaitFor(1));
  EXPECT_TRUE(driver_.Stop());
  // Read after Stop has returned, so no frame is on its way and the count must not move in the 120
  // ms that follow.
  const size_t afterStop = sink_.Count();
  const int releases = state_->releases;
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(sink_.Count(), afterStop);
  EXPECT_GE(releases, 1) << "the thread released on its way out";

  ASSERT_TRUE(driver_.Start());
  // The sink still counts the frames of the first run, so one more than before proves that the
  // second run delivers.
  ASSERT_TRUE(sink_.WaitFor(afterStop + 1));
  // Called on a running capture without a Stop before it: it has to end the thread itself.
  driver_.DestroyCapture();
  const size_t afterDestroy = sink_.Count();
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(sink_.Count(), afterDestroy);
}

TEST_F(DesktopDriverTest, PauseSuspendsDeliveryAndStartResumesIt) {
  StartOn({0, 0, 20, 12});
  ASSERT_TRUE(sink_.WaitFor(1));
  EXPECT_TRUE(driver_.Pause());
  std::this_thread::sleep_for(80ms);  // a frame in flight may still land
  const size_t paused = sink_.Count();
  // More than five frame intervals, so a capture that kept going would raise the count.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sink_.Count(), paused);
  // No new CreateDesktopCapture: Start alone carries the paused capture on.
  EXPECT_TRUE(driver_.Start());
  EXPECT_TRUE(sink_.WaitFor(paused + 2));
}

TEST_F(DesktopDriverTest, NoReceiverCapturesWithoutFailing) {
  driver_.SetNotify(nullptr);
  StartOn({0, 0, 20, 12});
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(driver_.GetErrorCode(), 0);
  // One PrepareRegion from the first initialisation; each recovery would add another.
  EXPECT_EQ(state_->prepares, 1) << "no failure, so no recovery";
}

TEST_F(DesktopDriverTest, FailedGrabIsLoggedAndTheLoopRecovers) {
  // The fake counts this down on each Grab, so the first two fail and the third gives a picture.
  state_->grabFailures = 2;
  state_->grabError = 8;  // the X code for a mismatched request
  StartOn({0, 0, 20, 12});
  ASSERT_TRUE(sink_.WaitFor(2));
  // Frames have arrived since, so a successful grab does not clear the code.
  EXPECT_EQ(driver_.GetErrorCode(), 8) << "kept until the next failure";
  EXPECT_TRUE(log_.Has("CaptureDesktop: Bitblt() Failed! Error:8\n")) << log_.All();
  // 1 at the start plus 1 after each of the 2 failures.
  EXPECT_EQ(state_->prepares, 3) << "initialised again after each failure";
}

TEST_F(DesktopDriverTest, DestroyedWindowFailsFramesUntilItComesBack) {
  StartOn({0, 0, 20, 12});
  ASSERT_TRUE(sink_.WaitFor(1));
  {
    // The capture thread looks windows up under this mutex, so the map may be changed only while
    // holding it.
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->windows.erase(kWindow);
  }
  // Lets a frame that was already under way arrive before the count is taken.
  std::this_thread::sleep_for(100ms);
  const size_t whileGone = sink_.Count();
  std::this_thread::sleep_for(150ms);
  // Allows for one straggler; a capture still running would add about four frames in 150 ms.
  EXPECT_LE(sink_.Count(), whileGone + 1);
  EXPECT_EQ(driver_.GetErrorCode(), 3);
  EXPECT_TRUE(log_.Has("CaptureDesktop: Bitblt() Failed! Error:3\n")) << log_.All();
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->windows[kWindow] = {0, 0, 30, 30};
  }
  // With at most one straggler, a count of whileGone + 3 includes at least two frames grabbed
  // after the window came back. The last one therefore shows the new place: Pattern(1, 1) and not
  // Pattern(11, 9).
  EXPECT_TRUE(sink_.WaitFor(whileGone + 3));
  EXPECT_TRUE(Same(PixelOf(sink_.Last(), 1, 1), Pattern(1, 1))) << "the window's new place";
}

TEST_F(DesktopDriverTest, UnknownScreenFormatFailsWithCode11) {
  // The fake still grabs, storing pixels as format 19, so the refusal comes from the driver's own
  // check of the format.
  state_->format = -1;
  StartOn({0, 0, 20, 12});
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(sink_.Count(), 0u);
  EXPECT_EQ(driver_.GetErrorCode(), 11);
  EXPECT_TRUE(log_.Has("CaptureDesktop: Error Format! format:-1\n")) << log_.All();
}

TEST_F(DesktopDriverTest, SixteenBitScreensDeliverTheirColours) {
  // Multiples of 8 have their low three bits clear, so they pass through 5-bit channels unchanged.
  // The region reaches screen column 29, and 29 * 8 = 232 does not wrap.
  state_->Fill([](int x, int y) { return Bgr{uint8_t(x * 8), uint8_t(y * 8), 0xf8}; });
  for (int32_t format : {14, 13}) {
    SCOPED_TRACE(format);
    state_->format = format;
    StartOn({0, 0, 20, 12});
    // The count is steady after the Stop of the turn before, so one more is surely a frame in the
    // new format.
    ASSERT_TRUE(sink_.WaitFor(sink_.Count() + 1));
    driver_.Stop();
    const CopiedFrame frame = sink_.Last();
    // Pixel (3, 5) is screen pixel (13, 13), giving blue and green of 104.
    EXPECT_TRUE(Same(PixelOf(frame, 3, 5), Bgr{uint8_t((10 + 3) * 8), uint8_t((8 + 5) * 8), 0xf8}));
    EXPECT_EQ(driver_.GetFormat()->format, format);
  }
}

TEST_F(DesktopDriverTest, WideFramesComeBottomRowFirst) {
  // Width, height and picture have to agree before Fill, which indexes the picture by them. No
  // capture runs yet, so no lock is taken.
  state_->width = 2000;
  state_->height = 4;
  state_->picture.assign(2000 * 4, Bgr{});
  state_->windows[FakeScreenState::kRoot] = {0, 0, 2000, 4};
  // Blue tells the row: 0 at the top and 3 * 60 = 180 at the bottom.
  state_->Fill([](int x, int y) { return Bgr{uint8_t(y * 60), uint8_t(x), 0}; });
  struct Case {
    uint16_t width;
    bool bottomUp;
  };
  // The order turns just above 1920. A 1366 wide row is 4098 bytes, not a multiple of 4, so
  // reading row 3 also shows that rows are not padded.
  for (const Case& c : {Case{1366, false}, Case{1920, false}, Case{1921, true}}) {
    SCOPED_TRACE(c.width);
    driver_.SetFormat(c.width, 4, 30);
    StartOn({0, 0, c.width, 4}, 0);
    ASSERT_TRUE(sink_.WaitFor(sink_.Count() + 1));
    driver_.Stop();
    const CopiedFrame frame = sink_.Last();
    EXPECT_EQ(PixelOf(frame, 0, 0).b, c.bottomUp ? 180 : 0);
    EXPECT_EQ(PixelOf(frame, 0, 3).b, c.bottomUp ? 0 : 180);
  }
}

TEST_F(DesktopDriverTest, ScalesTheRegionToTheOutputSize) {
  // A chequerboard of 2x2 blocks. Halving both axes puts one whole block under each output pixel,
  // so the averages are exact and the colours alternate pixel by pixel.
  state_->Fill([](int x, int y) { return (x / 2 + y / 2) % 2 ? Bgr{200, 100, 0} : Bgr{0, 100, 200}; });
  driver_.SetFormat(10, 6, 30);
  StartOn({-10, -8, 10, 4});  // 20x12 from the screen's corner
  ASSERT_TRUE(sink_.WaitFor(1));
  const CopiedFrame frame = sink_.Last();
  ASSERT_EQ(frame.record.width, 10);
  EXPECT_FALSE(frame.record.stamped) << "no capture clock with the fixed sleep";
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 10; ++x) {
      const Bgr want = (x + y) % 2 ? Bgr{200, 100, 0} : Bgr{0, 100, 200};
      ASSERT_TRUE(Same(PixelOf(frame, x, y), want)) << x << "," << y;
    }
  }
}

TEST_F(DesktopDriverTest, RegionOffTheScreenIsBlack) {
  // Added to the window's corner (10, 8), this covers columns -20 to -1 and rows -12 to -1. The
  // region ends right at the screen's corner, so being off by one would bring in pixels.
  StartOn({-30, -20, -10, -8});  // wholly above and left of the screen
  ASSERT_TRUE(sink_.WaitFor(1));
  const CopiedFrame frame = sink_.Last();
  // Fill's pattern is not black along the screen's edge except at (0, 0), so zero bytes mean that
  // nothing was read from the picture.
  for (uint8_t byte : frame.bytes) {
    ASSERT_EQ(byte, 0);
  }
}

// A rate passed to SetFrameRate and the one GetFormat should then report.
struct RateCase {
  uint16_t given;
  uint16_t stored;
};

TEST_F(DesktopDriverTest, FrameRateClampsAndPaces) {
  // Both ends of the range 1 to 30 and the values just past them; out of range rates are clamped,
  // not refused.
  for (const RateCase& c : {RateCase{0, 1}, RateCase{1, 1}, RateCase{15, 15}, RateCase{30, 30},
                            RateCase{31, 30}, RateCase{500, 30}}) {
    EXPECT_TRUE(driver_.SetFrameRate(c.given));
    EXPECT_EQ(driver_.GetFormat()->frameRate, c.stored) << c.given;
  }
  struct Pace {
    uint16_t rate;
    int32_t ms;
  };
  // The values follow 1000 / rate - 5 with a floor of 35: 10 gives 95, while 30 would give 28 and
  // is raised to 35. Rate 0 has its own answer, 60, so there is no division by zero.
  for (const Pace& p : {Pace{0, 60}, Pace{30, 35}, Pace{60, 35}, Pace{25, 35}, Pace{10, 95}, Pace{1, 995}}) {
    EXPECT_EQ(DesktopDriver::FrameIntervalMs(p.rate), p.ms) << p.rate;
  }
  driver_.SetFormat(20, 12, 0);
  EXPECT_EQ(driver_.GetFormat()->frameRate, 0) << "SetFormat stores the rate unchanged";
}

// Steady pacing keeps the rate whatever a frame takes; the fixed sleep
// after each frame (35 ms at 30 and above) could not pass 28 a second.
TEST_F(DesktopDriverTest, SteadyPacingHoldsTheRateAndTakesRatesUpToSixty) {
  // Comes before the rates are set, because it moves the upper limit from 30 to 60.
  driver_.SetSteadyPacing(true);
  for (const RateCase& c : {RateCase{60, 60}, RateCase{61, 60}, RateCase{0, 1}}) {
    EXPECT_TRUE(driver_.SetFrameRate(c.given));
    EXPECT_EQ(driver_.GetFormat()->frameRate, c.stored) << c.given;
  }
  // 50 a second puts the frames on a grid of 20 ms.
  driver_.SetFormat(20, 12, 50);
  StartOn({0, 0, 20, 12});
  ASSERT_TRUE(sink_.WaitFor(1));
  // Counted over the time that really passed (a busy machine oversleeps):
  // more than 35 a second, at most one each 20 ms and one at either end.
  const auto begin = std::chrono::steady_clock::now();
  const size_t first = sink_.Count();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const size_t delivered = sink_.Count() - first;
  const auto elapsedMs = static_cast<size_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin)
          .count());
  driver_.Stop();
  // Multiplied out to stay in whole numbers. Over exactly 1000 ms this asks for at least 36
  // frames, and the next line allows at most 1000 / 20 + 2 = 52.
  EXPECT_GT(delivered * 1000, elapsedMs * 35) << delivered << " frames in " << elapsedMs << " ms";
  EXPECT_LE(delivered, elapsedMs / 20 + 2) << delivered << " frames in " << elapsedMs << " ms";
  // Each frame stamped with its start on the grid: 20 ms apart, but where
  // a busy machine made the loop start again.
  const std::vector<VideoFrame> frames = sink_.Records();
  size_t even = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    ASSERT_TRUE(frames[i].stamped);
    // Unsigned subtraction gives the right step even when the tick wraps past its 32-bit limit.
    const uint32_t step = frames[i].captureTick - frames[i - 1].captureTick;
    even += step >= 19 && step <= 21 ? 1 : 0;
  }
  // At least nine steps in ten must be even. The sink holds a frame by now, so size() - 1 cannot
  // wrap below zero.
  EXPECT_GE(even * 10, (frames.size() - 1) * 9);
}

// Cursor and highlight: a 4x4 opaque green cursor with its hotspot at
// (1, 2), over a black screen.
class DesktopCursorTest : public DesktopDriverTest {
 protected:
  DesktopCursorTest() {
    state_->Fill([](int, int) { return Bgr{0, 0, 0}; });
    // Moves the window to the screen's corner. With a 64x48 region and output, frame coordinates
    // are then screen coordinates.
    state_->windows[kWindow] = {0, 0, 64, 48};
    state_->SetCursor(20, 20, 1, 2, 4, 4, 0xff00ff00);
    driver_.SetFormat(64, 48, 30);
  }
  // The bounding box of the pixels of a colour, from a fresh capture.
  Rect BoxOf(bool (*match)(Bgr)) {
    const size_t before = sink_.Count();
    StartOn({0, 0, 64, 48});
    EXPECT_TRUE(sink_.WaitFor(before + 1));
    driver_.Stop();
    const CopiedFrame frame = sink_.Last();
    // Starts inside out, so the first match sets all four edges. Without a match right stays -1,
    // which the tests read as nothing drawn.
    Rect box{64, 48, -1, -1};
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        if (match(PixelOf(frame, x, y))) {
          box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                 std::max(box.bottom, y + 1)};
        }
      }
    }
    return box;
  }
  static bool Green(Bgr c) { return c.g == 255 && c.r == 0; }
  // Any trace of red counts, so the faint edge pixels of the disc belong to its box, while green
  // must match in full.
  static bool Red(Bgr c) { return c.r > 0 && c.g == 0; }
};

TEST_F(DesktopCursorTest, CursorIsDrawnAtItsHotspotCorrectedPlace) {
  // The corner is position minus hotspot, (20 - 1, 20 - 2) = (19, 18), and the exclusive far edges
  // lie 4 further.
  const Rect box = BoxOf(Green);
  EXPECT_EQ(box.left, 19);
  EXPECT_EQ(box.top, 18);
  EXPECT_EQ(box.right, 23);
  EXPECT_EQ(box.bottom, 22);
}

TEST_F(DesktopCursorTest, HighlightSettingChoosesTheDisc) {
  struct Case {
    int32_t setting;
    int32_t size;
  };
  // Values on either side of a step, such as 19 and 20 or 79 and 80, and one far above the last.
  for (const Case& c :
       {Case{0, 16}, Case{19, 16}, Case{20, 24}, Case{59, 32}, Case{79, 48}, Case{80, 64}, Case{1000, 64}}) {
    SCOPED_TRACE(c.setting);
    driver_.SetCursorBrightness(c.setting);
    const Rect box = BoxOf(Red);
    // The disc's corner where the cursor image's corner is; its edge
    // pixels may be faint, so allow one pixel less.
    EXPECT_NEAR(box.left, 19, 1);
    EXPECT_NEAR(box.top, 18, 1);
    // The screen cuts the disc at column 64, so a 64 wide disc starting at 19 shows 45 columns.
    EXPECT_NEAR(box.right - box.left, std::min(c.size, 64 - 19), 1);
    EXPECT_EQ(BoxOf(Green).right, -1) << "the cursor itself is not drawn";
  }
  // A negative setting takes the disc away and brings the cursor image back.
  driver_.SetCursorBrightness(-1);
  EXPECT_EQ(BoxOf(Red).right, -1);
  EXPECT_EQ(BoxOf(Green).left, 19);
}

TEST_F(DesktopCursorTest, DisabledCursorDrawsNeither) {
  // One setting that would draw the cursor image and one that would draw the disc: switching the
  // cursor off has to suppress both.
  for (int32_t setting : {-1, 50}) {
    driver_.SetCursorBrightness(setting);
    driver_.EnableCaptureCursor(0);
    EXPECT_EQ(BoxOf(Green).right, -1);
    EXPECT_EQ(BoxOf(Red).right, -1);
  }
}

TEST_F(DesktopCursorTest, CursorAtTheRegionEdgeIsCut) {
  // The corner falls at (-1, -2), which hides one column and two rows of the 4x4 image and leaves
  // 3x2 pixels.
  state_->SetCursor(0, 0, 1, 2, 4, 4, 0xff00ff00);
  const Rect box = BoxOf(Green);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.right, 3);
  EXPECT_EQ(box.bottom, 2);
}

}  // namespace
