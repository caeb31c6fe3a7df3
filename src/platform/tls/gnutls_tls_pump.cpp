// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/tls/gnutls_tls_pump.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "runtime/debug_log.h"

namespace {

// One TLS record per piece: small enough that little waits in the pump
// beyond what the sockets hold, large enough that the record overhead
// (about 22 bytes) stays under 1 %.
constexpr size_t kPieceBytes = 4096;
// What the client's writes may queue in the pair before they block; with
// the piece in the pump and the TCP socket's own buffer this stays close
// to what a plain connection holds.
constexpr int kClientSendBufferBytes = 4096;
// Versions below 1.2 are refused whatever the system's defaults allow.
constexpr char kPriorityChanges[] = "-VERS-TLS1.1:-VERS-TLS1.0";

bool IsIpLiteral(const std::string& name) {
  unsigned char address[16];
  return inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

bool IsRetry(ssize_t result) { return result == GNUTLS_E_AGAIN || result == GNUTLS_E_INTERRUPTED; }

}  // namespace

std::unique_ptr<TlsPump> StartTlsPump(int tcpSocket, const std::string& serverName, int handshakeTimeoutMs) {
  auto pump = std::make_unique<GnutlsTlsPump>(tcpSocket, serverName, handshakeTimeoutMs);
  if (!pump->Open()) {
    return nullptr;
  }
  return pump;
}

GnutlsTlsPump::GnutlsTlsPump(int tcpSocket, std::string serverName, int handshakeTimeoutMs)
    : tcpSocket_(tcpSocket), serverName_(std::move(serverName)), handshakeTimeoutMs_(handshakeTimeoutMs) {}

GnutlsTlsPump::~GnutlsTlsPump() {
  RequestStop();
  // Wakes the thread wherever it waits: every wait watches this end.
  if (pumpSocket_ >= 0) {
    shutdown(pumpSocket_, SHUT_RDWR);
  }
  WaitAndClose();
  if (session_ != nullptr) {
    gnutls_deinit(session_);
  }
  for (int socket : {tcpSocket_, pumpSocket_, clientSocket_}) {
    if (socket >= 0) {
      close(socket);
    }
  }
}

bool GnutlsTlsPump::Open() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    DebugLog("TLS socket pair not made: %s", strerror(errno));
    return false;
  }
  clientSocket_ = pair[0];
  pumpSocket_ = pair[1];
  setsockopt(clientSocket_, SOL_SOCKET, SO_SNDBUF, &kClientSendBufferBytes, sizeof kClientSendBufferBytes);
  if (fcntl(tcpSocket_, F_SETFL, fcntl(tcpSocket_, F_GETFL) | O_NONBLOCK) != 0) {
    DebugLog("TLS socket not made non-blocking: %s", strerror(errno));
    return false;
  }
  if (!credentials_.Load() || !SetUpSession()) {
    return false;
  }
  // The pump carries the send queue's bytes: it runs as the queue's thread does.
  SetPriority(kPriorityHighest);
  return Start();
}

bool GnutlsTlsPump::SetUpSession() {
  int result = gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL);
  if (result < 0) {
    session_ = nullptr;
  } else {
    const char* errorAt = nullptr;
    result = gnutls_set_default_priority_append(session_, kPriorityChanges, &errorAt, 0);
  }
  if (result >= 0) {
    result = gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_.Get());
  }
  if (result >= 0 && !IsIpLiteral(serverName_)) {
    result = gnutls_server_name_set(session_, GNUTLS_NAME_DNS, serverName_.data(), serverName_.size());
  }
  if (result < 0) {
    DebugLog("TLS session for %s not set up: %s", serverName_.c_str(), gnutls_strerror(result));
    return false;
  }
  // Chain and name (DNS or IP address) are checked within the handshake.
  gnutls_session_set_verify_cert(session_, serverName_.c_str(), 0);
  gnutls_transport_set_int(session_, tcpSocket_);
  return true;
}

int GnutlsTlsPump::TakeClientSocket() {
  const int socket = clientSocket_;
  clientSocket_ = -1;
  return socket;
}

void GnutlsTlsPump::Run() {
  if (Handshake()) {
    Pump();
    gnutls_bye(session_, GNUTLS_SHUT_WR);  // non-blocking: a courtesy only
  }
  // The client reads the end of the stream; its writes fail.
  shutdown(pumpSocket_, SHUT_RDWR);
  shutdown(tcpSocket_, SHUT_RDWR);
}

short GnutlsTlsPump::SessionDirection() const {
  return gnutls_record_get_direction(session_) == 1 ? POLLOUT : POLLIN;
}

bool GnutlsTlsPump::WaitForServer(short events, int timeoutMs) {
  pollfd fds[2] = {{tcpSocket_, events, 0}, {pumpSocket_, 0, 0}};
  const int ready = poll(fds, 2, timeoutMs);
  if (ready < 0 && errno != EINTR) {
    return false;
  }
  return (fds[1].revents & (POLLHUP | POLLERR)) == 0 && !StopRequested();
}

bool GnutlsTlsPump::Handshake() {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(handshakeTimeoutMs_);
  for (;;) {
    const int result = gnutls_handshake(session_);
    if (result == GNUTLS_E_SUCCESS) {
      DebugLog("%s session with %s", gnutls_protocol_get_name(gnutls_protocol_get_version(session_)),
               serverName_.c_str());
      return true;
    }
    if (result == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
      LogUntrusted();
      return false;
    }
    if (gnutls_error_is_fatal(result)) {
      DebugLog("TLS handshake with %s failed: %s", serverName_.c_str(), gnutls_strerror(result));
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      DebugLog("TLS handshake with %s timed out", serverName_.c_str());
      return false;
    }
    if (!WaitForServer(SessionDirection(), static_cast<int>(left))) {
      return false;
    }
  }
}

void GnutlsTlsPump::LogUntrusted() {
  gnutls_datum_t reason{};
  const unsigned status = gnutls_session_get_verify_cert_status(session_);
  const bool printed =
      gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &reason, 0) == GNUTLS_E_SUCCESS;
  std::string text = printed ? reinterpret_cast<const char*>(reason.data) : "unknown reason";
  if (printed) {
    gnutls_free(reason.data);
  }
  text.erase(text.find_last_not_of(' ') + 1);
  DebugLog("certificate for %s not trusted: %s", serverName_.c_str(), text.c_str());
}

void GnutlsTlsPump::LogEnded(int error) {
  DebugLog("TLS connection to %s ended: %s", serverName_.c_str(), gnutls_strerror(error));
}

void GnutlsTlsPump::Pump() {
  std::array<char, kPieceBytes> toServer;
  size_t toServerLength = 0;  // read from the client, not yet taken by the session
  std::array<char, 16 * 1024> toClient;
  size_t toClientStart = 0;
  size_t toClientLength = 0;  // from the session, not yet written to the client
  // Each call is made only when the last wait says it may move something,
  // so that a piece costs a handful of system calls, not a round of retries.
  bool clientReadable = true;
  bool sendReady = true;
  bool receiveReady = true;
  short sendWaitsFor = POLLOUT;
  short receiveWaitsFor = POLLIN;
  while (!StopRequested()) {
    bool moved = false;
    if (toServerLength == 0 && clientReadable) {
      const ssize_t read = recv(pumpSocket_, toServer.data(), toServer.size(), MSG_DONTWAIT);
      if (read == 0 || (read < 0 && !WouldBlock(errno))) {
        return;
      }
      clientReadable = read > 0;
      if (read > 0) {
        toServerLength = static_cast<size_t>(read);
      }
    }
    if (toServerLength > 0 && sendReady) {
      // After a retry result the session wants the same bytes again.
      const ssize_t sent = gnutls_record_send(session_, toServer.data(), toServerLength);
      if (sent > 0) {
        toServerLength -= static_cast<size_t>(sent);
        memmove(toServer.data(), toServer.data() + sent, toServerLength);
        moved = true;
      } else if (IsRetry(sent)) {
        sendReady = false;
        sendWaitsFor = SessionDirection();
      } else {
        LogEnded(static_cast<int>(sent));
        return;
      }
    }
    if (toClientLength == 0 && (receiveReady || gnutls_record_check_pending(session_) > 0)) {
      const ssize_t received = gnutls_record_recv(session_, toClient.data(), toClient.size());
      if (received > 0) {
        toClientStart = 0;
        toClientLength = static_cast<size_t>(received);
      } else if (IsRetry(received)) {
        receiveReady = false;
        receiveWaitsFor = SessionDirection();
      } else if (received == 0 || gnutls_error_is_fatal(static_cast<int>(received))) {
        if (received != 0) {
          LogEnded(static_cast<int>(received));
        }
        return;
      } else {
        moved = true;  // a warning alert or a renegotiation request: read on
      }
    }
    if (toClientLength > 0) {
      const ssize_t written =
          send(pumpSocket_, toClient.data() + toClientStart, toClientLength, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (written < 0 && !WouldBlock(errno)) {
        return;
      }
      if (written > 0) {
        toClientStart += static_cast<size_t>(written);
        toClientLength -= static_cast<size_t>(written);
        moved = true;
      }
    }
    if (moved || (toServerLength == 0 && clientReadable)) {
      continue;
    }
    const short clientEvents = (toServerLength == 0 ? POLLIN : 0) | (toClientLength > 0 ? POLLOUT : 0);
    const short serverEvents =
        (toServerLength > 0 ? sendWaitsFor : 0) | (toClientLength == 0 ? receiveWaitsFor : 0);
    // A socket with nothing to wait for is left out: its hang-up alone
    // would wake the wait again and again.
    pollfd fds[2] = {{pumpSocket_, clientEvents, 0}, {serverEvents != 0 ? tcpSocket_ : -1, serverEvents, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      return;
    }
    constexpr short kEnded = POLLHUP | POLLERR;
    // A client gone with bytes still waiting for the server: they no longer matter.
    if ((fds[0].revents & kEnded) != 0 && toServerLength > 0) {
      return;
    }
    clientReadable = (fds[0].revents & (POLLIN | kEnded)) != 0;
    sendReady = sendReady || (fds[1].revents & (sendWaitsFor | kEnded)) != 0;
    receiveReady = receiveReady || (fds[1].revents & (receiveWaitsFor | kEnded)) != 0;
  }
}
