// SPDX-License-Identifier: GPL-2.0-or-later
// Which screen the desktop capture films: X11 in an X11 session, the
// ScreenCast portal in a Wayland session (where an X11 client sees only
// XWayland's windows). KAVO_SCREEN_SOURCE=x11|portal overrides the choice.
// Needs nothing but the C library: the reference host shows the same
// choice to its user.
#pragma once

#include <string>

enum class ScreenSource { kX11, kPortal };

// *why: what decided it, e.g. "XDG_SESSION_TYPE=wayland".
ScreenSource ChooseScreenSource(std::string* why);
const char* ScreenSourceName(ScreenSource source);
