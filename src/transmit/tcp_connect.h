// SPDX-License-Identifier: GPL-2.0-or-later
// The TCP connection under an RTMP connection, made by us rather than by
// librtmp so that the socket exists, watched, before the first wait on it.
#pragma once

#include <string>

#include "transmit/connect_watch.h"

// A connected, blocking socket to host:port (each address the name
// resolves to, in turn), with the receive time-out set and Nagle off; -1
// when none answers or the watch ends the attempt. The socket stays
// watched.
int ConnectTcp(const std::string& host, int port, int receiveTimeoutSeconds, ConnectWatch& watch);
