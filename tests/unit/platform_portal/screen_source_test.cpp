// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/screen_source.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Checks the order in which ChooseScreenSource consults the environment. A valid
// KAVO_SCREEN_SOURCE wins, then a session type of wayland or x11, then the presence of
// WAYLAND_DISPLAY, with X11 as the last resort. Each case sets or clears all three variables and
// compares both the source and the reason given.
struct SourceCase {
  const char* override;  // nullptr: unset
  const char* sessionType;
  const char* waylandDisplay;
  ScreenSource want;
  const char* why;
};

// Null has to remove the variable, or a value from the desktop running the test or from the
// previous case would leak in.
void SetOrUnset(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

TEST(ScreenSource, ChosenBySessionTypeThenWaylandDisplayAndOverridden) {
  // The session type tty settles nothing, so WAYLAND_DISPLAY decides; the unknown override gdi is
  // passed over but still named in the reason.
  const SourceCase cases[] = {
      {nullptr, "wayland", nullptr, ScreenSource::kPortal, "XDG_SESSION_TYPE=wayland"},
      {nullptr, "x11", "wayland-0", ScreenSource::kX11, "XDG_SESSION_TYPE=x11"},
      {nullptr, "tty", "wayland-0", ScreenSource::kPortal, "WAYLAND_DISPLAY is set"},
      {nullptr, nullptr, nullptr, ScreenSource::kX11, "no Wayland session"},
      {"x11", "wayland", "wayland-0", ScreenSource::kX11, "KAVO_SCREEN_SOURCE=x11"},
      {"portal", "x11", nullptr, ScreenSource::kPortal, "KAVO_SCREEN_SOURCE=portal"},
      {"gdi", "x11", nullptr, ScreenSource::kX11,
       "KAVO_SCREEN_SOURCE=gdi is neither x11 nor portal; XDG_SESSION_TYPE=x11"},
  };
  for (const SourceCase& c : cases) {
    SetOrUnset("KAVO_SCREEN_SOURCE", c.override);
    SetOrUnset("XDG_SESSION_TYPE", c.sessionType);
    SetOrUnset("WAYLAND_DISPLAY", c.waylandDisplay);
    std::string why;
    EXPECT_EQ(ChooseScreenSource(&why), c.want) << c.why;
    EXPECT_EQ(why, c.why);
  }
}

}  // namespace
