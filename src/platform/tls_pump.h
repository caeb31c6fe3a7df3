// SPDX-License-Identifier: GPL-2.0-or-later
// TLS for a client that only speaks plain bytes over a socket (librtmp for
// rtmps://). The pump owns a connected TCP socket, makes a verified TLS
// session on it and carries the plain bytes between that session and one
// end of a local socket pair; the client reads and writes the other end.
#pragma once

#include <memory>
#include <string>

class TlsPump {
 public:
  virtual ~TlsPump() = default;

  // The client's end of the pair, handed over once: the caller owns it
  // from then on (-1 on later calls). Shutting it down or closing it ends
  // the session. Whatever the client writes waits in small buffers until
  // the session is up and the server takes it, so a slow or stalled link
  // blocks the client's writes as a plain socket would; when the session
  // fails or ends, the client reads the end of the stream.
  virtual int TakeClientSocket() = 0;
};

// Starts the handshake with serverName on tcpSocket (taken over; closed by
// the pump). The certificate is checked against the system trust store,
// plus the authorities of the PEM file named by KAVO_EXTRA_CA_FILE when
// set, and against serverName; a DNS name is also sent as the server name
// (SNI), an IP literal is not. The handshake gives up after handshakeTimeoutMs.
// Null (socket closed) when no pump could be made.
std::unique_ptr<TlsPump> StartTlsPump(int tcpSocket, const std::string& serverName, int handshakeTimeoutMs);
