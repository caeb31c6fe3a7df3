// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/screen_source.h"

#include <cstdlib>
#include <cstring>

namespace {

// Picks the capture source from environment variables: a KAVO_SCREEN_SOURCE of x11 or portal
// decides alone, otherwise the session type does, then WAYLAND_DISPLAY, with X11 as the fallback.
// The deciding reason goes into the caller's string. An empty variable counts as unset.
const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// Appends to *why, so the note about a rejected override stays in front of the session's reason.
ScreenSource ChooseBySession(std::string* why) {
  if (const char* session = Variable("XDG_SESSION_TYPE");
      session && (std::strcmp(session, "wayland") == 0 || std::strcmp(session, "x11") == 0)) {
    *why += std::string("XDG_SESSION_TYPE=") + session;
    return std::strcmp(session, "wayland") == 0 ? ScreenSource::kPortal : ScreenSource::kX11;
  }
  // Also reached when XDG_SESSION_TYPE holds some other value, such as tty.
  if (Variable("WAYLAND_DISPLAY")) {
    *why += "WAYLAND_DISPLAY is set";
    return ScreenSource::kPortal;
  }
  *why += "no Wayland session";
  return ScreenSource::kX11;
}

}  // namespace

ScreenSource ChooseScreenSource(std::string* why) {
  why->clear();
  if (const char* forced = Variable("KAVO_SCREEN_SOURCE")) {
    if (std::strcmp(forced, "x11") == 0 || std::strcmp(forced, "portal") == 0) {
      *why = std::string("KAVO_SCREEN_SOURCE=") + forced;
      return std::strcmp(forced, "x11") == 0 ? ScreenSource::kX11 : ScreenSource::kPortal;
    }
    *why = std::string("KAVO_SCREEN_SOURCE=") + forced + " is neither x11 nor portal; ";
  }
  return ChooseBySession(why);
}

const char* ScreenSourceName(ScreenSource source) {
  return source == ScreenSource::kPortal ? "ScreenCast portal and PipeWire" : "X11";
}
