// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide send side of live publishing: wraps encoded frames into
// media packets, keeps one queue of them under a graded loss policy, and runs
// the transmit thread that connects the layer and sends the queue in batches.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "kavo/records.h"
#include "media/frame_record.h"
#include "media/media_statistics.h"
#include "runtime/cthread.h"
#include "runtime/lock.h"
#include "runtime/manual_reset_event.h"
#include "runtime/stream_notify.h"
#include "runtime/tick_count.h"
#include "transmit/group_of_pictures_rule.h"
#include "transmit/loss_policy.h"
#include "transmit/media_packet.h"
#include "transmit/media_packet_pool.h"
#include "transmit/media_sender.h"
#include "transmit/network_icon.h"
#include "transmit/send_rate_meter.h"
#include "transmit/transmit_layer.h"

class TransmitFactory : public IMediaSender, public CStreamNotify, public CThread {
 public:
  static constexpr int32_t kStatePublishing = 0;
  static constexpr int32_t kStateStopped = 2;
  // SendVideo tells a refusal at this queue length apart (0 instead of -1).
  static constexpr int32_t kLongQueue = 280;
  static constexpr int32_t kFrameRate = 15;

  using LayerCreator = std::function<std::unique_ptr<TransmitLayer>()>;

  // The one instance of the process, with the RTMP layer, created on first use.
  static TransmitFactory& Instance();

  // createLayer is called now and again by Init while there is no layer; an
  // exception from it is logged and leaves the factory without a layer.
  TransmitFactory(LayerCreator createLayer, TickSource now);
  ~TransmitFactory() override;

  // CStreamNotify: passes events on to the notify target.
  void OnNotify(int32_t type, int32_t a, intptr_t b, intptr_t c) override;
  void OnStreamData(int32_t type, const void* source, void* record, int32_t reserved,
                    uint8_t* stopFlag) override;

  void SetNotifyTarget(CStreamNotify* target) { notifyTarget_ = target; }
  // Clears the target if it is this one (an instance going away).
  void ForgetNotifyTarget(CStreamNotify* target) { notifyTarget_.compare_exchange_strong(target, nullptr); }
  void SetServer(const RtmpServerSettings& server);
  void SetProxy(const NetworkProxySettings& proxy);
  // record: the encoder's sequence header record, or null.
  void SetSequenceHeader(const uint8_t* record) override;
  // The broadcast's format: the layer announces it from the next
  // connection on, and the loss policy cuts groups of pictures at a chosen
  // format's frame rate (at kFrameRate for the default format).
  void SetStreamFormat(const StreamFormat& format);

  // Creates the layer if needed, sets its time-outs and settings, and starts
  // the transmit thread at the highest priority.
  bool Init();
  // Stopped -> publishing: the transmit thread connects on its next pass.
  bool BeginPublish();
  // Publishing -> stopped: a connect in progress ends at once, the
  // transmit thread closes the connection.
  void EndPublish();

  // 1 queued or skipped by the group-of-pictures rule; 0 refused with a
  // long queue; -1 not publishing, not connected, not buildable, or refused
  // with a shorter queue.
  int32_t SendVideo(const FrameRecord& frame, int32_t inputFrameRate) override;
  // Audio is never refused: false only when not publishing, not connected or
  // not buildable.
  bool SendAudio(const EncodedAudio& audio) override;

  // With nothing to send, the loop waits this long for a packet; a queued
  // packet, the end of the publish or a stop request ends the wait at once,
  // so the wait only bounds a wake-up that nothing needs.
  static constexpr uint32_t kIdleWaitMs = 1000;
  // Sound frames come more often than pictures. A sound frame waits for
  // the next picture, or until sound has waited this long, so that the
  // loop wakes about once a picture: the queue's order and the bytes sent
  // stay the same, only the moment of the write moves.
  static constexpr uint32_t kAudioHoldMs = 100;

  // One pass of the transmit loop; the milliseconds to wait before the next.
  uint32_t TransmitOnce();
  // Whether the loop's wait has been ended since its last pass began.
  bool SenderWoken() const { return packetQueued_.IsSet(); }

  int32_t State() const { return state_.load(); }
  bool Connected() const { return connected_.load(); }
  int32_t QueuedVideo() const { return queuedVideo_.load(); }
  int32_t QueuedAudio() const { return queuedAudio_.load(); }
  // The network icon's level: 0 (worst) to 3, NetworkIcon::kNoLevel before
  // the first report.
  int32_t NetworkLevel() const { return networkIcon_.Level(); }
  // The broadcast's figures; they live as long as the factory, longer than
  // every thread that writes them.
  MediaStatistics& Statistics() { return statistics_; }

 protected:
  bool OnInit() override { return true; }
  void OnExit() override;
  void Run() override;
  void OnStopRequested() override { packetQueued_.Set(); }

 private:
  enum class SendResult { kNothing, kFailed, kSent };

  bool CreateLayer();
  void ReportQueue();
  bool Enqueue(std::unique_ptr<MediaPacket> packet, int32_t* lengthBefore);
  // Under queueLock_: ends the loop's wait for everything queued so far.
  void WakeSender();
  void PurgeVideo();
  // Under queueLock_, as a connection begins: drops every queued packet, all
  // queued for an earlier one; a dropped video packet makes inter frames
  // wait for the next key frame.
  void ReleaseStalePackets();
  bool TakeBatch(MediaPacketBatch* batch);
  SendResult SendBatch(uint32_t* sentBytes);
  // Gives the batch's packets back to the pool; the batch keeps its room.
  void RecycleBatch(MediaPacketBatch* batch);
  void Forget(const MediaPacket& packet);
  void ConnectLayer();

  const LayerCreator createLayer_;
  const TickSource now_;
  MediaStatistics statistics_;

  // layerLock_ guards layer_, server_, proxy_, streamFormat_ and every call
  // into the layer but those through unlockedLayer_.
  Lock layerLock_;
  std::unique_ptr<TransmitLayer> layer_;
  // layer_ for the calls that take no lock (CancelConnect,
  // SetSequenceHeader, and the transmit thread's Connect); it changes only
  // while there is no layer.
  std::atomic<TransmitLayer*> unlockedLayer_{nullptr};
  RtmpServerSettings server_{};
  NetworkProxySettings proxy_{};
  StreamFormat streamFormat_;

  // queueLock_ guards queue_, lossPolicy_, connectTick_ and the held sound.
  // Never held with layerLock_.
  Lock queueLock_;
  std::deque<std::unique_ptr<MediaPacket>> queue_;
  // Set by the packets queued: the loop sleeps on it instead of polling.
  ManualResetEvent packetQueued_;
  // Sound queued since audioHeldSince_ that has not woken the loop.
  bool audioHeld_ = false;
  uint32_t audioHeldSince_ = 0;
  MediaPacketPool packets_;
  // The transmit thread's batch in flight, reused from send to send.
  MediaPacketBatch sending_;
  LossPolicy lossPolicy_{kFrameRate};
  // Tick of the last successful connect, where the stream's time begins.
  uint32_t connectTick_ = 0;

  // publishLock_ makes each change of state_ by a publish (begin, end, or
  // a failed connect) one step with the change of publishGeneration_. Taken
  // with no other lock.
  Lock publishLock_;
  std::atomic<int32_t> state_{kStateStopped};
  // Counts BeginPublish and EndPublish: a connect that began under another
  // generation belongs to a publish that has ended.
  std::atomic<uint32_t> publishGeneration_{0};
  // Written by the transmit thread only.
  std::atomic<bool> connected_{false};
  std::atomic<int32_t> queuedVideo_{0};
  std::atomic<int32_t> queuedAudio_{0};
  std::atomic<CStreamNotify*> notifyTarget_{nullptr};

  // Set by BeginPublish; the video thread resets groupRule_ before its next
  // frame, so that the rule needs no lock.
  std::atomic<bool> groupRuleResetPending_{false};
  // Touched by the one thread that delivers encoded video.
  GroupOfPicturesRule groupRule_;
  bool queueReportStarted_ = false;
  uint32_t lastQueueReport_ = 0;
  NetworkIcon networkIcon_;

  // Transmit thread only.
  SendRateMeter sendRate_;
};
