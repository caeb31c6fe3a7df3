// SPDX-License-Identifier: GPL-2.0-or-later
// TlsPump over GnuTLS: one thread of its own makes the handshake, then
// moves bytes both ways between the session (non-blocking) and the pump's
// end of the socket pair. It reads more from the client only once the
// session has taken the previous piece, so the client's writes wait as
// they would on the slow socket itself.
#pragma once

#include <gnutls/gnutls.h>

#include <string>

#include "platform/tls/gnutls_credentials.h"
#include "platform/tls_pump.h"
#include "runtime/cthread.h"

class GnutlsTlsPump : public TlsPump, private CThread {
 public:
  GnutlsTlsPump(int tcpSocket, std::string serverName, int handshakeTimeoutMs);
  ~GnutlsTlsPump() override;

  // The socket pair, the session and the thread; false (logged) when one
  // of them could not be made.
  bool Open();
  int TakeClientSocket() override;

 private:
  bool OnInit() override { return true; }
  void OnExit() override {}
  void Run() override;

  bool SetUpSession();
  bool Handshake();
  void LogUntrusted();
  void LogEnded(int error);
  // Waits for the TCP socket (events) until timeoutMs; false when the
  // client's end went away meanwhile or the wait failed.
  bool WaitForServer(short events, int timeoutMs);
  // Carries bytes until either side ends.
  void Pump();
  // The poll events for the TCP socket that the last blocked session call needs.
  short SessionDirection() const;

  int tcpSocket_;
  int pumpSocket_ = -1;
  int clientSocket_ = -1;  // until taken
  std::string serverName_;
  int handshakeTimeoutMs_;
  GnutlsCredentials credentials_;
  gnutls_session_t session_ = nullptr;
};
