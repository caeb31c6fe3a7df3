// SPDX-License-Identifier: GPL-2.0-or-later
// One ScreenCast session of the desktop portal (org.freedesktop.portal.ScreenCast)
// over its own connection to the session bus: the user picks a monitor or a
// window in the desktop's dialog, the portal hands over a PipeWire node and
// a connection to PipeWire that can see it.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>

struct ScreenCastStream {
  uint32_t node = 0;
  int32_t width = 0;  // 0 when the portal does not say
  int32_t height = 0;
  int pipewireFd = -1;  // owned by the caller once Start returned it
};

class PortalScreenCast {
 public:
  PortalScreenCast() = default;
  ~PortalScreenCast() { Close(); }
  PortalScreenCast(const PortalScreenCast&) = delete;
  PortalScreenCast& operator=(const PortalScreenCast&) = delete;

  // Runs the whole dialogue; false with an errno value in *error and the
  // reason logged. restoreToken is sent when not empty and replaced by the
  // new one the portal gives (empty when it gives none).
  bool Start(std::string* restoreToken, ScreenCastStream* stream, int32_t* error);
  // Closes the session (the portal stops the cast) and the connection.
  void Close();
  // Handles what the bus has sent meanwhile; true once the portal or the
  // desktop has closed the session.
  bool Closed();

 private:
  struct Reply {
    bool done = false;
    uint32_t response = 2;
    GVariant* results = nullptr;  // owned
    Reply() = default;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() {
      if (results) {
        g_variant_unref(results);
      }
    }
  };
  // What the portal's ScreenCast interface offers.
  struct Offer {
    uint32_t version = 0;
    uint32_t sourceTypes = 0;
    uint32_t cursorModes = 0;
  };

  bool Connect(int32_t* error);
  bool CheckScreenCast(Offer* offer, int32_t* error);
  // Calls a method that answers through a Request object's Response
  // signal and waits for that answer.
  bool CallWithRequest(const char* method, GVariant* parameters, const std::string& token, int timeoutMs,
                       Reply* reply, int32_t* error);
  std::string BeginOptions(GVariantBuilder* options);
  bool CreateSession(int32_t* error);
  bool SelectSources(const Offer& offer, const std::string& restoreToken, int32_t* error);
  // The user's dialog; the stream granted and the next restore token.
  bool StartCast(std::string* restoreToken, ScreenCastStream* stream, int32_t* error);
  bool OpenPipeWireRemote(int* fd, int32_t* error);
  std::string NextToken();
  static void OnResponse(GDBusConnection*, const char*, const char*, const char*, const char*,
                         GVariant* parameters, gpointer self);
  static void OnSessionClosed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                              gpointer self);

  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::string senderPath_;  // the unique name as request paths spell it
  std::string sessionPath_;
  guint closedSubscription_ = 0;
  bool closed_ = false;
  uint32_t tokenCounter_ = 0;
};
