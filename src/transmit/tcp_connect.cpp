// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "runtime/debug_log.h"

namespace {

// A shutdown does not wake a connect in progress: look at the watch now
// and then.
constexpr int kPollSliceMs = 50;

struct AddressListFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Waits in short slices and returns false once the watch has ended. An interrupted poll counts as
// an empty slice.
bool AwaitConnected(int socket, ConnectWatch& watch) {
  pollfd entry{socket, POLLOUT, 0};
  while (!watch.Ended()) {
    const int ready = poll(&entry, 1, kPollSliceMs);
    if (ready < 0 && errno != EINTR) {
      return false;
    }
    if (ready > 0) {
      int error = 0;
      socklen_t length = sizeof error;
      // Readiness only says that the attempt is over, failed or not; SO_ERROR tells which.
      getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) {
        DebugLog("RTMP connect: %s", strerror(error));
      }
      return error == 0;
    }
  }
  return false;
}

int ConnectTo(const addrinfo& address, ConnectWatch& watch) {
  const int socket = ::socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    return -1;
  }
  // The socket is watched before connect starts, so the attempt can be ended at any point. A
  // non-blocking connect usually reports EINPROGRESS, and only then is there something to wait
  // for.
  const bool connected = watch.Watch(socket) && (connect(socket, address.ai_addr, address.ai_addrlen) == 0 ||
                                                 (errno == EINPROGRESS && AwaitConnected(socket, watch)));
  if (!connected) {
    close(socket);
    return -1;
  }
  // Blocking again, so that later reads wait up to the receive time-out instead of returning at
  // once.
  fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) & ~O_NONBLOCK);
  return socket;
}

}  // namespace

int ConnectTcp(const std::string& host, int port, int receiveTimeoutSeconds, ConnectWatch& watch) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int lookup = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (lookup != 0) {
    DebugLog("RTMP connect: cannot resolve the server's name: %s", gai_strerror(lookup));
    return -1;
  }
  // Frees the list on every return below, so found is only borrowed by the loop.
  const std::unique_ptr<addrinfo, AddressListFree> addresses(found);
  // Addresses are tried in the resolver's order. Ending the watch stops the whole search, not just
  // the current address.
  for (const addrinfo* address = found; address != nullptr && !watch.Ended(); address = address->ai_next) {
    const int socket = ConnectTo(*address, watch);
    if (socket < 0) {
      continue;
    }
    timeval timeout{receiveTimeoutSeconds, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The caller owns the socket from here; failed ones were closed in ConnectTo.
    return socket;
  }
  return -1;
}
