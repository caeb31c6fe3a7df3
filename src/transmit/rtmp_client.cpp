// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/rtmp_client.h"

#include <librtmp/log.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "runtime/debug_log.h"
#include "runtime/tick_count.h"
#include "transmit/rtmp_log.h"
#include "transmit/rtmp_url.h"

namespace {

// A write to a socket the peer has closed raises SIGPIPE, whose default
// action ends the host's process; librtmp writes with plain send(), also
// on its close path. While a guard lives, SIGPIPE is blocked for this
// thread only, and one raised meanwhile is taken off before unblocking.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
  }
  ~SigpipeGuard() {
    if (!wasPending_) {
      const timespec noWait{0, 0};
      while (sigtimedwait(&sigpipe_, nullptr, &noWait) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t sigpipe_;
  sigset_t previous_;
  bool wasPending_ = false;
};

void SetTimeout(int socket, int option, uint32_t milliseconds) {
  timeval timeout{};
  timeout.tv_sec = milliseconds / 1000;
  timeout.tv_usec = (milliseconds % 1000) * 1000;
  setsockopt(socket, SOL_SOCKET, option, &timeout, sizeof timeout);
}

void SetSendTimeout(int socket, uint32_t milliseconds) { SetTimeout(socket, SO_SNDTIMEO, milliseconds); }

// The loss policy reacts to its own queue only. Left to itself the kernel
// grows a socket's send buffer to hundreds of kilobytes, which on a slow
// uplink holds many seconds of stream that the policy never sees. 8 KB
// still carries the top quality's rate at a 300 ms round trip.
void LimitSendBuffer(int socket) {
  const int bytes = 8 * 1024;
  setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

AVal Text(const char* text) { return AVal{const_cast<char*>(text), static_cast<int>(strlen(text))}; }

bool Matches(const AVal& value, const char* text) {
  return value.av_len == static_cast<int>(strlen(text)) && memcmp(value.av_val, text, value.av_len) == 0;
}

// "_error", or an "onStatus" whose info object has level "error" (such as
// "NetStream.Publish.BadName", which the library does not act on).
bool IsRefusal(const RTMPPacket& packet) {
  if (packet.m_packetType != RTMP_PACKET_TYPE_INVOKE || packet.m_nBodySize == 0 ||
      packet.m_body[0] != AMF_STRING) {
    return false;
  }
  AMFObject message;
  if (AMF_Decode(&message, packet.m_body, static_cast<int>(packet.m_nBodySize), FALSE) < 0) {
    return false;
  }
  AVal method{};
  AMFProp_GetString(AMF_GetProp(&message, nullptr, 0), &method);
  bool refused = Matches(method, "_error");
  if (Matches(method, "onStatus")) {
    AMFObject info{};
    AMFProp_GetObject(AMF_GetProp(&message, nullptr, 3), &info);
    AVal levelName = Text("level");
    AVal level{};
    AMFProp_GetString(AMF_GetProp(&info, &levelName, -1), &level);
    refused = Matches(level, "error");
  }
  AMF_Reset(&message);
  return refused;
}

std::string ToString(const AVal& value) { return std::string(value.av_val, value.av_len); }

// The IPv4 address the library's own connect would use.
bool LookUp(const std::string& host, int port, sockaddr_in* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (result != 0 || found == nullptr) {
    RTMP_Log(RTMP_LOGERROR, "Problem accessing the DNS. (addr: %s): %s", host.c_str(), gai_strerror(result));
    return false;
  }
  memcpy(address, found->ai_addr, sizeof *address);
  freeaddrinfo(found);
  return true;
}

bool IsMediaMessage(int packetType) {
  return packetType == RTMP_PACKET_TYPE_AUDIO || packetType == RTMP_PACKET_TYPE_VIDEO ||
         packetType == RTMP_PACKET_TYPE_INFO;
}

}  // namespace

RtmpClient::RtmpClient() : rtmp_(RTMP_Alloc()) {
  if (!rtmp_) {
    throw std::bad_alloc();
  }
  RTMP_Init(rtmp_.get());
}

RtmpClient::~RtmpClient() { Close(); }

bool RtmpClient::Setup(std::string setupUrl) {
  Close();
  // The library takes any scheme as plain rtmp.
  if (strncasecmp(setupUrl.c_str(), "rtmp://", 7) != 0 && strncasecmp(setupUrl.c_str(), "rtmps://", 8) != 0) {
    RTMP_Log(RTMP_LOGERROR, "not an rtmp or rtmps URL");
    return false;
  }
  setupUrl_ = std::move(setupUrl);
  RTMP* r = rtmp_.get();
  RTMP_Init(r);
  if (!RTMP_SetupURL(r, setupUrl_.data())) {
    return false;
  }
  if (r->Link.protocol != RTMP_PROTOCOL_RTMP && r->Link.protocol != RTMP_PROTOCOL_RTMPS) {
    RTMP_Log(RTMP_LOGERROR, "only rtmp and rtmps URLs are supported");
    return false;
  }
  tls_ = r->Link.protocol == RTMP_PROTOCOL_RTMPS;
  if (tls_ && r->Link.socksport != 0) {
    RTMP_Log(RTMP_LOGERROR, "rtmps through a SOCKS proxy is not supported: connect without the socks option");
    return false;
  }
  RTMP_EnableWrite(r);
  return true;
}

bool RtmpClient::Connect() {
  SigpipeGuard guard;
  if (tls_) {
    return ConnectThroughTls();
  }
  RTMP* r = rtmp_.get();
  if (!RTMP_Connect(r, nullptr)) {
    return false;
  }
  // The library sets a receive time-out only; a send into a window that
  // never opens would block for good.
  SetSendTimeout(RTMP_Socket(r), kRtmpTimeoutSeconds * 1000);
  LimitSendBuffer(RTMP_Socket(r));
  return true;
}

bool RtmpClient::ConnectThroughTls() {
  RTMP* r = rtmp_.get();
  const std::string host = ToString(r->Link.hostname);
  sockaddr_in server{};
  if (!LookUp(host, r->Link.port, &server) || !RTMP_Connect0(r, reinterpret_cast<sockaddr*>(&server))) {
    return false;
  }
  // The pump's buffers are small; the TCP socket's is limited as for rtmp.
  LimitSendBuffer(r->m_sb.sb_socket);
  tlsPump_ = StartTlsPump(r->m_sb.sb_socket, host, kRtmpTimeoutSeconds * 1000);
  r->m_sb.sb_socket = tlsPump_ ? tlsPump_->TakeClientSocket() : -1;
  if (!tlsPump_) {
    return false;
  }
  SetTimeout(r->m_sb.sb_socket, SO_RCVTIMEO, kRtmpTimeoutSeconds * 1000);
  SetSendTimeout(r->m_sb.sb_socket, kRtmpTimeoutSeconds * 1000);
  // Plain RTMP to the pump; the tcUrl was built from the URL and keeps rtmps.
  r->Link.protocol &= ~RTMP_FEATURE_SSL;
  return RTMP_Connect1(r, nullptr) != 0;
}

RtmpClient::PublishAnswer RtmpClient::AwaitPublishAnswer() {
  RTMP* r = rtmp_.get();
  RTMPPacket packet{};
  while (!r->m_bPlaying && RTMP_IsConnected(r) && RTMP_ReadPacket(r, &packet)) {
    if (!RTMPPacket_IsReady(&packet)) {
      continue;
    }
    LogReceivedRtmpMessage(packet.m_packetType);
    const bool refused = IsRefusal(packet);
    if (!refused && packet.m_nBodySize > 0 && !IsMediaMessage(packet.m_packetType)) {
      RTMP_ClientPacket(r, &packet);
    }
    RTMPPacket_Free(&packet);
    if (refused) {
      return PublishAnswer::kRefused;
    }
  }
  RTMPPacket_Free(&packet);
  return r->m_bPlaying ? PublishAnswer::kStarted : PublishAnswer::kNone;
}

bool RtmpClient::Publish() {
  SigpipeGuard guard;
  PublishAnswer answer = AwaitPublishAnswer();
  if (answer == PublishAnswer::kNone && RTMP_IsConnected(rtmp_.get())) {
    // The library's reconnect of the stream, with our reading of the answer.
    RTMP_DeleteStream(rtmp_.get());
    RTMP_SendCreateStream(rtmp_.get());
    answer = AwaitPublishAnswer();
  }
  return answer == PublishAnswer::kStarted;
}

bool RtmpClient::SendPacket(RTMPPacket& packet, bool queue) {
  SigpipeGuard guard;
  return RTMP_SendPacket(rtmp_.get(), &packet, queue ? 1 : 0) > 0;
}

int32_t RtmpClient::SerializePacket(RTMPPacket& packet, uint8_t* destination, int32_t capacity) {
  return RTMP_SerializePacket(rtmp_.get(), streams_, &packet, destination, capacity);
}

bool RtmpClient::Write(const uint8_t* data, int32_t length) {
  RTMP* r = rtmp_.get();
  if (!RTMP_IsConnected(r)) {
    return false;
  }
  SigpipeGuard guard;
  const uint32_t startTick = GetTickCount();
  const uint32_t timeoutMs = kRtmpTimeoutSeconds * 1000;
  bool partial = false;
  bool timeoutShortened = false;
  while (length > 0) {
    if (partial) {
      // The time-out bounds the whole write, not each piece of it.
      const uint32_t elapsed = GetTickCount() - startTick;
      SetSendTimeout(r->m_sb.sb_socket, elapsed < timeoutMs ? timeoutMs - elapsed : 1);
      timeoutShortened = true;
    }
    const int sent = RTMPSockBuf_Send(&r->m_sb, reinterpret_cast<const char*>(data), length);
    if (sent > 0) {
      data += sent;
      length -= sent;
      partial = length > 0;
      continue;
    }
    const int error = sent < 0 ? errno : ETIMEDOUT;
    if (error == EINTR && !RTMP_ctrlC) {
      continue;
    }
    RTMP_Log(RTMP_LOGERROR, "WriteN, RTMP send error %d (%d bytes)", error, length);
    DebugPrint("RTMP send error %d (%d bytes)\r\n", error, length);
    // The library's close writes its goodbyes; on a dead or stalled
    // connection they would only wait out the time-out again.
    shutdown(r->m_sb.sb_socket, SHUT_RDWR);
    RTMP_Close(r);
    return false;
  }
  if (timeoutShortened) {
    SetSendTimeout(r->m_sb.sb_socket, timeoutMs);
  }
  return true;
}

void RtmpClient::Close() {
  RTMP* r = rtmp_.get();
  {
    SigpipeGuard guard;
    RTMP_Close(r);
  }
  tlsPump_.reset();
  // The library keeps the parsed connect options across its own closes
  // (it closes before every connect); they end with this connection.
  AMF_Reset(&r->Link.extras);
  streams_.Reset();
}

bool RtmpClient::IsConnected() { return RTMP_IsConnected(rtmp_.get()) != 0; }
