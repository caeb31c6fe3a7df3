// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/rtmp_client.h"

#include <librtmp/log.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/debug_log.h"
#include "runtime/tick_count.h"
#include "transmit/amf0_check.h"
#include "transmit/rtmp_log.h"
#include "transmit/rtmp_url.h"
#include "transmit/tcp_connect.h"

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

// How long each of the library's goodbyes (FCUnpublish, deleteStream) may
// wait for room in the send buffer. They are a courtesy: a server that
// reads takes them at once, and on a stalled connection they must not hold
// the owner's lock for another whole time-out.
constexpr uint32_t kGoodbyeTimeoutMs = 1000;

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

enum class Answer { kOther, kRefusal, kUndecodable };

// A refusal is "_error", or an "onStatus" whose info object has level
// "error" (such as "NetStream.Publish.BadName", which the library does not
// act on). An undecodable command is kept from the library, which would
// leak what it decoded of it.
Answer ClassifyAnswer(const RTMPPacket& packet) {
  // A flex message is a command behind one leading byte.
  const uint32_t skip = packet.m_packetType == RTMP_PACKET_TYPE_FLEX_MESSAGE ? 1 : 0;
  if ((packet.m_packetType != RTMP_PACKET_TYPE_INVOKE && skip == 0) || packet.m_nBodySize <= skip ||
      packet.m_body[skip] != AMF_STRING) {
    return Answer::kOther;
  }
  const auto* body = reinterpret_cast<const uint8_t*>(packet.m_body) + skip;
  if (!IsPlainAmf0(body, packet.m_nBodySize - skip)) {
    return Answer::kUndecodable;
  }
  AMFObject message;
  // A failed decode keeps what it decoded so far: reset in any case.
  if (AMF_Decode(&message, packet.m_body + skip, static_cast<int>(packet.m_nBodySize - skip), FALSE) < 0) {
    AMF_Reset(&message);
    return Answer::kUndecodable;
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
  return refused ? Answer::kRefusal : Answer::kOther;
}

// A server's answers to the set-up fit in a few kilobytes; garbage that
// keeps coming would otherwise pile up in the library's partial packets
// until the deadline.
constexpr int kSetupBytesLimit = 1 << 20;

// The bodies of the messages librtmp holds half-read, one per chunk
// stream; it frees them itself, at its close.
std::vector<char*> HalfReadBodies(const RTMP& r) {
  std::vector<char*> bodies;
  for (int i = 0; i < r.m_channelsAllocatedIn; ++i) {
    if (r.m_vecChannelsIn[i] != nullptr && r.m_vecChannelsIn[i]->m_body != nullptr) {
      bodies.push_back(r.m_vecChannelsIn[i]->m_body);
    }
  }
  return bodies;
}

// A read that fails inside a message leaves the packet with a body: the
// library's when the chunk continued a half-read message (already freed
// when the failure closed the connection), ours when it began one.
void FreeFailedRead(RTMPPacket* packet, const std::vector<char*>& libraryBodies) {
  if (std::find(libraryBodies.begin(), libraryBodies.end(), packet->m_body) == libraryBodies.end()) {
    RTMPPacket_Free(packet);
  }
  packet->m_body = nullptr;
}

// Makes the next n bytes of the connection readable in the library's
// socket buffer without taking them. Fails as the library's own read does:
// on a time-out, or on a hang-up or error, which closes the connection.
bool PeekBytes(RTMP* r, int n) {
  RTMPSockBuf& sb = r->m_sb;
  sb.sb_timedout = FALSE;
  while (sb.sb_size < n) {
    // The library's fill appends after the unread bytes; keep room for n.
    if (sb.sb_size > 0 && sb.sb_start + n >= sb.sb_buf + sizeof sb.sb_buf) {
      memmove(sb.sb_buf, sb.sb_start, sb.sb_size);
      sb.sb_start = sb.sb_buf;
    }
    if (RTMPSockBuf_Fill(&sb) < 1) {
      if (!sb.sb_timedout) {
        RTMP_Close(r);
      }
      return false;
    }
  }
  return true;
}

// A chunk that starts a new message (a full header or one with a new
// size) on a chunk stream where the library holds a message half-read
// abandons that message. The library reads the new one into the old
// message's buffer, sized for the old length, and a longer one overran the
// heap; for a full header it dropped the old buffer without freeing it. So
// the half-read message is freed here, before the library reads the chunk.
// False when the chunk's first bytes cannot be read (see PeekBytes).
bool AbandonHalfReadMessageOnNewHeader(RTMP* r) {
  if (!PeekBytes(r, 1)) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(r->m_sb.sb_start);
  const int headerType = bytes[0] >> 6;
  int chunkStream = bytes[0] & 0x3F;
  // Chunk streams 0 and 1 mean one or two more bytes of stream number.
  if (chunkStream < 2) {
    const int extra = chunkStream == 0 ? 1 : 2;
    if (!PeekBytes(r, 1 + extra)) {
      return false;
    }
    bytes = reinterpret_cast<const uint8_t*>(r->m_sb.sb_start);
    chunkStream = 64 + bytes[1] + (extra == 2 ? bytes[2] * 256 : 0);
  }
  const bool startsMessage = headerType <= 1;  // types 0 and 1 carry a length
  if (!startsMessage || chunkStream >= r->m_channelsAllocatedIn) {
    return true;
  }
  RTMPPacket* held = r->m_vecChannelsIn[chunkStream];
  if (held != nullptr && held->m_body != nullptr) {
    RTMPPacket_Free(held);
    held->m_nBytesRead = 0;
  }
  return true;
}

std::string ToString(const AVal& value) { return std::string(value.av_val, value.av_len); }

// What the set-up of a publish needs the library to act on. The rest
// (media, metadata, shared objects) it would only decode, with its
// unchecked AMF3 decoder among others.
bool LibraryActsOn(int packetType) {
  switch (packetType) {
    case RTMP_PACKET_TYPE_CHUNK_SIZE:
    case RTMP_PACKET_TYPE_BYTES_READ_REPORT:
    case RTMP_PACKET_TYPE_CONTROL:
    case RTMP_PACKET_TYPE_SERVER_BW:
    case RTMP_PACKET_TYPE_CLIENT_BW:
    case RTMP_PACKET_TYPE_FLEX_MESSAGE:
    case RTMP_PACKET_TYPE_INVOKE:
      return true;
    default:
      return false;
  }
}

// The library reads the fixed fields of control messages without checking
// the body's length, and logs a command's strings with %s, which runs on
// past a string at the body's end: it gets the body with zero bytes after.
constexpr uint32_t kBodyPadding = 8;

bool PadBody(RTMPPacket* packet) {
  RTMPPacket padded = *packet;
  if (!RTMPPacket_Alloc(&padded, packet->m_nBodySize + kBodyPadding)) {
    return false;
  }
  memcpy(padded.m_body, packet->m_body, packet->m_nBodySize);
  padded.m_nBytesRead = packet->m_nBodySize;
  RTMPPacket_Free(packet);
  *packet = padded;
  return true;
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
  KeepOwnStreamName(r);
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

// librtmp frees the stream name it parsed at every close, also at the
// close inside a failed send, and the same call then goes on to send it
// (a server that hangs up right after answering connect): the name lives
// in our own copy until the next Setup.
void RtmpClient::KeepOwnStreamName(RTMP* r) {
  streamName_.assign(r->Link.playpath.av_val != nullptr ? r->Link.playpath.av_val : "",
                     r->Link.playpath.av_len > 0 ? r->Link.playpath.av_len : 0);
  free(r->Link.playpath0.av_val);
  r->Link.playpath0 = AVal{nullptr, 0};
  r->Link.playpath = AVal{streamName_.data(), static_cast<int>(streamName_.size())};
}

bool RtmpClient::Connect() {
  SigpipeGuard guard;
  RTMP* r = rtmp_.get();
  const int limitSeconds = r->Link.timeout > kRtmpConnectSeconds ? r->Link.timeout : kRtmpConnectSeconds;
  watch_.Begin(std::chrono::seconds(limitSeconds));
  const std::string host = ToString(r->Link.hostname);
  const int socket = ConnectTcp(host, r->Link.port, r->Link.timeout, watch_);
  if (socket < 0) {
    watch_.End();
    return false;
  }
  // The TCP socket's, also under a TLS pump (whose own buffers are small).
  LimitSendBuffer(socket);
  // What RTMP_Connect0 would have set up around its own socket.
  r->m_sb.sb_socket = socket;
  r->m_sb.sb_timedout = FALSE;
  r->m_pausing = 0;
  r->m_fDuration = 0.0;
  r->m_bSendCounter = TRUE;
  if (tls_ && !StartTls(host)) {
    watch_.End();
    return false;
  }
  // The library sets a receive time-out only; a send into a window that
  // never opens would block for good.
  SetSendTimeout(r->m_sb.sb_socket, kRtmpTimeoutSeconds * 1000);
  if (!RTMP_Connect1(r, nullptr)) {
    watch_.End();
    return false;
  }
  return true;
}

bool RtmpClient::StartTls(const std::string& host) {
  RTMP* r = rtmp_.get();
  tlsPump_ = StartTlsPump(r->m_sb.sb_socket, host, kRtmpTimeoutSeconds * 1000);
  r->m_sb.sb_socket = tlsPump_ ? tlsPump_->TakeClientSocket() : -1;
  if (!tlsPump_) {
    return false;
  }
  SetTimeout(r->m_sb.sb_socket, SO_RCVTIMEO, kRtmpTimeoutSeconds * 1000);
  // Plain RTMP to the pump; the tcUrl was built from the URL and keeps rtmps.
  r->Link.protocol &= ~RTMP_FEATURE_SSL;
  return true;
}

RtmpClient::PublishAnswer RtmpClient::AwaitPublishAnswer() {
  RTMP* r = rtmp_.get();
  RTMPPacket packet{};
  while (!r->m_bPlaying && !watch_.Ended() && r->m_nBytesIn < kSetupBytesLimit && RTMP_IsConnected(r)) {
    if (!AbandonHalfReadMessageOnNewHeader(r)) {
      break;
    }
    const std::vector<char*> libraryBodies = HalfReadBodies(*r);
    if (!RTMP_ReadPacket(r, &packet)) {
      FreeFailedRead(&packet, libraryBodies);
      break;
    }
    if (!RTMPPacket_IsReady(&packet)) {
      continue;
    }
    LogReceivedRtmpMessage(packet.m_packetType);
    if (!LibraryActsOn(packet.m_packetType) || packet.m_nBodySize == 0 || !PadBody(&packet)) {
      RTMPPacket_Free(&packet);
      continue;
    }
    const Answer answer = ClassifyAnswer(packet);
    const bool refused = answer == Answer::kRefusal;
    if (answer == Answer::kOther) {
      RTMP_ClientPacket(r, &packet);
    }
    RTMPPacket_Free(&packet);
    if (refused) {
      return PublishAnswer::kRefused;
    }
  }
  return r->m_bPlaying ? PublishAnswer::kStarted : PublishAnswer::kNone;
}

bool RtmpClient::Publish() {
  SigpipeGuard guard;
  PublishAnswer answer = AwaitPublishAnswer();
  if (answer == PublishAnswer::kNone && !watch_.Ended() && RTMP_IsConnected(rtmp_.get())) {
    // The library's reconnect of the stream, with our reading of the answer.
    RTMP_DeleteStream(rtmp_.get());
    RTMP_SendCreateStream(rtmp_.get());
    answer = AwaitPublishAnswer();
  }
  const bool ended = watch_.Ended();
  watch_.End();
  if (ended) {
    RTMP_Log(RTMP_LOGERROR, "connection set-up cancelled or past its deadline");
  }
  return answer == PublishAnswer::kStarted && !ended;
}

bool RtmpClient::SendPacket(RTMPPacket& packet, bool queue) {
  SigpipeGuard guard;
  RTMP* r = rtmp_.get();
  // A send that fails closes the connection inside the library, whose
  // close would write its goodbyes into the same stalled socket and wait
  // out the time-out again; without a stream id it writes none. The send
  // itself takes the stream id from the packet.
  const int streamId = r->m_stream_id;
  r->m_stream_id = 0;
  const bool sent = RTMP_SendPacket(r, &packet, queue ? 1 : 0) > 0;
  if (RTMP_IsConnected(r)) {
    r->m_stream_id = streamId;
  }
  return sent;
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
  watch_.End();
  RTMP* r = rtmp_.get();
  if (RTMP_IsConnected(r)) {
    SetSendTimeout(r->m_sb.sb_socket, kGoodbyeTimeoutMs);
  }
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
