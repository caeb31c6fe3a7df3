// SPDX-License-Identifier: GPL-2.0-or-later
// A broadcast from the Wayland screen cast: kvstudio, as a user on a
// Wayland desktop would run it, publishes to the test services' nginx-rtmp;
// what the server recorded is decoded by ffmpeg and shows the window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "integration/desktop/test_screen.h"
#include "shell_command.h"
#include "test_wayland_session.h"

namespace {

namespace fs = std::filesystem;

TEST(PortalBroadcast, ReachesNginxAndDecodesToTheWindowsColour) {
  const char* base = getenv("KAVO_RTMP_URL");
  const char* records = getenv("KAVO_RTMP_RECORD_DIR");
  ASSERT_TRUE(base && records) << "no RTMP server: start the test services";
  TestWaylandSession session;
  ASSERT_TRUE(session.Start()) << "the headless Wayland session did not start";
  TestScreen screen;
  ASSERT_TRUE(screen.Open(session.Get("KAVO_WAYLAND_X11_DISPLAY").c_str())) << screen.error();
  screen.CreateWindow(0, 0, 640, 360, {{0, 0, 640, 360, {40, 200, 90}}});

  const std::string stream = "wayland-" + std::to_string(getpid());
  // The first key frame after the publish starts the recording: long
  // enough for one more.
  const CommandResult studio =
      RunShellWithErrors(std::string(KVSTUDIO_PATH) + " --region 0,0,640,360 --audio tone --server " + base +
                         "/" + stream + " --seconds 8");
  const std::string& log = studio.output;
  EXPECT_EQ(studio.status, 0) << log;
  EXPECT_NE(log.find("Desktop capture: ScreenCast portal and PipeWire"), std::string::npos) << log;
  fs::path recorded;
  for (const auto& entry : fs::directory_iterator(records)) {
    if (entry.path().filename().string().rfind(stream + "-", 0) == 0) {
      recorded = entry.path();
    }
  }
  ASSERT_FALSE(recorded.empty()) << log;
  // nginx finishes the file after the publisher has gone.
  for (uintmax_t size = 0; size != fs::file_size(recorded);) {
    size = fs::file_size(recorded);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const std::string file = "'" + recorded.string() + "'";
  EXPECT_EQ(
      ShellOutput(
          "ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height -of csv=p=0 " +
          file),
      "h264,320,240\n");
  EXPECT_EQ(ShellOutput("ffmpeg -v error -i " + file + " -fps_mode vfr -f null - 2>&1"), "");
  // The average colour of the last frame, as ffmpeg decodes it.
  const std::string rgb =
      ShellOutput("ffmpeg -v error -sseof -0.5 -i " + file +
                  " -frames:v 1 -vf scale=1:1:flags=area -f rawvideo -pix_fmt rgb24 - | od -An -tu1");
  int r = -1, g = -1, b = -1;
  ASSERT_EQ(sscanf(rgb.c_str(), "%d %d %d", &r, &g, &b), 3) << rgb;
  EXPECT_NEAR(r, 40, 12);
  EXPECT_NEAR(g, 200, 12);
  EXPECT_NEAR(b, 90, 12);
}

}  // namespace
