// SPDX-License-Identifier: GPL-2.0-or-later
// The RTMP transport of the send queue: connects and publishes one stream,
// announces it with fixed metadata and the AVC and AAC sequence headers,
// then carries the queue's media packets and, every 5 seconds, an "onFI"
// message with the capture time and a line of send statistics. Every
// message goes on chunk stream 4 of the published stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kavo/platform_types.h"
#include "kavo/records.h"
#include "media/aac_audio_specific_config.h"
#include "runtime/lock.h"
#include "runtime/tick_count.h"
#include "transmit/rtmp_client.h"
#include "transmit/transmit_layer.h"

class RtmpStreamLayer : public TransmitLayer {
 public:
  // Clocks, replaceable so that tests can move time.
  using LocalTimeSource = std::function<void(SystemTime*)>;

  RtmpStreamLayer();
  RtmpStreamLayer(TickSource ticks, LocalTimeSource localTime);
  ~RtmpStreamLayer() override;

  void SetServer(const RtmpServerSettings& server) override;
  void SetProxy(const NetworkProxySettings& proxy) override;
  int32_t LastError() override;
  bool Connect() override;
  void Close() override;
  void CancelConnect() override { client_.CancelConnect(); }
  void AllowConnect() override { client_.AllowConnect(); }
  bool SendData(MediaPacketBatch& batch) override;
  bool SendPacket(bool isVideo, int32_t frameType, uint8_t* body, uint32_t bodyLength, uint32_t createdTick,
                  const SystemTime& captureTime) override;
  bool SendAVPacket() override;
  bool SendBitrateInfo(int32_t bitrate) override;
  void SetSequenceHeader(const uint8_t* record) override;
  void SetExtra(const uint8_t* record) override;
  void ResendAudioHeader(bool resend) override;
  void SetStreamFormat(const StreamFormat& format) override;

  // The metadata message.
  bool SendStartPacket();

 private:
  void SendPeriodicInfo();
  bool SendCommand(uint8_t packetType, uint8_t headerType, uint32_t timestamp, const uint8_t* bodyEnd,
                   bool queue);
  RTMPPacket MediaMessage(bool isVideo, const uint8_t* body, uint32_t bodyLength, uint32_t timestamp) const;
  // Serialises the packet, led by the AAC sequence header when it is the
  // connection's first audio; *written counts the bytes, which may be the
  // header alone. False when the packet itself did not fit.
  bool SerializeMedia(bool isVideo, const uint8_t* body, uint32_t bodyLength, uint32_t createdTick,
                      uint8_t* destination, int32_t capacity, int32_t* written);
  uint32_t Timestamp(uint32_t tick) const;
  uint32_t AacHeaderLength() const { return uint32_t(aacSequenceHeader_.size()); }
  // The "onFI" body: "sd", "st" from time, then the third property.
  const uint8_t* BuildInfo(const SystemTime& time, const char* thirdName, const char* thirdValue);

  TickSource ticks_;
  LocalTimeSource localTime_;
  // settingsLock_ guards server_, proxy_, sequenceHeader_, extra_ and the
  // stream format: the setters run on the host's threads while Connect
  // reads them.
  Lock settingsLock_;
  RtmpServerSettings server_{};
  NetworkProxySettings proxy_{};
  RtmpClient client_;
  bool connected_ = false;
  uint32_t baseTick_ = 0;  // zero point of every time stamp; 0 while not connected
  std::unique_ptr<uint8_t[]> commandBuffer_;
  uint8_t* commandArea_ = nullptr;  // commandBuffer_ past the room for a chunk header
  std::unique_ptr<uint8_t[]> batchBuffer_;
  std::vector<uint8_t> packetBuffer_;  // chunks of a single packet; grows to the largest
  std::unique_ptr<uint8_t[]> sequenceHeader_;
  std::unique_ptr<uint8_t[]> extra_;
  uint32_t lastInfoTick_ = 0;
  uint32_t lastPacketTick_ = 0;
  int32_t lastError_ = 0;
  SystemTime captureTime_{};
  bool audioHeaderSent_ = false;  // on this connection
  // What this connection announces, taken from the settings as it began.
  StreamFormat format_;
  std::vector<uint8_t> aacSequenceHeader_ = AacSequenceHeader(kDefaultAacStream);
};
