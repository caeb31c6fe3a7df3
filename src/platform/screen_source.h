// SPDX-License-Identifier: GPL-2.0-or-later
// Which screen the desktop capture films: X11 in an X11 session, the
// ScreenCast portal in a Wayland session (where an X11 client sees only
// XWayland's windows). KAVO_SCREEN_SOURCE=x11|portal overrides the choice.
#pragma once

#include <memory>
#include <string>

#include "platform/desktop_display.h"

enum class ScreenSource { kX11, kPortal };

// *why: what decided it, e.g. "XDG_SESSION_TYPE=wayland".
ScreenSource ChooseScreenSource(std::string* why);
const char* ScreenSourceName(ScreenSource source);
// The display of the chosen source; logs which one and why.
std::unique_ptr<IDesktopDisplay> CreateScreenSourceDisplay();
