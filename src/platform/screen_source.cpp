// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/screen_source.h"

#include <cstdlib>
#include <cstring>

#include "runtime/debug_log.h"

namespace {

const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

ScreenSource ChooseScreenSource(std::string* why) {
  if (const char* forced = Variable("KAVO_SCREEN_SOURCE")) {
    if (std::strcmp(forced, "x11") == 0 || std::strcmp(forced, "portal") == 0) {
      *why = std::string("KAVO_SCREEN_SOURCE=") + forced;
      return std::strcmp(forced, "x11") == 0 ? ScreenSource::kX11 : ScreenSource::kPortal;
    }
    DebugLog("Desktop capture: KAVO_SCREEN_SOURCE=%s ignored (x11 or portal)", forced);
  }
  if (const char* session = Variable("XDG_SESSION_TYPE");
      session && (std::strcmp(session, "wayland") == 0 || std::strcmp(session, "x11") == 0)) {
    *why = std::string("XDG_SESSION_TYPE=") + session;
    return std::strcmp(session, "wayland") == 0 ? ScreenSource::kPortal : ScreenSource::kX11;
  }
  if (Variable("WAYLAND_DISPLAY")) {
    *why = "WAYLAND_DISPLAY is set";
    return ScreenSource::kPortal;
  }
  *why = "no Wayland session";
  return ScreenSource::kX11;
}

const char* ScreenSourceName(ScreenSource source) {
  return source == ScreenSource::kPortal ? "ScreenCast portal and PipeWire" : "X11";
}

std::unique_ptr<IDesktopDisplay> CreateScreenSourceDisplay() {
  std::string why;
  const ScreenSource source = ChooseScreenSource(&why);
  DebugLog("Desktop capture: %s (%s)", ScreenSourceName(source), why.c_str());
  return source == ScreenSource::kPortal ? CreatePortalDesktopDisplay() : CreateDesktopDisplay();
}
