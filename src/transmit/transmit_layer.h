// SPDX-License-Identifier: GPL-2.0-or-later
// The transport the send queue drives from its transmit thread. The queue
// makes every call under its layer lock but Connect, which runs without it
// so that its network waits hold up no setter: a layer guards what the
// setters write against a Connect in progress.
#pragma once

#include <cstdint>
#include <memory>

#include "kavo/records.h"
#include "media/media_statistics.h"
#include "media/sequence_header_record.h"
#include "media/stream_format.h"
#include "transmit/media_packet.h"

class TransmitFactory;

class TransmitLayer {
 public:
  TransmitLayer() = default;
  TransmitLayer(const TransmitLayer&) = delete;
  TransmitLayer& operator=(const TransmitLayer&) = delete;

  virtual ~TransmitLayer();
  virtual void SetOwner(TransmitFactory* owner);
  virtual void SetServer(const RtmpServerSettings& server) = 0;
  virtual void SetProxy(const NetworkProxySettings& proxy) = 0;
  // Copies 32 bytes from each pointer; a null pointer leaves its block as is.
  virtual void SetBlocks(const void* a, const void* b);
  virtual void SetTimeout1(int32_t ms);
  virtual void SetTimeout2(int32_t ms);
  virtual void SetTimeout3(int32_t ms);
  // The last connect error code (9-12); 0 until the first failure.
  virtual int32_t LastError() = 0;
  // Connects and publishes, then sends metadata and sequence headers.
  virtual bool Connect() = 0;
  virtual void Close() = 0;
  // Any thread, without the layer lock: ends a Connect in progress soon
  // (it fails) and refuses the next ones until AllowConnect.
  virtual void CancelConnect();
  virtual void AllowConnect();
  // Sends a batch taken from the queue; the caller releases its packets.
  virtual bool SendData(MediaPacketBatch& batch) = 0;
  virtual bool SendPacket(bool isVideo, int32_t frameType, uint8_t* body, uint32_t bodyLength,
                          uint32_t createdTick, const SystemTime& captureTime) = 0;
  virtual bool SendAVPacket() = 0;
  virtual bool SendBitrateInfo(int32_t bitrate) = 0;
  // record: a kSequenceHeaderRecordSize-byte sequence header record, or
  // null. Copied for the connects that follow; called from any thread,
  // also while the other calls run.
  virtual void SetSequenceHeader(const uint8_t* record) = 0;
  // record: a 300-byte record, or null.
  virtual void SetExtra(const uint8_t* record) = 0;
  virtual void ResendAudioHeader(bool resend) = 0;
  // What the metadata and the AAC sequence header announce from the next
  // connection on.
  virtual void SetStreamFormat(const StreamFormat& format) { streamFormat_ = format; }
  const StreamFormat& Format() const { return streamFormat_; }

  TransmitFactory* Owner() const { return owner_; }
  // The broadcast's figures the layer reads and reports; null: none.
  void SetStatistics(const MediaStatistics* statistics) { statistics_ = statistics; }
  const MediaStatistics* Statistics() const { return statistics_; }
  int32_t Timeout1() const { return timeout1_; }
  int32_t Timeout2() const { return timeout2_; }
  int32_t Timeout3() const { return timeout3_; }

 private:
  TransmitFactory* owner_ = nullptr;             // not owned; the layer never calls it
  const MediaStatistics* statistics_ = nullptr;  // not owned
  // Stored for the caller's benefit; the effective socket time-out is the
  // RTMP client's.
  int32_t timeout1_ = 2000;
  int32_t timeout2_ = 2000;
  int32_t timeout3_ = 1000;
  StreamFormat streamFormat_;
  uint8_t blockA_[32] = {};
  uint8_t blockB_[32] = {};
};

// The RTMP implementation, defined beside RtmpStreamLayer; the send queue's
// process-wide instance creates its layer with it. Throws on allocation
// failure.
std::unique_ptr<TransmitLayer> CreateRtmpStreamLayer();
