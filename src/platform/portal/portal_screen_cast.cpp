// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/portal/portal_screen_cast.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "runtime/debug_log.h"

namespace {

// Talks to the desktop portal over a private bus connection until it yields a PipeWire node and a
// descriptor to reach it. Start runs the steps in a fixed order, as the later ones need the
// session path and the offer the earlier ones obtained; a failure in any of them ends in Close.
// Methods that involve a Request go through CallWithRequest, which turns the Response signal into
// a blocking wait. Signals are dispatched only while context_ is iterated, so after Start the end
// of the session is noticed only when Closed is called.
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr int kCallTimeoutMs = 10000;
// Start shows the desktop's dialog: the user takes their time.
constexpr int kDialogTimeoutMs = 120000;

// Source types and cursor modes are single bits, tested against the masks the portal offers: 1 | 2
// = 3 asks for monitors and windows alike.
constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kSourceWindow = 2;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kCursorMetadata = 4;
constexpr uint32_t kPersistUntilRevoked = 2;
constexpr uint32_t kResponseCancelled = 1;

// The bus the portal lives on, without autolaunching one.
std::string SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return address;
  }
  // With XDG_RUNTIME_DIR set to /run/user/1000 the result is unix:path=/run/user/1000/bus, if that
  // path exists. An empty result makes Connect fail with ENOENT.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) {
    return {};
  }
  const std::string path = std::string(runtime) + "/bus";
  return access(path.c_str(), F_OK) == 0 ? "unix:path=" + path : std::string();
}

// Frees the error on every way out of a function. text() also works when a step failed without
// setting an error.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() { g_clear_error(&error); }
  const char* text() const { return error ? error->message : "unknown error"; }
};

// Gives up one reference at the end of the scope, so it must hold only values whose reference the
// function owns, not borrowed ones.
struct VariantHolder {
  GVariant* value = nullptr;
  ~VariantHolder() {
    if (value) {
      g_variant_unref(value);
    }
  }
};

// The fallback also covers a key whose value is not a uint32: the lookup then fails just as for a
// missing key.
uint32_t LookupUint(GVariant* dict, const char* key, uint32_t fallback) {
  uint32_t value = fallback;
  return dict && g_variant_lookup(dict, key, "u", &value) ? value : fallback;
}

}  // namespace

bool PortalScreenCast::Connect(int32_t* error) {
  const std::string address = SessionBusAddress();
  if (address.empty()) {
    DebugLog("Portal ScreenCast: no session bus (DBUS_SESSION_BUS_ADDRESS is unset)");
    *error = ENOENT;
    return false;
  }
  // A context of our own, so that waiting for the portal does not run the host's GLib callbacks.
  // If a later step here fails, Start's Close frees it.
  context_ = g_main_context_new();
  ErrorHolder failure;
  bus_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &failure.error);
  if (!bus_) {
    DebugLog("Portal ScreenCast: cannot connect to the session bus: %s", failure.text());
    *error = ECONNREFUSED;
    return false;
  }
  // Losing the bus must not end the host's process.
  g_dbus_connection_set_exit_on_close(bus_, FALSE);
  // Request objects are named after our unique name: ":1.42" becomes "1_42".
  std::string name = g_dbus_connection_get_unique_name(bus_) + 1;
  for (char& c : name) {
    c = c == '.' ? '_' : c;
  }
  senderPath_ = name;
  return true;
}

bool PortalScreenCast::CheckScreenCast(Offer* offer, int32_t* error) {
  ErrorHolder failure;
  VariantHolder reply;
  // NO_AUTO_START keeps this probe from launching a portal; without a running one the bus itself
  // answers with one of the two name errors below, reported as ENOENT.
  reply.value =
      g_dbus_connection_call_sync(bus_, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "GetAll",
                                  g_variant_new("(s)", kScreenCast), G_VARIANT_TYPE("(a{sv})"),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &failure.error);
  if (!reply.value) {
    if (g_error_matches(failure.error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(failure.error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
      DebugLog("Portal ScreenCast: no desktop portal on the session bus: %s", failure.text());
      *error = ENOENT;
    } else if (g_error_matches(failure.error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS) ||
               g_error_matches(failure.error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE)) {
      DebugLog("Portal ScreenCast: the desktop portal offers no screen cast: %s", failure.text());
      *error = ENOSYS;
    } else {
      DebugLog("Portal ScreenCast: the portal does not answer: %s", failure.text());
      *error = EIO;
    }
    return false;
  }
  VariantHolder properties;
  properties.value = g_variant_get_child_value(reply.value, 0);
  // A missing property reads as 0, so an empty answer is caught by the version check below and
  // becomes ENOSYS.
  offer->version = LookupUint(properties.value, "version", 0);
  offer->sourceTypes = LookupUint(properties.value, "AvailableSourceTypes", 0);
  offer->cursorModes = LookupUint(properties.value, "AvailableCursorModes", 0);
  if (offer->version == 0 || (offer->sourceTypes & (kSourceMonitor | kSourceWindow)) == 0) {
    DebugLog("Portal ScreenCast: the desktop portal offers no screen cast");
    *error = ENOSYS;
    return false;
  }
  return true;
}

// In process 4321 the first token is kavo4321_1. The counter runs on across sessions, because two
// live requests or sessions with one token would share an object path.
std::string PortalScreenCast::NextToken() {
  return "kavo" + std::to_string(getpid()) + "_" + std::to_string(++tokenCounter_);
}

void PortalScreenCast::OnResponse(GDBusConnection*, const char*, const char*, const char*, const char*,
                                  GVariant* parameters, gpointer self) {
  Reply* reply = static_cast<Reply*>(self);
  // Keeps the first answer only: a second one would overwrite results and leak the reference that
  // "@a{sv}" hands to the Reply.
  if (reply->done) {
    return;
  }
  reply->done = true;
  g_variant_get(parameters, "(u@a{sv})", &reply->response, &reply->results);
}

void PortalScreenCast::OnSessionClosed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                       GVariant*, gpointer self) {
  // Only sets a flag. Closed reads it after dispatching, and Close then no longer asks the portal
  // to close the session.
  static_cast<PortalScreenCast*>(self)->closed_ = true;
}

bool PortalScreenCast::CallWithRequest(const char* method, GVariant* parameters, const std::string& token,
                                       int timeoutMs, Reply* reply, int32_t* error) {
  // Subscribed before the call: the answer may come before the call returns.
  const std::string requestPath = std::string(kPortalPath) + "/request/" + senderPath_ + "/" + token;
  // For sender 1_42 and token kavo4321_1 the path ends in /request/1_42/kavo4321_1. The token must
  // be the handle_token inside parameters, or the answer arrives on a path nobody listens to.
  const guint subscription =
      g_dbus_connection_signal_subscribe(bus_, kPortal, kRequest, "Response", requestPath.c_str(), nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, OnResponse, reply, nullptr);
  ErrorHolder failure;
  VariantHolder handle;
  // Returns as soon as the portal has created the Request, not when the user has answered.
  // kCallTimeoutMs limits this call, timeoutMs the wait that follows, so the dialog step can take
  // up to 10 + 120 seconds.
  handle.value = g_dbus_connection_call_sync(bus_, kPortal, kPortalPath, kScreenCast, method, parameters,
                                             G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                             nullptr, &failure.error);
  bool timedOut = false;
  if (handle.value) {
    GSource* timer = g_timeout_source_new(guint(timeoutMs));
    g_source_set_callback(
        timer,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timedOut, nullptr);
    g_source_attach(timer, context_);
    // Each pass blocks until something is dispatched; the timer makes sure that happens even if
    // the portal stays silent.
    while (!reply->done && !timedOut) {
      g_main_context_iteration(context_, TRUE);
    }
    // The timer points at timedOut on this stack frame, so it must be gone before the function
    // returns.
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  // The subscription holds a bare pointer to the caller's Reply and has to end on success and
  // failure alike.
  g_dbus_connection_signal_unsubscribe(bus_, subscription);
  if (!handle.value) {
    DebugLog("Portal ScreenCast: %s failed: %s", method, failure.text());
    *error = EIO;
    return false;
  }
  // Tests done rather than timedOut, so an answer that came together with the timeout still
  // counts.
  if (!reply->done) {
    // Takes the dialog away again.
    const char* request = nullptr;
    g_variant_get(handle.value, "(&o)", &request);
    VariantHolder closed;
    closed.value = g_dbus_connection_call_sync(bus_, kPortal, request, kRequest, "Close", nullptr, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    DebugLog("Portal ScreenCast: %s: no answer within %d s", method, timeoutMs / 1000);
    *error = ETIMEDOUT;
    return false;
  }
  // Only response 0 is success: 1 becomes ECANCELED, any other value EIO.
  if (reply->response != 0) {
    if (reply->response == kResponseCancelled) {
      DebugLog("Portal ScreenCast: %s: the user refused to share the screen", method);
    } else {
      DebugLog("Portal ScreenCast: %s: the portal ended the request (response %u)", method, reply->response);
    }
    *error = reply->response == kResponseCancelled ? ECANCELED : EIO;
    return false;
  }
  return true;
}

bool PortalScreenCast::OpenPipeWireRemote(int* fd, int32_t* error) {
  ErrorHolder failure;
  GUnixFDList* fds = nullptr;
  VariantHolder reply;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  reply.value = g_dbus_connection_call_with_unix_fd_list_sync(
      bus_, kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", sessionPath_.c_str(), &options), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &failure.error);
  // This method answers directly, without a Request. The "h" in the reply is an index into the
  // descriptor list, not a descriptor.
  if (reply.value && fds) {
    gint32 index = -1;
    g_variant_get(reply.value, "(h)", &index);
    *fd = g_unix_fd_list_get(fds, index, &failure.error);
  }
  if (fds) {
    // g_unix_fd_list_get returned a duplicate, so closing the list's own descriptors here leaves
    // *fd open for the caller.
    g_object_unref(fds);
  }
  // Relies on *fd being negative on entry, as ScreenCastStream sets it: that one test then covers
  // a failed call, a missing list and a failed duplication.
  if (*fd < 0) {
    DebugLog("Portal ScreenCast: OpenPipeWireRemote failed: %s", failure.text());
    *error = EIO;
    return false;
  }
  return true;
}

// A method's options with the handle_token its Request object is named by.
std::string PortalScreenCast::BeginOptions(GVariantBuilder* options) {
  // The builder is left open for the caller to add to; g_variant_new later closes it through the
  // a{sv} in its format.
  g_variant_builder_init(options, G_VARIANT_TYPE_VARDICT);
  std::string token = NextToken();
  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return token;
}

bool PortalScreenCast::CreateSession(int32_t* error) {
  GVariantBuilder options;
  const std::string token = BeginOptions(&options);
  // The session gets a token of its own, the one after the request's: kavo4321_2 after kavo4321_1.
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(NextToken().c_str()));
  Reply created;
  if (!CallWithRequest("CreateSession", g_variant_new("(a{sv})", &options), token, kCallTimeoutMs, &created,
                       error)) {
    return false;
  }
  const char* session = nullptr;
  if (!g_variant_lookup(created.results, "session_handle", "&s", &session)) {
    DebugLog("Portal ScreenCast: CreateSession gave no session");
    *error = EIO;
    return false;
  }
  // session points into created.results, which goes away on return, hence the copy.
  sessionPath_ = session;
  // Passes this as the callback's data, so Close must unsubscribe before the object dies.
  closedSubscription_ =
      g_dbus_connection_signal_subscribe(bus_, kPortal, kSession, "Closed", sessionPath_.c_str(), nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, OnSessionClosed, this, nullptr);
  return true;
}

bool PortalScreenCast::SelectSources(const Offer& offer, const std::string& restoreToken, int32_t* error) {
  GVariantBuilder options;
  const std::string token = BeginOptions(&options);
  g_variant_builder_add(&options, "{sv}", "types",
                        g_variant_new_uint32(offer.sourceTypes & (kSourceMonitor | kSourceWindow)));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  if (offer.version >= 2) {
    // Metadata lets us draw the cursor (and the discs) ourselves.
    const uint32_t cursor = (offer.cursorModes & kCursorMetadata) ? kCursorMetadata : kCursorEmbedded;
    // An offer of 7 contains 4 and picks metadata; an offer of 3 falls back to 2, the cursor drawn
    // into the picture.
    g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(cursor));
  }
  if (offer.version >= 4) {
    g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
    if (!restoreToken.empty()) {
      g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(restoreToken.c_str()));
    }
  }
  Reply selected;
  return CallWithRequest("SelectSources", g_variant_new("(oa{sv})", sessionPath_.c_str(), &options), token,
                         kCallTimeoutMs, &selected, error);
}

bool PortalScreenCast::StartCast(std::string* restoreToken, ScreenCastStream* stream, int32_t* error) {
  GVariantBuilder options;
  const std::string token = BeginOptions(&options);
  Reply answered;
  if (!CallWithRequest("Start", g_variant_new("(osa{sv})", sessionPath_.c_str(), "", &options), token,
                       kDialogTimeoutMs, &answered, error)) {
    return false;
  }
  // newToken is borrowed from answered.results and copied into *restoreToken. Without a token in
  // the answer *restoreToken becomes empty, which makes the store remove its file.
  const char* newToken = nullptr;
  *restoreToken = g_variant_lookup(answered.results, "restore_token", "&s", &newToken) ? newToken : "";
  VariantHolder streams;
  streams.value = g_variant_lookup_value(answered.results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
  if (!streams.value || g_variant_n_children(streams.value) == 0) {
    DebugLog("Portal ScreenCast: the portal granted no stream");
    *error = EIO;
    return false;
  }
  VariantHolder properties;
  // Only the first stream is used; SelectSources asked for a single source.
  g_variant_get_child(streams.value, 0, "(u@a{sv})", &stream->node, &properties.value);
  // When the portal gives no size, width and height keep their 0.
  g_variant_lookup(properties.value, "size", "(ii)", &stream->width, &stream->height);
  return true;
}

bool PortalScreenCast::Start(std::string* restoreToken, ScreenCastStream* stream, int32_t* error) {
  // Close must come before the flag is reset, since it reads closed_ to decide whether the old
  // session still needs closing.
  Close();
  closed_ = false;
  if (!Connect(error)) {
    Close();
    return false;
  }
  // Signals are delivered to the context that was the thread's default
  // when they were subscribed: ours, which only we iterate.
  g_main_context_push_thread_default(context_);
  Offer offer;
  // Stops at the first step that fails, with *error set by that step.
  const bool started = CheckScreenCast(&offer, error) && CreateSession(error) &&
                       SelectSources(offer, *restoreToken, error) && StartCast(restoreToken, stream, error) &&
                       OpenPipeWireRemote(&stream->pipewireFd, error);
  // Popped on this same thread, and before Close drops context_.
  g_main_context_pop_thread_default(context_);
  if (!started) {
    Close();
  }
  return started;
}

bool PortalScreenCast::Closed() {
  if (context_) {
    // Takes what is already queued without blocking, so this can be called for each grab.
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }
  return closed_;
}

void PortalScreenCast::Close() {
  if (bus_) {
    // A session the portal has closed itself is not closed again. This comes before the connection
    // is dropped, as the call travels over it.
    if (!sessionPath_.empty() && !closed_) {
      VariantHolder reply;
      reply.value =
          g_dbus_connection_call_sync(bus_, kPortal, sessionPath_.c_str(), kSession, "Close", nullptr,
                                      nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    }
    if (closedSubscription_) {
      g_dbus_connection_signal_unsubscribe(bus_, closedSubscription_);
      closedSubscription_ = 0;
    }
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  if (context_) {
    // Subscriptions free their data through the context.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
    context_ = nullptr;
  }
  // bus_ and context_ are null by now, so a second Close, such as the destructor's, finds nothing
  // to do.
  sessionPath_.clear();
}
