// SPDX-License-Identifier: GPL-2.0-or-later
// One publishing connection over librtmp, with the changes the stream layer
// needs: a publish that is refused is reported as soon as the server says
// so, packets can be serialised for one raw socket write, a stalled send
// fails after the time-out, and a broken connection never raises SIGPIPE.
// Not thread-safe: the owner serialises every call.
#pragma once

#include <librtmp/rtmp.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/tls_pump.h"
#include "transmit/connect_watch.h"
#include "transmit/rtmp_packet_serializer.h"

class RtmpClient {
 public:
  RtmpClient();
  ~RtmpClient();
  RtmpClient(const RtmpClient&) = delete;
  RtmpClient& operator=(const RtmpClient&) = delete;

  // Re-initialises the connection record and hands it the URL text with
  // its options (see BuildRtmpSetupUrl). False when the library rejects it,
  // or when it names a tunnelled or encrypted protocol, which the raw
  // socket write would bypass: only rtmp and rtmps are taken. rtmps
  // through a SOCKS proxy (the "socks" option) is refused too: our TLS
  // layer would bypass the proxy.
  bool Setup(std::string setupUrl);
  // Name lookup, TCP connect, handshake and the connect command. Starts
  // the set-up's one deadline (kRtmpConnectSeconds, or the receive
  // time-out when larger), which also covers Publish. For rtmps the
  // library speaks plain RTMP to a TLS pump of ours (the library's own TLS
  // verifies nothing and fails on TLS 1.3); its tcUrl stays rtmps://.
  bool Connect();
  // Creates the stream and publishes it: true once the server confirms,
  // false at once when it refuses ("_error" or an "onStatus" of level
  // "error"), otherwise false when the connection ends or the deadline
  // passes, after one more attempt on a fresh stream.
  bool Publish();
  // Any thread, no lock needed: ends a set-up in progress within moments
  // and refuses new ones until AllowConnect.
  void CancelConnect() { watch_.Cancel(); }
  void AllowConnect() { watch_.Allow(); }
  // The library's own send (it compresses against the last packet on the
  // chunk stream, ours included); the chunk header goes into the
  // RTMP_MAX_HEADER_SIZE bytes ahead of the body. A failed send closes the
  // connection without goodbyes.
  bool SendPacket(RTMPPacket& packet, bool queue);
  // See RTMP_SerializePacket.
  int32_t SerializePacket(RTMPPacket& packet, uint8_t* destination, int32_t capacity);
  // Writes all bytes to the socket. On an error, or when no byte moves for
  // the time-out, logs it, closes the connection and returns false.
  bool Write(const uint8_t* data, int32_t length);
  // On an open connection the library first says goodbye (FCUnpublish,
  // deleteStream); a send buffer that does not drain cuts that short.
  void Close();

  bool IsConnected();
  int StreamId() const { return rtmp_->m_stream_id; }
  RTMP& Record() { return *rtmp_; }

 private:
  enum class PublishAnswer { kStarted, kRefused, kNone };
  PublishAnswer AwaitPublishAnswer();
  void KeepOwnStreamName(RTMP* r);
  // Puts a TLS pump on the connected TCP socket and gives the library the
  // pump's client socket; the RTMP handshake then goes through the pump.
  bool StartTls(const std::string& host);

  struct RtmpFree {
    void operator()(RTMP* r) const { RTMP_Free(r); }
  };
  std::unique_ptr<RTMP, RtmpFree> rtmp_;
  ConnectWatch watch_;
  std::string setupUrl_;    // the connection record points into it
  std::string streamName_;  // and into this
  OutgoingChunkStreams streams_;
  bool tls_ = false;  // the URL is rtmps
  std::unique_ptr<TlsPump> tlsPump_;
};
