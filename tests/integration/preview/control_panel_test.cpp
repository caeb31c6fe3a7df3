// SPDX-License-Identifier: GPL-2.0-or-later
// The control panel in a host's window while the desktop is published to
// nginx-rtmp: what the pointer shows, what each button sends, and that the
// host keeps every event of its own throughout.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/new_video_instance.h"
#include "core_test_support.h"
#include "platform/text_renderer.h"
#include "preview/gui_alpha_factory.h"
#include "test_screen.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::vector<FilledRect> kRegionPicture = {{0, 0, 320, 240, {150, 150, 150}}};
constexpr int kRegionX = 700, kRegionY = 80;
constexpr Rect kPreview = {0, 0, 320, 240};

int32_t CentreX(const Rect& r) { return (r.left + r.right) / 2; }
int32_t CentreY(const Rect& r) { return (r.top + r.bottom) / 2; }

class ControlPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.Open(getenv("DISPLAY"))) << screen_.error();
    const char* base = getenv("KAVO_RTMP_URL");
    ASSERT_NE(base, nullptr) << "no RTMP server: start the test services";
    screen_.CreateWindow(kRegionX, kRegionY, 320, 240, kRegionPicture);
    host_ = screen_.CreateWindow(0, 0, preview_.right, preview_.bottom, {});
    // The host wants every pointer event of its own window.
    XSelectInput(screen_.display(), host_,
                 PointerMotionMask | ButtonPressMask | ButtonReleaseMask | EnterWindowMask | LeaveWindowMask);
    screen_.MovePointer(preview_.right + 100, preview_.bottom + 100);  // outside the preview
    core_ = new NewVideoInstance();
    core_->SetNotify(&events_);
    RtmpServerSettings server = {};
    const std::string url = std::string(base) + "/panel";
    std::copy(url.begin(), url.end(), server.url);
    ASSERT_TRUE(core_->SetRTMPServer(&server));
    core_->SetPreviewMode(2);
    const Rect region = {kRegionX, kRegionY, kRegionX + 320, kRegionY + 240};
    ASSERT_TRUE(core_->SwitchToDesktop(true, DefaultRootWindow(screen_.display()), &region));
    ASSERT_TRUE(core_->Initialized());
    ASSERT_EQ(core_->StartPreview(host_, &preview_), 0);
    ASSERT_TRUE(core_->StartPublish(host_, &preview_));
    ASSERT_TRUE(events_.WaitFor(EventServerConnect, 20s));
    ASSERT_EQ(events_.Of(EventServerConnect)[0].a, 0);
    // A connection can come before the first picture reaches the new window.
    const Rect whole = {0, 0, preview_.right, preview_.bottom};
    for (int i = 0; i < 100 && Mean(HostPixels(), whole) == 0; ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }
  void TearDown() override {
    core_->Cleanup();
    delete core_;
    core_ = nullptr;
  }

  std::vector<uint8_t> HostPixels() {
    const int width = preview_.right;
    const int height = preview_.bottom;
    return screen_.WindowPixels(host_, width, height);
  }
  // The host window's pixels once shown accepts them, or as they are after
  // 3 s: a change appears with the next preview picture, which a slow run
  // (a sanitizer) draws later.
  std::vector<uint8_t> PixelsOnce(const std::function<bool(const std::vector<uint8_t>&)>& shown) {
    std::vector<uint8_t> pixels = HostPixels();
    for (int i = 0; i < 60 && !shown(pixels); ++i) {
      std::this_thread::sleep_for(50ms);
      pixels = HostPixels();
    }
    return pixels;
  }
  // Mean green byte over a rectangle of the host's window.
  double Mean(const std::vector<uint8_t>& shown, const Rect& r) const {
    double sum = 0;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        sum += shown[(static_cast<size_t>(y) * preview_.right + x) * 3 + 1];
      }
    }
    return sum / ((r.right - r.left) * (r.bottom - r.top));
  }

  void Click() {
    XTestFakeButtonEvent(screen_.display(), 1, True, 0);
    XTestFakeButtonEvent(screen_.display(), 1, False, 0);
    XSync(screen_.display(), False);
    ++clicks_;
  }
  // A click that must send nothing, where no later event of the preview
  // can show it handled: the time in which its events would have come.
  void WaitOutAClick() { std::this_thread::sleep_for(500ms); }
  std::vector<HostEvents::Event> ButtonEvents() {
    std::vector<HostEvents::Event> found;
    for (int32_t type = EventStartButton; type <= EventVideoButton; ++type) {
      for (const HostEvents::Event& e : events_.Of(type)) {
        found.push_back(e);
      }
    }
    return found;
  }
  unsigned long CursorSerial() {
    XFixesCursorImage* image = XFixesGetCursorImage(screen_.display());
    const unsigned long serial = image != nullptr ? image->cursor_serial : 0;
    XFree(image);
    return serial;
  }
  // The host's own button events so far.
  int HostButtonEvents() {
    Display* display = screen_.display();
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      hostButtons_ +=
          (event.type == ButtonPress || event.type == ButtonRelease) && event.xany.window == host_;
      hostMotions_ += event.type == MotionNotify && event.xany.window == host_;
    }
    return hostButtons_;
  }

  // The host's window and the preview rectangle in it.
  Rect preview_ = kPreview;
  TestScreen screen_;
  Window host_ = 0;
  IKVideoCoreBase* core_ = nullptr;
  HostEvents events_{&core_};
  int clicks_ = 0;
  int hostButtons_ = 0;
  int hostMotions_ = 0;
};

TEST_F(ControlPanelTest, PointerShowsThePanelAndButtonsReachTheHost) {
  const AlphaGUI::AlphaControls& controls = AlphaGUI::GUIAlphaFactory::Instance().Controls();
  const Rect strip = {0, 214, 200, 240};
  const Rect tip = controls.tip.rect();
  const std::vector<uint8_t> before = HostPixels();

  // Entering at the left edge: the strip, and the chevron glowing, then
  // plain, then gone, each phase awaited after the one before.
  constexpr double kStrip = (150 * 30 + 80 * 225) / 255;
  const auto glows = [&](const std::vector<uint8_t>& shown) {
    return std::abs(Mean(shown, strip) - kStrip) <= 6 && std::abs(Mean(shown, tip) - Mean(before, tip)) > 8;
  };
  screen_.MovePointer(2, 120);
  const std::vector<uint8_t> glowing = PixelsOnce(glows);
  const auto turnedPlain = [&](const std::vector<uint8_t>& shown) {
    return std::abs(Mean(shown, tip) - Mean(glowing, tip)) > 2 &&
           std::abs(Mean(shown, tip) - Mean(before, tip)) > 3;
  };
  const std::vector<uint8_t> plain = PixelsOnce(turnedPlain);
  const auto isGone = [&](const std::vector<uint8_t>& shown) {
    return std::abs(Mean(shown, tip) - Mean(before, tip)) <= 3;
  };
  const std::vector<uint8_t> gone = PixelsOnce(isGone);
  const unsigned long plainCursor = CursorSerial();
  EXPECT_NEAR(Mean(before, strip), 150, 6);
  EXPECT_TRUE(glows(glowing)) << "strip " << Mean(glowing, strip) << ", tip " << Mean(glowing, tip)
                              << " from " << Mean(before, tip);
  EXPECT_TRUE(turnedPlain(plain)) << "tip " << Mean(plain, tip) << ", glowing " << Mean(glowing, tip);
  EXPECT_TRUE(isGone(gone)) << "tip " << Mean(gone, tip) << " from " << Mean(before, tip);

  // Over the menu area, between buttons: the panel shows (with the hand),
  // a click sends nothing.
  const Rect menu = controls.mainPanel.rect();
  screen_.MovePointer(CentreX(menu), menu.top + 3);
  const Rect menuInside = {menu.left + 4, menu.top + 10, menu.right - 4, menu.bottom - 10};
  EXPECT_LT(Mean(PixelsOnce([&](const std::vector<uint8_t>& shown) { return Mean(shown, menuInside) < 110; }),
                 menuInside),
            110);
  EXPECT_TRUE(WaitUntil([&] { return CursorSerial() != plainCursor; })) << "the hand over the menu";
  // Nothing shows this click handled; the buttons' events below come after
  // it, in order, and none may come before theirs.
  Click();

  // Each button: press and release, with the type the source decides.
  struct Case {
    const AlphaGUI::AlphaBase& button;
    int32_t type;
  };
  const Case cases[] = {{controls.recordButton, EventRecordButton},
                        {controls.startButton, EventStartButton},
                        {controls.desktopButton, EventCameraButton},  // the desktop is the source
                        {controls.settingButton, EventSettingButton},
                        {controls.videoButton, EventVideoButton}};
  size_t buttonsClicked = 0;
  for (const Case& c : cases) {
    const size_t seen = events_.Of(c.type).size();
    screen_.MovePointer(CentreX(c.button.rect()), CentreY(c.button.rect()));
    EXPECT_TRUE(WaitUntil([&] { return CursorSerial() != plainCursor; }))
        << "the hand over button " << c.type;
    Click();
    ++buttonsClicked;
    WaitUntil([&] { return events_.Of(c.type).size() >= seen + 2; });
    const std::vector<HostEvents::Event> sent = events_.Of(c.type);
    ASSERT_EQ(sent.size(), seen + 2) << c.type;
    EXPECT_EQ(sent[seen].a, 0);
    EXPECT_EQ(sent[seen].b, 17);
    EXPECT_EQ(sent[seen + 1].b, 18);
    EXPECT_EQ(sent[seen + 1].c, 0);
    EXPECT_EQ(ButtonEvents().size(), 2 * buttonsClicked)
        << "the buttons' presses and releases alone, up to " << c.type;
  }
  EXPECT_EQ(HostButtonEvents(), 2 * clicks_);
  EXPECT_GT(hostMotions_, 0);

  // With the panel off (publishing stopped) nothing is sent; the host still
  // gets its click. The pointer, still over the last button, leaves it
  // afterwards: the hand going shows the click handled.
  const size_t sentBefore = ButtonEvents().size();
  core_->StopPublish();
  ASSERT_NE(CursorSerial(), plainCursor);
  Click();
  screen_.MovePointer(CentreX(controls.startButton.rect()), CentreY(controls.startButton.rect()));
  EXPECT_TRUE(WaitUntil([&] { return CursorSerial() == plainCursor; })) << "the hand stayed";
  EXPECT_EQ(ButtonEvents().size(), sentBefore);
  EXPECT_EQ(HostButtonEvents(), 2 * clicks_);
}

TEST_F(ControlPanelTest, RecordingTimeShowsWhileThePointerIsOverTheControls) {
  const fs::path file = fs::temp_directory_path() / ("kavo-panel-" + std::to_string(getpid()) + ".flv");
  const Rect anchor = AlphaGUI::GUIAlphaFactory::Instance().Controls().recordButton.rect();
  // The same renderer's glyphs for the first seconds: a slow run may show
  // the first after the second began.
  const std::unique_ptr<ITextRenderer> text = CreateTextRenderer("Arial", 12);
  ASSERT_NE(text, nullptr);
  const uint8_t white[3] = {255, 255, 255};
  const auto showsATime = [&](const std::vector<uint8_t>& shown) {
    for (const char* candidate : {"00:00:01", "00:00:02"}) {
      std::vector<uint8_t> glyphs(320 * 240 * 3, 0);
      text->DrawText(candidate, anchor.left + 20, anchor.top + 6, white, glyphs.data(), 320, 240);
      int set = 0;
      int matched = 0;
      for (size_t i = 0; i < glyphs.size(); i += 3) {
        if (glyphs[i] == 255) {
          ++set;
          matched += shown[i] == 255 && shown[i + 1] == 255 && shown[i + 2] == 255;
        }
      }
      if (set > 20 && matched == set) {
        return true;
      }
    }
    return false;
  };

  ASSERT_TRUE(core_->StartRecord(file.u16string().c_str()));
  screen_.MovePointer(anchor.left + 4, anchor.top + 4);
  const std::vector<uint8_t> shown = PixelsOnce(showsATime);
  core_->StopRecord();
  fs::remove(file);
  EXPECT_TRUE(showsATime(shown));
}

// Clicks on a window that is gone, or after the preview let go of it,
// reach nobody and break nothing.
TEST_F(ControlPanelTest, NoEventsFromADestroyedOrDetachedWindow) {
  const Rect start = AlphaGUI::GUIAlphaFactory::Instance().Controls().startButton.rect();
  screen_.MovePointer(CentreX(start), CentreY(start));
  std::this_thread::sleep_for(200ms);
  screen_.Destroy(host_);
  Click();
  screen_.MovePointer(CentreX(start) + 1, CentreY(start));
  Click();
  WaitOutAClick();
  EXPECT_TRUE(ButtonEvents().empty());

  host_ = screen_.CreateWindow(0, 0, 320, 240, {});
  core_->StopPublish();
  core_->StopPreview();
  screen_.MovePointer(CentreX(start), CentreY(start) + 1);
  Click();
  WaitOutAClick();
  EXPECT_TRUE(ButtonEvents().empty());
}

// A 640 x 480 preview of the 320 x 240 picture: the panel keeps its size
// at the window's bottom and right edge, and the buttons answer there.
class LargePreviewTest : public ControlPanelTest {
 protected:
  LargePreviewTest() { preview_ = {0, 0, 640, 480}; }
};

TEST_F(LargePreviewTest, ThePanelSitsAtTheWindowsEdges) {
  const AlphaGUI::AlphaControls& controls = AlphaGUI::GUIAlphaFactory::Instance().Controls();
  const Rect strip = {0, 454, 400, 480};
  const Rect above = {0, 400, 400, 450};
  const std::vector<uint8_t> before = HostPixels();
  EXPECT_NEAR(Mean(before, strip), 150, 6);

  screen_.MovePointer(2, 300);
  constexpr double kStrip = (150 * 30 + 80 * 225) / 255;
  const std::vector<uint8_t> inside = PixelsOnce(
      [&](const std::vector<uint8_t>& shown) { return std::abs(Mean(shown, strip) - kStrip) <= 6; });
  EXPECT_NEAR(Mean(inside, strip), kStrip, 6);
  EXPECT_NEAR(Mean(inside, above), 150, 6);

  const Rect menu = controls.mainPanel.rect();
  EXPECT_EQ(menu.right, 640);
  screen_.MovePointer(CentreX(menu), menu.top + 3);
  const Rect menuInside = {menu.left + 4, menu.top + 10, menu.right - 4, menu.bottom - 10};
  EXPECT_LT(Mean(PixelsOnce([&](const std::vector<uint8_t>& shown) { return Mean(shown, menuInside) < 110; }),
                 menuInside),
            110);

  const Rect record = controls.recordButton.rect();
  screen_.MovePointer(CentreX(record), CentreY(record));
  std::this_thread::sleep_for(100ms);
  Click();
  WaitUntil([&] { return events_.Of(EventRecordButton).size() >= 2; });
  const std::vector<HostEvents::Event> sent = events_.Of(EventRecordButton);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].b, 17);
  EXPECT_EQ(sent[1].b, 18);
}

// A host may end the broadcast from inside its event handler, on the
// thread that delivers the button's event.
class EndingHost : public IKVideoCoreNotify {
 public:
  explicit EndingHost(IKVideoCoreBase* core) : core_(core) {}
  void OnNotify(int32_t type, int32_t, intptr_t b, intptr_t) override {
    if (type == EventStartButton && b == 18) {
      core_->StopPublish();
      core_->StopPreview();
      ended_ = true;
    }
  }
  void OnReserved1(intptr_t) override {}
  void OnReserved2(intptr_t) override {}
  bool ended() const { return ended_; }

 private:
  IKVideoCoreBase* core_;
  std::atomic<bool> ended_{false};
};

TEST_F(ControlPanelTest, TheHostMayStopThePreviewFromTheButtonsEvent) {
  EndingHost host(core_);
  core_->SetNotify(&host);
  const Rect start = AlphaGUI::GUIAlphaFactory::Instance().Controls().startButton.rect();
  screen_.MovePointer(CentreX(start), CentreY(start));
  std::this_thread::sleep_for(200ms);
  Click();
  for (int i = 0; i < 50 && !host.ended(); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(host.ended());
  EXPECT_EQ(core_->GetState(), 0);
  // And it may start again.
  const Rect region = {kRegionX, kRegionY, kRegionX + 320, kRegionY + 240};
  ASSERT_TRUE(core_->SwitchToDesktop(true, DefaultRootWindow(screen_.display()), &region));
  ASSERT_EQ(core_->StartPreview(host_, &kPreview), 0);
  screen_.MovePointer(CentreX(start) + 1, CentreY(start));
  Click();
  core_->SetNotify(&events_);
}

// A host that answers the record button with StopRecord, which waits for
// the instance, while its own thread stops the preview.
class RecordingHost : public IKVideoCoreNotify {
 public:
  explicit RecordingHost(IKVideoCoreBase* core) : core_(core) {}
  void OnNotify(int32_t type, int32_t, intptr_t b, intptr_t) override {
    if (type == EventRecordButton && b == 18) {
      entered_ = true;
      std::this_thread::sleep_for(2s);
      core_->StopRecord();
      done_ = true;
    }
  }
  void OnReserved1(intptr_t) override {}
  void OnReserved2(intptr_t) override {}
  bool entered() const { return entered_; }
  bool done() const { return done_; }

 private:
  IKVideoCoreBase* core_;
  std::atomic<bool> entered_{false};
  std::atomic<bool> done_{false};
};

TEST_F(ControlPanelTest, StoppingThePreviewWhileTheHostAnswersAButton) {
  RecordingHost host(core_);
  core_->SetNotify(&host);
  const Rect record = AlphaGUI::GUIAlphaFactory::Instance().Controls().recordButton.rect();
  screen_.MovePointer(CentreX(record), CentreY(record));
  std::this_thread::sleep_for(200ms);
  Click();
  for (int i = 0; i < 50 && !host.entered(); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(host.entered());
  std::future<void> stopped = std::async(std::launch::async, [this] { core_->StopPreview(); });
  if (stopped.wait_for(15s) != std::future_status::ready) {
    ADD_FAILURE() << "StopPreview waits for the button's handler, which waits for StopPreview";
    // Nothing can end the two threads: end the run rather than hang it.
    std::_Exit(1);
  }
  for (int i = 0; i < 50 && !host.done(); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(host.done());
  EXPECT_EQ(core_->GetState(), 0);
  core_->SetNotify(&events_);
}

// kvstudio run from its preview alone: Record off and on, the next
// quality, and End live ending the broadcast.
TEST(KvstudioPanelTest, ABroadcastRunsFromThePreview) {
  const char* base = getenv("KAVO_RTMP_URL");
  ASSERT_NE(base, nullptr) << "no RTMP server: start the test services";
  TestScreen screen;
  ASSERT_TRUE(screen.Open(getenv("DISPLAY"))) << screen.error();
  screen.MovePointer(600, 400);
  const fs::path record = fs::temp_directory_path() / ("kavo-studio-" + std::to_string(getpid()) + ".flv");
  const std::string command =
      std::string(KVSTUDIO_PATH) + " --seconds 30 --audio tone --region 700,80,320,240" +
      " --window 320x240 --server " + base + "/studio --record '" + record.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::mutex mutex;
  std::vector<std::string> lines;
  std::thread reader([&] {
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
      std::lock_guard<std::mutex> guard(mutex);
      lines.emplace_back(line);
    }
  });
  const auto waitFor = [&](const std::string& wanted) {
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard<std::mutex> guard(mutex);
        for (const std::string& line : lines) {
          if (line == wanted + "\n") {
            return true;
          }
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  // kvstudio's window sits at the screen's corner; the buttons' centres
  // in a 320 x 240 preview.
  const auto click = [&](int x, int y) {
    screen.MovePointer(x + 1, y);
    screen.MovePointer(x, y);
    std::this_thread::sleep_for(150ms);
    XTestFakeButtonEvent(screen.display(), 1, True, 0);
    XTestFakeButtonEvent(screen.display(), 1, False, 0);
    XSync(screen.display(), False);
  };
  EXPECT_TRUE(waitFor("kvstudio: publishing"));
  EXPECT_TRUE(waitFor("kvstudio: recording on"));
  click(244, 227);  // Record
  EXPECT_TRUE(waitFor("kvstudio: recording off"));
  click(275, 178);  // Picture quality
  EXPECT_TRUE(waitFor("kvstudio: quality level 3"));
  click(275, 58);  // End live
  EXPECT_TRUE(waitFor("kvstudio: end of the broadcast"));
  reader.join();
  EXPECT_EQ(pclose(pipe), 0);
  fs::remove(record);
}

}  // namespace
